// The filters' paths straight on 8-bit image lines against their paths on sample planes: the byte table of
// the adjustment filters (on every instruction-set level the processor has) and the histogram of Mono8,
// at sizes from one pixel up, past one 64-byte step and not a multiple of it, on padded lines.
#include <random>

#include "ip_filter_test_util.h"

using namespace filter_test;
using ip::Layout;

namespace {

struct Kind {
    const char* name;
    const char* format;
    Layout layout;
    size_t channels;
};
const Kind kKinds[] = {{"mono", "Mono8", Layout::Mono, 1},
                       {"bayer", "BayerRG8", Layout::Bayer, 1},
                       {"rgb", "RGB8", Layout::Colour, 3},
                       {"bgra", "BGRa8", Layout::Colour, 4}};
// The last is past the size from which a plain look-up takes bytes in pairs.
const std::pair<size_t, size_t> kSizes[] = {{1, 1},  {3, 2},  {16, 1},  {21, 3},   {64, 2},
                                            {65, 1}, {97, 4}, {130, 2}, {257, 259}};

}  // namespace

// Each processor level from runnable_levels() runs table8_lines on every kind and size. Every
// pixel byte must go through the table, while alpha bytes and line padding keep their random
// values.
TEST(IpFilterBytes, TableLinesMatchThePlanePath) {
    // The 16-bit gamma entries are narrowed one by one into the 256-entry byte table that
    // table8_lines takes.
    const std::vector<uint16_t> wide = ip::gamma_table(8, 0.45);
    std::array<uint8_t, 256> table;
    for (size_t v = 0; v < 256; ++v) table[v] = uint8_t(wide[v]);
    // A fixed seed makes failures repeatable. The one generator runs on across all cases, so each
    // case gets different bytes.
    std::mt19937 rng(7);
    for (ip::CpuLevel level : runnable_levels())
        for (const Kind& k : kKinds)
            for (auto [w, h] : kSizes) {
                SCOPED_TRACE(std::string(k.name) + " " + std::to_string(w) + " x " + std::to_string(h) + " " +
                             ip::level_name(level));
                // For example, w = 1 with three channels gives a pitch of 8, so bytes 3 to 7 of
                // each line are padding the routine must not touch.
                const size_t pitch = w * k.channels + 5;  // the bytes past each line's pixels stay as they were
                std::vector<uint8_t> before(pitch * h);
                for (uint8_t& v : before) v = uint8_t(rng());
                std::vector<uint8_t> after = before;
                // Passing channels == 4 as the flag tells the routine to skip every fourth byte,
                // the alpha of a four-byte pixel.
                ip::table8_lines(after.data(), w, h, pitch, k.channels, k.channels == 4, table, level);
                for (size_t y = 0; y < h; ++y)
                    for (size_t i = 0; i < pitch; ++i) {
                        const uint8_t was = before[y * pitch + i];
                        // Traced for bgra with w = 1: bytes 0, 1 and 2 must change, byte 3 (i % 4
                        // == 3) is alpha and stays, and bytes 4 to 8 are padding and stay.
                        const bool changed = i < w * k.channels && !(k.channels == 4 && i % 4 == 3);
                        ASSERT_EQ(after[y * pitch + i], changed ? table[was] : was) << "line " << y << " byte " << i;
                    }
            }
}

// tables8_lines gives each byte position within a pixel its own table. A null pointer leaves that
// byte as it was, and the number of tables sets the bytes per pixel.
TEST(IpFilterBytes, TablePerByteOfAPixel) {
    std::array<std::array<uint8_t, 256>, 3> tables;
    std::mt19937 rng(9);
    for (auto& t : tables)
        for (uint8_t& v : t) v = uint8_t(rng());
    using Tables = std::vector<const std::array<uint8_t, 256>*>;
    // The cases are: three tables; a null middle table; four bytes with an untouched fourth; one
    // table repeated; four tables with the fourth one also mapped; and a single table for one-byte
    // pixels.
    const Tables cases[] = {{&tables[0], &tables[1], &tables[2]},
                            {&tables[2], nullptr, &tables[0]},
                            {&tables[0], &tables[1], &tables[2], nullptr},
                            {&tables[1], &tables[1], &tables[1], nullptr},
                            {&tables[0], &tables[1], &tables[2], &tables[0]},
                            {&tables[1]}};
    for (ip::CpuLevel level : runnable_levels())
        for (const Tables& per_byte : cases)
            for (auto [w, h] : kSizes) {
                const size_t channels = per_byte.size(), pitch = w * channels + 5;
                SCOPED_TRACE(std::to_string(channels) + " bytes " + std::to_string(w) + " x " + std::to_string(h) +
                             " " + ip::level_name(level));
                std::vector<uint8_t> before(pitch * h);
                for (uint8_t& v : before) v = uint8_t(rng());
                std::vector<uint8_t> after = before;
                ip::tables8_lines(after.data(), w, h, pitch, per_byte, level);
                for (size_t y = 0; y < h; ++y)
                    for (size_t i = 0; i < pitch; ++i) {
                        const uint8_t was = before[y * pitch + i];
                        // Byte i of a line takes table i % channels. With three tables, byte 4
                        // takes table 1. Bytes from w * channels on are padding and expect no
                        // table.
                        const auto* t = i < w * channels ? per_byte[i % channels] : nullptr;
                        ASSERT_EQ(after[y * pitch + i], t ? (*t)[was] : was) << "line " << y << " byte " << i;
                    }
            }
}

