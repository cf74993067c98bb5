// Filters through real images, and the measuring filters' results: signal-to-noise waits, graph data and
// its files, detection and level-point protocols, averaged images.
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "Tarvo/TestSupport.h"
#include "ip/filters/graph_data_list.h"
#include "ip_filter_test_util.h"

using namespace filter_test;
using namespace Tarvo;
using GenICam::InvalidArgumentException;
using GenICam::LogicalErrorException;
using ip::Layout;

namespace {

// Every scratch file sits in gtest's temporary directory under one common prefix.
std::string temp_path(const char* name) { return ::testing::TempDir() + "pelkora_filter_" + name; }

// Reads the whole file as bytes; a missing file gives an empty string because the stream fails at
// once.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is closed when the statement ends and the file is complete
// before anything reads it.
void write_all(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

// The filters must read and write channels by their meaning, whatever the memory order of the
// format. The same R, G, B planes are stored as RGB and as BGR, and the checks compare planes, not
// bytes.
TEST(IpFilterResults, ColourFiltersFollowTheFormatsChannelOrder) {
    // The same R, G, B samples in an RGB and a BGR image give the same R, G, B samples back.
    struct Case {
        const char* format;
        bool alpha;
    };
    // The cases cover both channel orders, an alpha channel and a depth above 8 bits.
    const Case cases[] = {{"RGB8", false}, {"BGR8", false}, {"BGRa8", true}, {"RGB12", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const unsigned bits = pelkora_sdk::pixel::find_format(c.format)->depth;
        const ip::Frame src = seeded(6, 4, bits, Layout::Colour, 9, c.alpha);
        Filter<IZtColorTransformationFilter> swap{EZtFilterType_t::ColorTransformation};
        swap->SetColorTransformationEnabled(true);
        const double m[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
        // The twelve values are written by selector index 0 to 11.
        for (int i = 0; i < 12; ++i) swap->SetColorTransformationValue(EZtColorTransformationValueSelector_t(i), m[i]);
        Image image(src, c.format);
        swap.object->Filter(image.get());
        ip::Frame expected = src;
        // The expected result is the source with its R and B planes exchanged.
        std::swap(expected.ch[ip::ChR], expected.ch[ip::ChB]);
        EXPECT_EQ(image.samples(), ip::interleave(expected));

        Filter<IZtBalanceRatioFilter> balance{EZtFilterType_t::BalanceRatio};
        balance->SetBalanceRatio(EZtBalanceRatioSelector_t::Red, 0.5);
        Image second(src, c.format);
        balance.object->Filter(second.get());
        expected = src;
        // For example, v = 7 gives (7 + 1) / 2 = 4, which is 3.5 rounded up, while v = 6 gives 3.
        for (uint16_t& v : expected.ch[ip::ChR]) v = uint16_t((v + 1) / 2);  // v / 2 rounded half away from 0
        EXPECT_EQ(second.samples(), ip::interleave(expected));
    }
}

// Each filter runs on a real image, and the same kernel runs on the frame it was made from; the
// two must agree sample for sample.
TEST(IpFilterResults, ImageFiltersMatchTheirKernels) {
    struct Case {
        const char* name;
        EZtFilterType_t type;
        const char* format;
        std::function<void(IZtFilter*)> setup;
        std::function<void(ip::Frame&)> kernel;
    };
    const Case cases[] = {
        {"gamma Mono8", EZtFilterType_t::GammaCorrection, "Mono8",
         [](IZtFilter* f) { dynamic_cast<IZtGammaCorrectionFilter*>(f)->SetGammaValue(2.2); },
         [](ip::Frame& f) { ip::apply_table(f, ip::gamma_table(8, 2.2)); }},
        {"median BayerGR10", EZtFilterType_t::NoiseReduction, "BayerGR10",
         [](IZtFilter* f) {
             dynamic_cast<IZtNoiseReductionFilter*>(f)->SetNoiseReductionMode(EZtNoiseReductionMode_t::Simple);
         },
         [](ip::Frame& f) { ip::median3x3(f); }},
        {"edge RGBa8", EZtFilterType_t::EdgeEnhancement, "RGBa8",
         [](IZtFilter* f) { dynamic_cast<IZtEdgeEnhancementFilter*>(f)->SetStrength(2); },
         [](ip::Frame& f) { ip::edge_enhance(f, 2, 0); }},
        {"chroma BGR16", EZtFilterType_t::ChromaSuppression, "BGR16",
         [](IZtFilter* f) {
             dynamic_cast<IZtChromaSuppressionFilter*>(f)->SetSuppressionValue(
                 EZtChromaSuppressionPartSelector_t::LowLuminancePart, 200);
         },
         [](ip::Frame& f) {
             ip::ChromaParts p;
             p.suppression[0] = 200;
             ip::chroma_suppress(f, p);
         }},
        {"levels equalised Mono12", EZtFilterType_t::LevelAdjustment, "Mono12",
         [](IZtFilter* f) {
             dynamic_cast<IZtLevelAdjustmentFilter*>(f)->SetLevelAdjustmentMode(
                 EZtLevelAdjustmentMode_t::Auto_HistogramEqualization);
         },
         [](ip::Frame& f) { ip::apply_table(f, ip::equalize_table(f.ch[0], 12)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* fmt = pelkora_sdk::pixel::find_format(c.format);
        const Layout layout = fmt->bayer ? Layout::Bayer : fmt->mono ? Layout::Mono : Layout::Colour;
        ip::Frame frame = seeded(8, 6, fmt->depth, layout, 21, fmt->components == 4);
        // The site order must match the Bayer format's name, so that the median kernel groups the
        // same sites that the filter does.
        if (fmt->bayer) frame.cfa = {ip::SiteGr, ip::SiteR, ip::SiteB, ip::SiteGb};
        Filter<IZtFilter> filter{c.type};
        c.setup(filter.object);
        Image image(frame, c.format);
        filter.object->Filter(image.get());
        // The kernel works on the frame in place after the image was filtered, and the frame is
        // then interleaved in the image's own order for the comparison.
        c.kernel(frame);
        EXPECT_EQ(image.samples(), ip::interleave(frame));
    }
}

// Correction points are read with a count/buffer protocol: a null buffer returns the count, and a
// buffer fills up to the count passed in. Refused settings leave the stored points unchanged.
TEST(IpFilterResults, LevelPointsProtocolAndManualCurves) {
    Filter<IZtLevelAdjustmentFilter> level{EZtFilterType_t::LevelAdjustment};
    // The pixel-component values used for Mono and R in the calls below.
    const auto mono = EZtPixelComponent_t(0x1000000), red = EZtPixelComponent_t(0x2000000);
    uint32_t count = 0;
    level->GetLevelAdjustmentCorrectionPoints(mono, &count, nullptr);
    EXPECT_EQ(count, 2u);  // the default (0, 0), (1, 1)
    // The points are given out of order; reading them back shows they are stored sorted by input.
    const ZtLevelAdjustPoint points[] = {{1, 0.5}, {0, 0}, {0.5, 0.25}};
    level->SetLevelAdjustmentCorrectionPoints(red, 3, points);
    count = 0;
    level->GetLevelAdjustmentCorrectionPoints(red, &count, nullptr);
    ASSERT_EQ(count, 3u);
    ZtLevelAdjustPoint back[3] = {};
    count = 2;  // room for two: two are written
    level->GetLevelAdjustmentCorrectionPoints(red, &count, back);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(back[1].input, 0.5);  // stored sorted by input
    EXPECT_EQ(back[2].input, 0.0);  // untouched
    // Zero points with a null array are accepted and read back as a count of 0, unlike a count of
    // 1, which is refused below.
    level->SetLevelAdjustmentCorrectionPoints(EZtPixelComponent_t(0x4000000), 0, nullptr);
    level->GetLevelAdjustmentCorrectionPoints(EZtPixelComponent_t(0x4000000), &count, nullptr);
    EXPECT_EQ(count, 0u);

    struct Refusal {
        EZtPixelComponent_t component;
        uint32_t count;
        std::vector<ZtLevelAdjustPoint> points;
        std::string message;
    };
    const std::string op = "IZtLevelAdjustmentFilter::SetLevelAdjustmentCorrectionPoints: ";
    // 0x1080000 is refused even though it shares its top byte with Mono, so the whole value must
    // match. The counts 1 and 1025 fall just outside [2, 1024], a NaN input prints as "nan", and
    // two equal inputs are refused.
    const Refusal refusals[] = {
        {EZtPixelComponent_t(0x1080000), 2, {{0, 0}, {1, 1}}, op + "pixel component 0x1080000 is not Mono, R, G or B"},
        {EZtPixelComponent_t(0x5000000), 2, {{0, 0}, {1, 1}}, op + "pixel component 0x5000000 is not Mono, R, G or B"},
        {mono, 1, {{0, 0}}, op + "1 out of range [2, 1024]"},
        {mono, 1025, {}, op + "1025 out of range [2, 1024]"},
        {mono, 2, {}, op + "points is null"},
        {mono, 2, {{0, 0}, {1, 1.5}}, op + "1.5 out of range [0, 1]"},
        {mono, 2, {{0, 0}, {std::nan(""), 1}}, op + "nan out of range [0, 1]"},
        {mono, 3, {{0, 0}, {0.5, 1}, {0.5, 0.2}}, op + "two points have the input 0.500000"},
    };
    for (const Refusal& r : refusals)
        expect_throw<InvalidArgumentException>(
            [&] {
                level->SetLevelAdjustmentCorrectionPoints(r.component, r.count,
                                                          r.points.empty() ? nullptr : r.points.data());
            },
            r.message);
    // Red still holds the three points stored before the refusals.
    level->GetLevelAdjustmentCorrectionPoints(red, &count, nullptr);
    EXPECT_EQ(count, 3u);  // refusals change nothing

    // RGB8: R through its own curve, then every channel through the Mono curve.
    const ZtLevelAdjustPoint invert[] = {{0, 1}, {1, 0}};
    // The Mono curve maps 0 to 1 and 1 to 0, so it inverts every channel.
    level->SetLevelAdjustmentCorrectionPoints(mono, 2, invert);
    level->SetLevelAdjustmentMode(EZtLevelAdjustmentMode_t::Manual_Points);
    ip::Frame f = ip::make_frame(1, 1, 8, Layout::Colour);
    f.ch = {{200}, {10}, {255}};
    Image image(f, "RGB8");
    // G has no curve of its own, so 10 is only inverted, to 245. B goes from 255 to 0, and R from
    // 100 to 155.
    level.object->Filter(image.get());
    // R: 200 / 255 = 0.784 -> 0.25 + 0.284 / 0.5 x 0.25 = 0.392 -> 100, inverted 155
    EXPECT_EQ(image.samples(), (std::vector<uint16_t>{155, 245, 0}));
}

// A measurement finishes after the set frame count. Its result is handed out by
// RetrieveMeasurementResult once per finished measurement, and the same result object is reused
// afterwards.
TEST(IpFilterResults, SignalToNoiseResultAndWaits) {
    Filter<IZtSNMeasurementFilter> sn{EZtFilterType_t::SNMeasurement};
    sn->SetFrameCount(2);
    const std::string op = "IZtSNMeasurementFilter::RetrieveMeasurementResult: ";
    // Timeout 0 with Return gives null when nothing is ready.
    EXPECT_EQ(sn->RetrieveMeasurementResult(0, EZtTimeoutHandling_t::Return), nullptr);
    // With ThrowException, the TimeoutException names the timeout that ran out.
    expect_throw<GenICam::TimeoutException>(
        [&] { sn->RetrieveMeasurementResult(5, EZtTimeoutHandling_t::ThrowException); }, op + "no result within 5 ms");
    expect_throw<InvalidArgumentException>([&] { sn->RetrieveMeasurementResult(0, EZtTimeoutHandling_t(2)); },
                                           op + "2 out of range [0, 1]");
    // Two same-size images from different seeds, so the temporal noise between them is not zero.
    Image a(seeded(6, 4, 8, Layout::Mono, 1), "Mono8"), b(seeded(6, 4, 8, Layout::Mono, 2), "Mono8");
    const std::vector<uint8_t> before = a.bytes();
    sn.object->Filter(a.get());
    EXPECT_EQ(a.bytes(), before);  // measuring leaves the image unchanged
    // Once a measurement has started, an image of another size (4 x 4 against 6 x 4) is refused.
    Image other(seeded(4, 4, 8, Layout::Mono, 1), "Mono8");
    expect_throw<InvalidArgumentException>([&] { sn.object->Filter(other.get()); }, "");
    // The second frame completes the count of 2, so a result is ready without waiting.
    sn.object->Filter(b.get());
    IZtSNMeasurementResult* result = sn->RetrieveMeasurementResult(0, EZtTimeoutHandling_t::Return);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(sn->RetrieveMeasurementResult(0, EZtTimeoutHandling_t::Return), nullptr);  // handed out once
    ASSERT_EQ(result->GetComponentCount(), 1u);
    int32_t component = 0;
    uint64_t pixels = 0;
    double average = 0, temporal = 0, frame = 0;
    result->GetResult(0, component, pixels, average, temporal, frame);
    // The result reports the component as 0x01080000, with 24 = 6 x 4 pixels.
    EXPECT_EQ(component, 0x01080000);
    EXPECT_EQ(pixels, 24u);
    expect_throw<GenICam::OutOfRangeException>(
        [&] { result->GetResult(1, component, pixels, average, temporal, frame); },
        "IZtSNMeasurementResult::GetResult: index 1 out of range [0, 1)");
    // A centred 2 x 2 region; the two frames are the same image, so the next measurement sees no
    // change between frames.
    sn->SetROIMode(EZtROIMode_t::CenterOfImage);
    sn->SetWidth(2);
    sn->SetHeight(2);
    sn.object->Filter(a.get());
    sn.object->Filter(a.get());
    EXPECT_EQ(sn->RetrieveMeasurementResult(0, EZtTimeoutHandling_t::Return), result);  // the one result object
    result->GetResult(0, component, pixels, average, temporal, frame);
    // Only the 2 x 2 region counts: 4 pixels.
    EXPECT_EQ(pixels, 4u);
    EXPECT_EQ(temporal, 0.0);  // the same frame twice
}

// A retrieve that is already waiting is woken by a Filter call on another thread that completes
// the measurement. The 10 s timeout is a bound the test should never reach.
TEST(IpFilterResults, SignalToNoiseWaitWokenByFilterOnAnotherThread) {
    Filter<IZtSNMeasurementFilter> sn{EZtFilterType_t::SNMeasurement};
    sn->SetFrameCount(1);
    Image image(seeded(4, 2, 8, Layout::Mono, 3), "Mono8");
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sn.object->Filter(image.get());
    });
    IZtSNMeasurementResult* result = sn->RetrieveMeasurementResult(10000, EZtTimeoutHandling_t::ThrowException);
    // The feeder is joined before the checks, so its Filter call has returned.
    feeder.join();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetComponentCount(), 1u);
}

// Release on one thread must end a retrieve waiting on another. The waiter then gets a
// LogicalErrorException saying the filter was released.
TEST(IpFilterResults, SignalToNoiseReleaseWakesTheWaiterThread) {
    // Why: a wait that Release could not end would hold the process at exit.
    auto* filter = CreateIZtFilter(EZtFilterType_t::SNMeasurement);
    auto* sn = dynamic_cast<IZtSNMeasurementFilter*>(filter);
    std::atomic<bool> started{false}, released{false};
    std::thread waiter([&] {
        // `started` is set just before the call. The 50 ms sleep below is what makes it likely the
        // waiter is already inside the wait.
        started = true;
        expect_throw<LogicalErrorException>([&] { sn->RetrieveMeasurementResult(60000, EZtTimeoutHandling_t::Return); },
                                            "IZtSNMeasurementFilter::RetrieveMeasurementResult: filter released");
        EXPECT_TRUE(released.load());
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the waiter is inside its wait by now
    // Set before Release, so the waiter must see true once its call has thrown.
    released = true;
    filter->Release();  // never waits; the waiter's call keeps the object until it leaves
    waiter.join();
}

// The graph filter fills a list it owns, one entry per channel. A later image refills the same
// entries, and the list can be saved to a file and loaded back.
TEST(IpFilterResults, GraphDataListAndFiles) {
    Filter<IZtGraphDataFilter> graph{EZtFilterType_t::GraphData};
    IZtGraphDataBufferList* list = graph->GetIZtGraphDataBufferList();
    EXPECT_EQ(list->GetCount(), 0u);
    ip::Frame rgb = seeded(5, 3, 8, Layout::Colour, 4);
    // The image is stored as BGR, yet entry 2 is blue with component 0x04080000, so the entries
    // follow R, G, B order.
    Image image(rgb, "BGR8");
    graph.object->Filter(image.get());
    ASSERT_EQ(list->GetCount(), 3u);
    IZtGraphData* blue = list->GetIZtGraphDataBuffer(2)->GetIZtGraphData();
    // 8-bit samples give 256 bins of 4 bytes each: 1024 bytes.
    EXPECT_EQ(blue->GetCount(), 256u);
    EXPECT_EQ(list->GetIZtGraphDataBuffer(2)->GetBufferSize(), 1024u);
    EXPECT_EQ(blue->GetGraphInfoUint32(EZtGraphDataInfoUint32_t::PixelComponent), 0x04080000u);
    const auto* bins = static_cast<const uint32_t*>(blue->GetData());
    // The bin for the first blue value must hold the number of blue samples equal to it.
    uint32_t expected = 0;
    for (uint16_t v : rgb.ch[ip::ChB]) expected += v == rgb.ch[ip::ChB][0];
    EXPECT_EQ(bins[rgb.ch[ip::ChB][0]], expected);
    // There are five uint32 info items (0 to 4) and no float items at all.
    expect_throw<InvalidArgumentException>([&] { blue->GetGraphInfoUint32(EZtGraphDataInfoUint32_t(5)); },
                                           "IZtGraphData::GetGraphInfoUint32: 5 out of range [0, 4]");
    expect_throw<InvalidArgumentException>(
        [&] { blue->GetGraphInfoFloat64(EZtGraphDataInfoFloat64_t(0)); },
        "IZtGraphData::GetGraphInfoFloat64: 0 out of range: graph data has no float items");
    expect_throw<GenICam::OutOfRangeException>(
        [&] { list->GetIZtGraphDataBuffer(3); },
        "IZtGraphDataBufferList::GetIZtGraphDataBuffer: index 3 out of range [0, 3)");

    // A recomputation of another size keeps the entries handed out valid (their old values are parked), and
    // a hold keeps the old values alive past the list's own life.
    IZtReleasable* hold = blue->RetainData();
    const auto* held = static_cast<const uint32_t*>(blue->GetData());
    const uint32_t first = held[0];
    // Horizontal integration gives one 8-byte sum per row: 3 values, 24 bytes. The entry objects
    // stay the same.
    graph->SetGraphDataType(EZtGraphDataType_t::HorizontalIntegration);
    graph.object->Filter(image.get());
    EXPECT_EQ(list->GetIZtGraphDataBuffer(2)->GetIZtGraphData(), blue);
    EXPECT_EQ(blue->GetCount(), 3u);
    EXPECT_EQ(list->GetIZtGraphDataBuffer(2)->GetBufferSize(), 24u);
    // With a width of 5, row 1 of channel 2 is samples 5 to 9.
    EXPECT_EQ(static_cast<const uint64_t*>(blue->GetData())[1],
              uint64_t(rgb.ch[2][5]) + rgb.ch[2][6] + rgb.ch[2][7] + rgb.ch[2][8] + rgb.ch[2][9]);

    const std::string raw = temp_path("graph.raw"), csv = temp_path("graph.csv");
    // Count is not a file format, so saving in it is unsupported.
    EXPECT_TRUE(list->IsSaveSupported(EZtGraphDataFileFormat_t::TarvoRaw));
    EXPECT_FALSE(list->IsSaveSupported(EZtGraphDataFileFormat_t::Count));
    list->Save(EZtGraphDataFileFormat_t::TarvoRaw, raw.c_str());
    list->Save(EZtGraphDataFileFormat_t::CSV, csv.c_str());
    // A 12-byte file header, then for each of the 3 graphs a 40-byte header and 24 bytes of
    // values: 12 + 3 x 64 = 204 bytes.
    EXPECT_EQ(read_all(raw).size(), 12 + 3 * (40 + 24u));
    const std::string text = read_all(csv);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "index,HorizontalIntegration:R8,HorizontalIntegration:G8,HorizontalIntegration:B8");
    // The header line plus one line per value: 4 lines in all.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

    // A failed save leaves the file that was there.
    const std::string saved = read_all(raw);
    // Arms a single failed write, reported with ENOSPC; the save must throw and leave the previous
    // file as it was.
    Tarvo::testing::FailNextFileWrite(ENOSPC);
    expect_throw<GenICam::RuntimeException>([&] { list->Save(EZtGraphDataFileFormat_t::TarvoRaw, raw.c_str()); }, "");
    EXPECT_EQ(read_all(raw), saved);
    expect_throw<InvalidArgumentException>([&] { list->Save(EZtGraphDataFileFormat_t::CSV, ""); },
                                           "IZtGraphDataBufferList::Save: empty file name");

    // Loads into a separate list, then compares type, all five info items and the 24 value bytes
    // with the original.
    IZtGraphDataBufferListReleasable* loaded = CreateIZtGraphDataBufferList(0);
    loaded->Load(raw.c_str());
    ASSERT_EQ(loaded->GetCount(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        IZtGraphData* a = list->GetIZtGraphDataBuffer(i)->GetIZtGraphData();
        IZtGraphData* b = loaded->GetIZtGraphDataBuffer(i)->GetIZtGraphData();
        EXPECT_EQ(b->GetGraphDataType(), EZtGraphDataType_t::HorizontalIntegration);
        for (int item = 0; item < 5; ++item)
            EXPECT_EQ(a->GetGraphInfoUint32(EZtGraphDataInfoUint32_t(item)),
                      b->GetGraphInfoUint32(EZtGraphDataInfoUint32_t(item)));
        EXPECT_EQ(0, std::memcmp(a->GetData(), b->GetData(), 24));
    }
    // A CSV file is refused by its content, not by its name.
    expect_throw<InvalidArgumentException>([&] { loaded->Load(csv.c_str()); },
                                           "IZtGraphDataBufferList::Load: not a graph-data file");
    EXPECT_EQ(loaded->GetCount(), 3u);  // a failed load changes nothing
    // A missing file is a RuntimeException, not an argument error.
    expect_throw<GenICam::RuntimeException>([&] { loaded->Load(temp_path("missing").c_str()); }, "");
    loaded->Release();

    // Released before reading through `held`, so the read really does happen after the filter and
    // its list are gone.
    graph.release();
    EXPECT_EQ(held[0], first);  // the hold outlives the filter and its list (ASan checks the read)
    hold->Release();
}

// Each case damages a good two-graph file at a known offset: the graph count at 8, then per graph
// the type at 12, the component at 16, the bits at 12 + 28 and the 8-byte value count at 12 + 32.
// Each must be refused with its own message.
TEST(IpFilterResults, MalformedGraphFilesAreRefused) {
    ip::GraphValues g;
    g.type = ip::GraphType::Vertical;
    g.value_bits = 64;
    g.values = {1, 2, 3};
    // Two graphs of three 64-bit values each; every patch below starts from these bytes.
    const std::string good = ip::graph_data_bytes({g, g});
    auto patched = [&](size_t at, std::string bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // Integers written in the machine's byte order, which is how the good file stores them.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u64 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    struct Case {
        const char* name;
        std::string bytes;
        std::string what;
    };
    // The cases cover a count of 3 graphs where only 2 follow, a value count of 2^62 (above the
    // 16777216 limit), and a count of 1000 that runs past the end of the file.
    const Case cases[] = {
        {"empty", "", "file ends inside the header"},
        {"magic", patched(0, "ZTGRAPH2"), "not a graph-data file"},
        {"too many graphs", patched(8, u32(65)), "graph count 65 out of range [0, 64]"},
        {"more graphs than bytes", patched(8, u32(3)), "file ends inside a graph header"},
        {"type 0", patched(12, u32(0)), "graph 0: type 0 out of range [1, 3]"},
        {"bits 16", patched(12 + 28, u32(16)), "graph 0: 16 bits per value (32 or 64 expected)"},
        {"component twice", patched(12 + 4, u32(7)), "graph 0: component 0x7 differs from its PixelComponent item 0x0"},
        {"huge count", patched(12 + 32, u64(uint64_t(1) << 62)),
         "graph 0: value count 4611686018427387904 out of range [0, 16777216]"},
        {"count beyond the file", patched(12 + 32, u64(1000)), "file ends inside the values of a graph"},
        {"truncated", good.substr(0, good.size() - 1), "file ends inside the values of a graph"},
        {"trailing byte", good + "x", "1 bytes after the last graph"},
    };
    for (const Case& c : cases) {
        ip::MemorySource in(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        // The parser puts its second argument in front of every message.
        expect_throw<InvalidArgumentException>([&] { ip::parse_graph_data(in, "where"); }, "where: " + c.what);
    }
    ip::MemorySource in(reinterpret_cast<const uint8_t*>(good.data()), good.size());
    const auto back = ip::parse_graph_data(in, "where");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].values, g.values);
    // Through Load, the same refusal carries the operation name, and the list stays empty.
    const std::string path = temp_path("bad.raw");
    write_all(path, good + "x");
    auto* list = CreateIZtGraphDataBufferList(0);
    expect_throw<InvalidArgumentException>([&] { list->Load(path.c_str()); },
                                           "IZtGraphDataBufferList::Load: 1 bytes after the last graph");
    EXPECT_EQ(list->GetCount(), 0u);
    list->Release();
}

// Detection results use a count/records protocol. A null record pointer reports the status and the
// count; records are filled only up to the count passed in.
TEST(IpFilterResults, DetectionResultProtocol) {
    Filter<IZtDefectivePixelDetectionFilter> detect{EZtFilterType_t::DefectivePixelDetection};
    int32_t status = -1;
    uint64_t count = 9;
    // Before any run, the status is NotRun and the count is reset from 9 to 0.
    detect->GetDetectionResult(status, count, nullptr);
    EXPECT_EQ(status, int32_t(EZtDefectivePixelDetectionStatus_t::NotRun));
    EXPECT_EQ(count, 0u);
    ip::Frame f = ip::make_frame(8, 6, 8, Layout::Bayer);
    std::fill(f.ch[0].begin(), f.ch[0].end(), 100);
    // A flat field of 100 with three outliers: 255 at (3, 2), 0 at (6, 4) and 250 at (1, 5).
    f.ch[0][2 * 8 + 3] = 255, f.ch[0][4 * 8 + 6] = 0, f.ch[0][5 * 8 + 1] = 250;
    Image image(f, "BayerRG8");
    detect.object->Filter(image.get());
    detect->GetDetectionResult(status, count, nullptr);
    EXPECT_EQ(status, int32_t(EZtDefectivePixelDetectionStatus_t::Succeeded));
    ASSERT_EQ(count, 3u);
    ZtDefectivePixelRecord records[3] = {};
    count = 2;
    // Only two slots: the records come in row order, (3, 2) and then (6, 4). The second one's
    // delta is (0 - 100) / 255.
    detect->GetDetectionResult(status, count, records);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[0].x, 3u);
    EXPECT_EQ(records[0].y, 2u);
    EXPECT_EQ(records[1].x, 6u);
    EXPECT_DOUBLE_EQ(records[1].delta_ratio, -100.0 / 255);
    EXPECT_EQ(records[2].x, 0u);  // not written

    // Each Bayer site has its own threshold: (6, 4) is a red site, (3, 2) green on a red line, (1, 5) blue.
    detect->SetThreshold(EZtDefectivePixelDetectionThresholdTarget_t::Red, 1.0);
    // The old result is cleared before each new run.
    detect->ClearDetectionResult();
    detect.object->Filter(image.get());
    count = 3;
    detect->GetDetectionResult(status, count, records);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].x, 3u);
    EXPECT_EQ(records[1].x, 1u);

    // With at most 2 pixels allowed and the red threshold back down to 0.25, there are three
    // detections, so the status reports too many.
    detect->SetMaximumPixelCount(2);
    detect->SetThreshold(EZtDefectivePixelDetectionThresholdTarget_t::Red, 0.25);
    detect->ClearDetectionResult();
    detect.object->Filter(image.get());
    count = 3;
    detect->GetDetectionResult(status, count, records);
    EXPECT_EQ(status, int32_t(EZtDefectivePixelDetectionStatus_t::TooManyDefectivePixelDetectedFailed));
    EXPECT_EQ(count, 2u);
}

// Averaging sums frames of one size and format. Each sample's mean is rounded half away from zero,
// and it can be returned at the source depth (0) or at a chosen one.
TEST(IpFilterResults, AveragedImages) {
    Filter<IZtImageAveragingFilter> avg{EZtFilterType_t::ImageAveraging};
    Image out;
    // No frames yet: there is nothing to average.
    expect_throw<LogicalErrorException>([&] { avg->GetAveragedImage(out.buffer, 0); },
                                        "IZtImageAveragingFilter::GetAveragedImage: no frames");
    ip::Frame a = ip::make_frame(2, 1, 8, Layout::Colour, true), b = a;
    // The means are 10.5, 0, 7.5, 254.5 and 255, 1.5, 150, 0.5, which round to 11, 0, 8, 255 and
    // 255, 2, 150, 1.
    a.ch = {{10, 255}, {0, 1}, {7, 200}, {255, 0}};
    b.ch = {{11, 255}, {0, 2}, {8, 100}, {254, 1}};
    Image ia(a, "BGRa8"), ib(b, "BGRa8");
    avg.object->Filter(ia.get());
    avg.object->Filter(ib.get());
    EXPECT_EQ(avg->GetFrameCount(), 2u);
    // A 4 x 2 frame after the 2 x 1 frames is refused.
    Image other(seeded(4, 2, 8, Layout::Colour, 1, true), "BGRa8");
    expect_throw<InvalidArgumentException>([&] { avg.object->Filter(other.get()); }, "");
    expect_throw<InvalidArgumentException>(
        [&] { avg->GetAveragedImage(out.buffer, 9); },
        "IZtImageAveragingFilter::GetAveragedImage: bits per component 9 not one of 0, 8, 10, 12, 14, 16");
    EXPECT_EQ(out.get()->GetImageWidth(), 0u);  // a refusal leaves the destination as it was
    // Bits 0 keeps the source depth, so the result is BGRa8.
    avg->GetAveragedImage(out.buffer, 0);
    EXPECT_EQ(uint32_t(out.get()->GetImagePixelFormat()), format_value("BGRa8"));
    EXPECT_EQ(out.samples(), (std::vector<uint16_t>{11, 0, 8, 255, 255, 2, 150, 1}));  // alpha averaged too
    // At 16 bits the unrounded mean is scaled: 10.5 x 256 = 2688.
    avg->GetAveragedImage(out.buffer, 16);
    EXPECT_EQ(uint32_t(out.get()->GetImagePixelFormat()), format_value("BGRa16"));
    EXPECT_EQ(out.samples()[0], 2688u);  // 10.5 x 256
    avg->ClearImageData();
    EXPECT_EQ(avg->GetFrameCount(), 0u);

    // A mean of exactly x.5 (three ones and three zeros) rounds away from zero.
    ip::Frame one = ip::make_frame(1, 1, 8, Layout::Mono), zero = one;
    one.ch[0][0] = 1;
    Image i1(one, "Mono8"), i0(zero, "Mono8");
    // Three ones and then three zeros: a mean of 0.5, which rounds to 1.
    for (int n = 0; n < 6; ++n) avg.object->Filter(n < 3 ? i1.get() : i0.get());
    avg->GetAveragedImage(out.buffer, 0);
    EXPECT_EQ(out.samples(), std::vector<uint16_t>{1});
}

// Once measures the ratios from one image, applies them, and turns itself back to Off. With R 50,
// G 100 and B 200, the ratios relative to G are 2.0 and 0.5, and every sample becomes 100.
TEST(IpFilterResults, WhiteBalanceOnceAndYCbCr) {
    Filter<IZtBalanceRatioFilter> balance{EZtFilterType_t::BalanceRatio};
    balance->SetBalanceWhiteAuto(EZtBalanceWhiteAuto_t::Once);
    ip::Frame f = ip::make_frame(2, 1, 8, Layout::Colour);
    f.ch = {{50, 50}, {100, 100}, {200, 200}};
    Image image(f, "RGB8");
    balance.object->Filter(image.get());
    EXPECT_EQ(balance->GetBalanceWhiteAuto(), EZtBalanceWhiteAuto_t::Off);
    EXPECT_EQ(balance->GetBalanceRatio(EZtBalanceRatioSelector_t::Red), 2.0);
    EXPECT_EQ(balance->GetBalanceRatio(EZtBalanceRatioSelector_t::Blue), 0.5);
    EXPECT_EQ(image.samples(), (std::vector<uint16_t>{100, 100, 100, 100, 100, 100}));

    // In this 4:2:2 image, Y doubles and is clipped (100 to 200, 200 to 255), Cr drops by 10 (140
    // to 130), and Cb keeps 128, as the expected bytes show.
    Filter<IZtBalanceRatioFilter> ycc{EZtFilterType_t::BalanceRatio};
    ycc->SetBalanceRatio(EZtBalanceRatioSelector_t::Y, 2);
    ycc->SetOffsetLevelAfterGain(EZtBalanceRatioSelector_t::Cr, -10);
    Image yuv(2, 1, "YCbCr422_8");
    uint8_t* data = static_cast<uint8_t*>(yuv.get()->GetImageBuffer());
    const uint8_t in[] = {100, 128, 200, 140};
    std::memcpy(data, in, 4);
    ycc.object->Filter(yuv.get());
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{200, 128, 255, 130}));
}