// The SDK gamma filter on an 8-bit image must give the same bytes as the same gamma table applied
// to the sample planes and then packed back into pixel order.
TEST(IpFilterBytes, GammaFilterOnBytesMatchesThePlanePath) {
    for (const Kind& k : kKinds)
        for (auto [w, h] : kSizes) {
            SCOPED_TRACE(std::string(k.format) + " " + std::to_string(w) + " x " + std::to_string(h));
            // The last argument seeds an alpha plane only for the four-byte kind.
            ip::Frame frame = seeded(w, h, 8, k.layout, 11, k.channels == 4);
            Filter<Tarvo::IZtGammaCorrectionFilter> filter{EZtFilterType_t::GammaCorrection};
            filter->SetGammaValue(1.8);
            Image image(frame, k.format);
            filter.object->Filter(image.get());
            // This is the plane path: the 1.8 table the filter is set to, applied to the frame the
            // image was made from.
            ip::apply_table(frame, ip::gamma_table(8, 1.8));
            EXPECT_EQ(image.samples(), ip::interleave(frame));
        }
}

// histogram8 reads Mono8 lines directly through the view's pointer and line pitch. Its counts,
// info and value width must equal those of compute_graphs on the sample plane, for every region,
// picture and counting way.
TEST(IpFilterBytes, HistogramOfLinesMatchesThePlanePath) {
    // The regions are: the whole 130 x 5 frame; an odd start and width; the single last pixel at
    // (129, 4); one line; and 64 columns starting at column 1.
    const ip::Region regions[] = {{0, 0, 130, 5}, {3, 1, 97, 3}, {129, 4, 1, 1}, {0, 2, 17, 1}, {1, 0, 64, 2}};
    // Noise with a run of one value (the counting must not lose increments of equal neighbours), a shaded
    // picture with a little noise (neighbours close together, as a camera gives), a flat one and a ramp.
    const char* const pictures[] = {"noise", "shaded", "flat", "ramp"};
    // All three ways of counting must agree with the plane path, not just the one the library
    // would choose.
    const ip::Counting ways[] = {ip::Counting::Chosen, ip::Counting::Samples, ip::Counting::Pairs};
    for (const char* picture : pictures) {
        // Each picture starts from the same seeded noise, 130 x 5 to fit the largest region, and
        // then overwrites samples as the picture needs.
        ip::Frame frame = seeded(130, 5, 8, Layout::Mono, 3);
        std::vector<uint16_t>& s = frame.ch[0];
        for (size_t i = 0; i < s.size(); ++i) {
            const size_t x = i % 130, y = i / 130;
            if (picture == std::string("noise") && i < 200) s[i] = 9;
            // Worked example: at x = 3, y = 2, with noise 11 (11 % 5 = 1), the sample becomes 3 +
            // 14 + 1 = 18.
            if (picture == std::string("shaded")) s[i] = uint16_t((x + 7 * y + s[i] % 5) & 255);
            if (picture == std::string("flat")) s[i] = 200;
            // The ramp wraps through zero: at x = 6, y = 0 it gives 256 & 255 = 0.
            if (picture == std::string("ramp")) s[i] = uint16_t((250 + x + y) & 255);
        }
        // The image is built after the samples are edited, so its bytes hold the picture.
        Image image(frame, "Mono8");
        const auto v = image.view();
        for (const ip::Region& r : regions)
            for (ip::Counting how : ways) {
                SCOPED_TRACE(std::string(picture) + " " + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " +
                             std::to_string(r.w) + " x " + std::to_string(r.h) + " way " + std::to_string(int(how)));
                const ip::GraphValues lines = ip::histogram8(v.data, v.line_pitch, r, ip::component_id(1, 8), how);
                const ip::GraphValues planes = ip::compute_graphs(frame, r, ip::GraphType::Histogram).front();
                EXPECT_EQ(lines.values, planes.values);
                EXPECT_EQ(lines.info, planes.info);
                EXPECT_EQ(lines.value_bits, planes.value_bits);
            }
    }
}

TEST(IpFilterBytes, GraphDataFilterOnMono8MatchesThePlanePath) {
    ip::Frame frame = seeded(70, 9, 8, Layout::Mono, 5);
    Filter<Tarvo::IZtGraphDataFilter> filter{EZtFilterType_t::GraphData};
    filter->SetROIMode(Tarvo::EZtROIMode_t::Manual);
    filter->SetOffsetX(2);
    filter->SetOffsetY(3);
    // A width of 65 crosses one 64-byte step. Columns 2 to 66 and rows 3 to 6 lie inside the 70 x
    // 9 frame.
    filter->SetWidth(65);
    filter->SetHeight(4);
    Image image(frame, "Mono8");
    filter.object->Filter(image.get());
    const ip::GraphValues expected = ip::compute_graphs(frame, {2, 3, 65, 4}, ip::GraphType::Histogram).front();
    // A Mono8 image yields one graph of 256 bins, read below as 32-bit counts.
    auto* list = filter->GetIZtGraphDataBufferList();
    ASSERT_EQ(list->GetCount(), 1u);
    auto* graph = list->GetIZtGraphDataBuffer(0)->GetIZtGraphData();
    ASSERT_EQ(graph->GetCount(), 256u);
    const auto* values = static_cast<const uint32_t*>(graph->GetData());
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(values[i], expected.values[i]) << "value " << i;
    // A region outside the image is refused as on the plane path.
    filter->SetOffsetX(10);
    expect_throw<GenICam::InvalidArgumentException>([&] { filter.object->Filter(image.get()); }, "");
}

// The level adjustment filter with manual points is checked against the plane path. The mono curve
// is always set, and per_channel adds red and blue curves. The plane path builds the same tables
// and composes them.
TEST(IpFilterBytes, LevelAdjustmentPointsOnBytesMatchThePlanePath) {
    using Tarvo::EZtPixelComponent_t;
    const Tarvo::ZtLevelAdjustPoint mono[] = {{0, 0.1}, {0.5, 0.7}, {1, 0.9}}, red[] = {{0, 0.2}, {1, 1}},
                                    blue[] = {{0, 0}, {0.3, 0.6}, {1, 0.8}};
    // BGR8 and RGBa8 add byte orders that kKinds lacks.
    const Kind kColourKinds[] = {{"bgr", "BGR8", Layout::Colour, 3}, {"rgba", "RGBa8", Layout::Colour, 4}};
    // kinds points into one of the two arrays, and the loop bound is taken from whichever array it
    // is.
    for (bool per_channel : {false, true})
        for (const Kind* kinds : {kKinds, kColourKinds})
            for (size_t i = 0; i < (kinds == kKinds ? std::size(kKinds) : std::size(kColourKinds)); ++i) {
                const Kind& k = kinds[i];
                for (auto [w, h] : {std::pair<size_t, size_t>{1, 1}, {65, 3}}) {
                    SCOPED_TRACE(std::string(k.format) + " " + std::to_string(w) + " x " + std::to_string(h) +
                                 (per_channel ? " per channel" : " mono curve"));
                    ip::Frame frame = seeded(w, h, 8, k.layout, 13, k.channels == 4);
                    Filter<Tarvo::IZtLevelAdjustmentFilter> filter{EZtFilterType_t::LevelAdjustment};
                    if (!filter.object->GetIZtFilterInfo()->IsSupported(
                            EZtPixelFormatNamingConvention_t(format_value(k.format))))
                        continue;  // Bayer mosaics: refused on both paths alike
                    filter->SetLevelAdjustmentMode(Tarvo::EZtLevelAdjustmentMode_t::Manual_Points);
                    filter->SetLevelAdjustmentCorrectionPoints(EZtPixelComponent_t(0x1000000), 3, mono);
                    if (per_channel) {
                        filter->SetLevelAdjustmentCorrectionPoints(EZtPixelComponent_t(0x2000000), 2, red);
                        filter->SetLevelAdjustmentCorrectionPoints(EZtPixelComponent_t(0x4000000), 3, blue);
                    }
                    Image image(frame, k.format);
                    filter.object->Filter(image.get());
                    // The plane path: the tables the filter makes, on the frame of the same samples.
                    const std::vector<uint16_t> table =
                        ip::curve_table(8, {{0, 0.1}, {0.5, 0.7}, {1, 0.9}}, ip::Interpolation::Linear);
                    // Mono and Bayer frames take the mono curve alone.
                    if (k.layout != Layout::Colour) {
                        ip::apply_table(frame, table);
                    } else {
                        std::array<std::vector<uint16_t>, 3> tables;
                        const std::vector<ip::CurvePoint> identity{{0, 0}, {1, 1}};
                        // Plane 0 takes the red points and plane 2 the blue ones when per_channel
                        // is set. Plane 1, and every plane otherwise, takes the identity curve.
                        const std::vector<ip::CurvePoint> curves[3] = {
                            per_channel ? std::vector<ip::CurvePoint>{{0, 0.2}, {1, 1}} : identity, identity,
                            per_channel ? std::vector<ip::CurvePoint>{{0, 0}, {0.3, 0.6}, {1, 0.8}} : identity};
                        for (size_t c = 0; c < 3; ++c) {
                            tables[c] = ip::curve_table(8, curves[c], ip::Interpolation::Linear);
                            // Each entry v is replaced by table[v]. The channel curve therefore
                            // acts first and the mono curve on its result.
                            for (uint16_t& v : tables[c]) v = table[v];
                        }
                        // The three colour planes are mapped through their own tables. A fourth
                        // plane is given no table.
                        ip::apply_tables(frame, {&tables[0], &tables[1], &tables[2]});
                    }
                    EXPECT_EQ(image.samples(), ip::interleave(frame));
                }
            }
}
