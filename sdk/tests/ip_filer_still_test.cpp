// ip_filer_still_test.cpp — the still-image filer through its interfaces: save and load through real files,
// support answers that match behaviour, settings, and failures that leave files and buffers as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"
#include "Tarvo/IZtFiler.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"
#include "Tarvo/TestSupport.h"
#include "common/file_io.h"
#include "image/image.h"
#include "ip_filer_test_util.h"

namespace fs = std::filesystem;
using Tarvo::EZtPixelFormatNamingConvention_t;
using Tarvo::EZtStillImageFileFormat_t;

namespace {

// Pixel-format values passed through the interface as they are; pfv casts them to the enumeration,
// and pixel::find_format supplies their layout.
constexpr uint32_t kMono8 = 0x01080001, kMono10p = 0x010A0046, kMono16 = 0x01100007, kRGB8 = 0x02180014,
                   kBGRa8 = 0x02200017, kBGR8 = 0x02180015, kRGBa8 = 0x02200016, kRGB16 = 0x02300033,
                   kBayerGR12 = 0x01100010, kRGB8Planar = 0x02180021, kYCbCr422_8 = 0x0210003B, kUnknown = 0xFFFFFFFFu;

EZtPixelFormatNamingConvention_t pfv(uint32_t v) { return static_cast<EZtPixelFormatNamingConvention_t>(v); }

// A folder of its own per test, removed at the end.
class IpFilerStill : public ::testing::Test {
protected:
    // Removing the folder first clears whatever an earlier run with the same process id and test
    // name left. The ASSERT stops the test if the factory gives no still-image filer.
    void SetUp() override {
        // The process id keeps test runs of other checkouts on this machine out of each other's folders.
        dir_ = fs::temp_directory_path() / ("pelkora_filer_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        filer_ = dynamic_cast<Tarvo::IZtStillImageFiler*>(Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::StillImage));
        ASSERT_NE(filer_, nullptr);
    }
    void TearDown() override {
        // Buffers go first, then the filer, which is null after a test that releases it itself.
        // The injected write failure is then set back with 0, and the folder removed.
        for (auto* b : buffers_) b->Release();
        if (filer_) dynamic_cast<Tarvo::IZtFilerReleasable*>(filer_)->Release();
        pelkora_sdk::fail_next_file_write(0);
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A buffer holding a w × h image of `format` whose bytes follow a fixed pseudo-random pattern (samples
    // of 16-bit formats kept within their depth).
    Tarvo::IZtImageBuffer* image(uint32_t format, size_t w = 10, size_t h = 6, unsigned depth = 16) {
        // Every buffer goes into buffers_ at once, so TearDown releases it even when an assertion
        // ends the test early.
        auto* b = new pelkora_sdk::image::ImageBuffer();
        buffers_.push_back(b);
        b->CreateBuffer(w, h, pfv(format), Tarvo::EZtMemoryInitialization_t::FilledWith0);
        Tarvo::IZtImage* im = b->GetIZtImage();
        auto* p = static_cast<uint8_t*>(im->GetImageBuffer());
        // Plane pitch times plane count covers every byte of the buffer, padding included, so none
        // of the zero fill survives.
        const size_t bytes = im->GetImagePlanePitch() * pelkora_sdk::pixel::find_format(format)->planes;
        uint32_t seed = 7;
        for (size_t i = 0; i < bytes; ++i) {
            seed = seed * 1103515245 + 12345;
            p[i] = static_cast<uint8_t>(seed >> 16);
            // A depth below 16 masks the high byte of each 16-bit sample: depth 12 keeps 4 bits,
            // so samples stay at or below 4095. Callers with 8-bit formats leave depth at 16,
            // where nothing is masked.
            if (depth < 16 && i % 2 == 1) p[i] &= static_cast<uint8_t>((1u << (depth - 8)) - 1);
        }
        return b;
    }
    // A default-constructed buffer, for Load to size and fill.
    Tarvo::IZtImageBuffer* empty_buffer() {
        auto* b = new pelkora_sdk::image::ImageBuffer();
        buffers_.push_back(b);
        return b;
    }

    // Whole planes including padding, so comparisons cover padding bytes as well as samples.
    static std::vector<uint8_t> bytes_of(Tarvo::IZtImage* im) {
        const auto* p = static_cast<const uint8_t*>(im->GetImageBuffer());
        const size_t planes = pelkora_sdk::pixel::find_format(static_cast<uint32_t>(im->GetImagePixelFormat()))->planes;
        return std::vector<uint8_t>(p, p + im->GetImagePlanePitch() * planes);
    }
    static std::string slurp(const std::string& p) {
        // A file that cannot be opened gives an empty string.
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    fs::path dir_;
    Tarvo::IZtStillImageFiler* filer_ = nullptr;
    std::vector<pelkora_sdk::image::ImageBuffer*> buffers_;
};

std::string description(const GenICam::GenericException& e) { return e.GetDescription(); }

}  // namespace

// Each case saves, then loads into an empty buffer and must get back the format, size, pitch and
// every byte. BayerGR12 is filled at depth 12 so its samples stay within 12 bits.
TEST_F(IpFilerStill, SaveAndLoadGiveTheSameBytesForLosslessKinds) {
    struct Case {
        uint32_t format;
        EZtStillImageFileFormat_t kind;
        unsigned depth;
    };
    const Case cases[] = {
        {kMono10p, EZtStillImageFileFormat_t::TarvoRaw, 16},   {kRGB8Planar, EZtStillImageFileFormat_t::TarvoRaw, 16},
        {kBayerGR12, EZtStillImageFileFormat_t::TarvoRaw, 12}, {kYCbCr422_8, EZtStillImageFileFormat_t::TarvoRaw, 16},
        {kMono8, EZtStillImageFileFormat_t::Bitmap, 16},       {kBGR8, EZtStillImageFileFormat_t::Bitmap, 16},
        {kMono16, EZtStillImageFileFormat_t::PNG, 16},         {kRGB16, EZtStillImageFileFormat_t::PNG, 16},
        {kRGBa8, EZtStillImageFileFormat_t::PNG, 16},          {kRGB16, EZtStillImageFileFormat_t::TIFF, 16},
        {kMono8, EZtStillImageFileFormat_t::TIFF, 16},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pelkora_sdk::pixel::find_format(c.format)->name) + " kind " +
                     std::to_string(int(c.kind)));
        Tarvo::IZtImage* in = image(c.format, 10, 6, c.depth)->GetIZtImage();
        ASSERT_TRUE(filer_->IsSaveSupported(pfv(c.format), c.kind));
        ASSERT_TRUE(filer_->IsLoadSupported(pfv(c.format), c.kind));
        // The name's extension is deliberately wrong: loading goes by content.
        const std::string name = path("image" + std::to_string(n++) + ".dat");
        filer_->Save(in, c.kind, name);
        Tarvo::IZtImageBuffer* out = empty_buffer();
        // Load takes no kind: the reader is chosen from the file's content.
        filer_->Load(out, name);
        Tarvo::IZtImage* got = out->GetIZtImage();
        EXPECT_EQ(static_cast<uint32_t>(got->GetImagePixelFormat()), c.format);
        EXPECT_EQ(got->GetImageWidth(), 10u);
        EXPECT_EQ(got->GetImageHeight(), 6u);
        EXPECT_EQ(got->GetImageLinePitch(), in->GetImageLinePitch());
        EXPECT_EQ(bytes_of(got), bytes_of(in));
    }
}

// Ten formats across the six kinds: a save either succeeds or is refused with an
// InvalidArgumentException naming the format as unsupported, and IsSaveSupported must give the
// same answer. Every save reuses s.out, overwriting it.
TEST_F(IpFilerStill, SupportAnswersMatchWhatSaveDoes) {
    const uint32_t formats[] = {kMono8, kMono10p, kMono16,    kRGB8,       kBGR8,
                                kRGBa8, kRGB16,   kBayerGR12, kRGB8Planar, kYCbCr422_8};
    for (int k = 0; k < 6; ++k) {
        const auto kind = static_cast<EZtStillImageFileFormat_t>(k);
        for (uint32_t f : formats) {
            Tarvo::IZtImage* in = image(f)->GetIZtImage();
            bool saved = true;
            try {
                filer_->Save(in, kind, path("s.out"));
            } catch (const GenICam::InvalidArgumentException& e) {
                saved = false;
                EXPECT_NE(description(e).find("not supported by"), std::string::npos) << description(e);
            }
            EXPECT_EQ(filer_->IsSaveSupported(pfv(f), kind), saved) << f << " kind " << k;
        }
    }
    EXPECT_FALSE(filer_->IsSaveSupported(pfv(kUnknown), EZtStillImageFileFormat_t::TarvoRaw));
    EXPECT_FALSE(filer_->IsLoadSupported(pfv(kMono8), EZtStillImageFileFormat_t::CSV));
    // JPEG loads colour as RGB8, so BGR8 is reported as not loadable.
    EXPECT_TRUE(filer_->IsLoadSupported(pfv(kRGB8), EZtStillImageFileFormat_t::JPEG));
    EXPECT_FALSE(filer_->IsLoadSupported(pfv(kBGR8), EZtStillImageFileFormat_t::JPEG));
}

// Messages quote the method, the value received and the allowed range, for example 6 against [0,
// 5]. Each case must throw some GenericException, and a call that returns is a failure.
TEST_F(IpFilerStill, RefusalsNameTheValueReceived) {
    Tarvo::IZtImage* in = image(kMono8)->GetIZtImage();
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"file format 6", [&] { filer_->Save(in, static_cast<EZtStillImageFileFormat_t>(6), path("a")); },
         "IZtStillImageFiler::Save: 6 out of range [0, 5]"},
        {"file format -1", [&] { filer_->IsSaveSupported(pfv(kMono8), static_cast<EZtStillImageFileFormat_t>(-1)); },
         "IZtStillImageFiler::IsSaveSupported: -1 out of range [0, 5]"},
        {"null image", [&] { filer_->Save(nullptr, EZtStillImageFileFormat_t::PNG, path("a")); }, "image is null"},
        {"empty name", [&] { filer_->Save(in, EZtStillImageFileFormat_t::PNG, ""); }, "file name is empty"},
        // Why: "a.png\0.txt" must not quietly become "a.png".
        {"NUL in name",
         [&] {
             // A std::string built with an explicit length keeps the NUL and the four bytes after
             // it. gcstring is likewise built from data and size, so the NUL reaches Save.
             const std::string name = path("a.png") + std::string("\0.txt", 5);
             filer_->Save(in, EZtStillImageFileFormat_t::PNG, GenICam::gcstring(name.data(), name.size()));
         },
         "file name contains a NUL byte"},
        {"NUL in load name", [&] { filer_->Load(empty_buffer(), GenICam::gcstring("a\0b", 3)); }, "NUL byte"},
        {"quality 0", [&] { filer_->SetQuality(0); }, "IZtStillImageFiler::SetQuality: 0 out of range [1, 100]"},
        {"quality 101", [&] { filer_->SetQuality(101); }, "101 out of range [1, 100]"},
        {"level 10", [&] { filer_->SetCompressionLevel(10); }, "10 out of range [-1, 9]"},
        {"level -2", [&] { filer_->SetCompressionLevel(-2); }, "-2 out of range [-1, 9]"},
        {"missing file", [&] { filer_->Load(empty_buffer(), path("missing.png")); }, "missing.png"},
        {"unknown content",
         [&] {
             // Content beginning with GIF89a matches none of the readers, whatever the name.
             std::ofstream(path("x.gif")) << "GIF89a....";
             filer_->Load(empty_buffer(), path("x.gif"));
         },
         "unknown file format"},
        {"null destination", [&] { filer_->Load(nullptr, path("x.gif")); }, "destination is null"},
        // Why: a FIFO blocked the load for ever and /dev/zero was read up to the size limit.
        {"device", [&] { filer_->Load(empty_buffer(), "/dev/zero"); }, "is not a regular file"},
        {"fifo",
         [&] {
             ::mkfifo(path("pipe").c_str(), 0600);
             // Nothing writes to this FIFO, so the load can return only by refusing the path for
             // its type.
             filer_->Load(empty_buffer(), path("pipe"));
         },
         "is not a regular file"},
        {"directory", [&] { filer_->Load(empty_buffer(), dir_.string()); }, "is not a regular file"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const GenICam::GenericException& e) {
            EXPECT_NE(description(e).find(c.message), std::string::npos) << c.name << ": " << description(e);
        }
    }
    // The refused setters changed nothing: quality and compression level still hold 90 and 6.
    EXPECT_EQ(filer_->GetQuality(), 90u);
    EXPECT_EQ(filer_->GetCompressionLevel(), 6);
}

// fail_next_file_write arms a failure with ENOSPC. Save must report it as a RuntimeException and
// leave keep.png with its old content.
TEST_F(IpFilerStill, FailedSaveLeavesTheExistingFileIntact) {
    // Why: a save that fails half-way must never destroy the picture that was there before.
    const std::string target = path("keep.png");
    std::ofstream(target) << "precious";
    Tarvo::IZtImage* in = image(kRGB8, 64, 32)->GetIZtImage();
    pelkora_sdk::fail_next_file_write(ENOSPC);
    EXPECT_THROW(filer_->Save(in, EZtStillImageFileFormat_t::PNG, target), GenICam::RuntimeException);
    EXPECT_EQ(slurp(target), "precious");
    // Refused before any write: unsupported format.
    EXPECT_THROW(filer_->Save(image(kBayerGR12)->GetIZtImage(), EZtStillImageFileFormat_t::JPEG, target),
                 GenICam::InvalidArgumentException);
    EXPECT_EQ(slurp(target), "precious");
    // Only keep.png remains, so neither failure left a temporary file in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "temporary file left";
    // With no failure armed, the same save now replaces the content.
    filer_->Save(in, EZtStillImageFileFormat_t::PNG, target);
    EXPECT_NE(slurp(target), "precious");
}

TEST_F(IpFilerStill, FailedLoadLeavesTheDestinationAsItWas) {
    // A 4 x 2 Mono8 destination whose bytes are recorded before the load.
    Tarvo::IZtImageBuffer* dst = image(kMono8, 4, 2);
    const std::vector<uint8_t> before = bytes_of(dst->GetIZtImage());
    std::vector<uint8_t> truncated;
    filer_->Save(image(kRGB8, 16, 16)->GetIZtImage(), EZtStillImageFileFormat_t::TarvoRaw, path("t.raw"));
    std::string content = slurp(path("t.raw"));
    // The raw file is rewritten one byte short, so its data no longer match the length the header
    // gives.
    std::ofstream(path("t.raw"), std::ios::binary | std::ios::trunc).write(content.data(), content.size() - 1);
    // The truncated file is refused as an invalid argument, and dst must keep its Mono8 format and
    // earlier bytes.
    EXPECT_THROW(filer_->Load(dst, path("t.raw")), GenICam::InvalidArgumentException);
    EXPECT_EQ(static_cast<uint32_t>(dst->GetIZtImage()->GetImagePixelFormat()), kMono8);
    EXPECT_EQ(bytes_of(dst->GetIZtImage()), before);
}

// The node map and the typed getters and setters share the same values: each side sees the other's
// changes, and a value the node map refuses leaves the setting at 55.
TEST_F(IpFilerStill, NodeMapAndCopySettingsShareTheTypedSettings) {
    GenApi::INodeMap* map = dynamic_cast<Tarvo::IZtFiler*>(filer_)->GetINodeMap();
    ASSERT_NE(map, nullptr);
    auto* quality = dynamic_cast<GenApi::IInteger*>(map->GetNode("Quality"));
    auto* level = dynamic_cast<GenApi::IInteger*>(map->GetNode("CompressionLevel"));
    ASSERT_TRUE(quality && level);
    quality->SetValue(55);
    EXPECT_EQ(filer_->GetQuality(), 55u);
    filer_->SetCompressionLevel(-1);
    EXPECT_EQ(level->GetValue(), -1);
    EXPECT_THROW(quality->SetValue(0), GenICam::GenericException);
    EXPECT_EQ(filer_->GetQuality(), 55u);

    // CopySettings copies quality and compression level from another filer and refuses null. Both
    // filers return the same info object, and RegisterCallback refuses null with a logical error.
    auto* other = dynamic_cast<Tarvo::IZtStillImageFiler*>(Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::StillImage));
    other->CopySettings(dynamic_cast<Tarvo::IZtFiler*>(filer_));
    EXPECT_EQ(other->GetQuality(), 55u);
    EXPECT_EQ(other->GetCompressionLevel(), -1);
    EXPECT_THROW(other->CopySettings(nullptr), GenICam::InvalidArgumentException);
    const Tarvo::IZtFilerInfo* info = other->GetIZtFilerInfo();
    EXPECT_EQ(info->GetFilerType(), Tarvo::EZtFilerType_t::StillImage);
    EXPECT_EQ(std::string(info->GetFilerName().c_str()), "StillImageFiler");
    EXPECT_EQ(info, filer_->GetIZtFilerInfo());
    EXPECT_THROW(other->RegisterCallback(nullptr), GenICam::LogicalErrorException);
    // other is not released by TearDown, so it is released here.
    dynamic_cast<Tarvo::IZtFilerReleasable*>(other)->Release();
}

// Filer kinds lie in [0, 1]; each value outside must be refused with its own number in the
// message.
TEST_F(IpFilerStill, FactoryRefusesKindsOutsideTheEnumeration) {
    for (int32_t v : {2, -1, 100}) {
        try {
            Tarvo::CreateIZtFiler(static_cast<Tarvo::EZtFilerType_t>(v));
            ADD_FAILURE() << v;
        } catch (const GenICam::InvalidArgumentException& e) {
            EXPECT_NE(description(e).find(std::to_string(v) + " out of range [0, 1]"), std::string::npos)
                << description(e);
        }
    }
}

TEST_F(IpFilerStill, TestControlsReachTheFilers) {
    using namespace Tarvo::testing;
    // ReturnNextNull makes the next CreateIZtFiler call return null.
    ReturnNextNull("CreateIZtFiler");
    EXPECT_EQ(Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::StillImage), nullptr);
    // The other kind, so that a binding's cast to the requested interface fails.
    ReturnNextOtherKind("CreateIZtFiler");
    Tarvo::IZtFilerReleasable* other = Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::StillImage);
    EXPECT_EQ(dynamic_cast<Tarvo::IZtStillImageFiler*>(other), nullptr);
    EXPECT_NE(dynamic_cast<Tarvo::IZtVideoFiler*>(other), nullptr);
    other->Release();
    // The armed failure replaces the next Save: its description comes through unchanged and no
    // file is created.
    FailNextWithGenICam("IZtStillImageFiler::Save", "disk on fire");
    try {
        filer_->Save(image(kMono8)->GetIZtImage(), EZtStillImageFileFormat_t::PNG, path("a.png"));
        ADD_FAILURE() << "armed failure did not fire";
    } catch (const GenICam::GenericException& e) {
        EXPECT_EQ(description(e), "disk on fire");
    }
    EXPECT_FALSE(fs::exists(path("a.png")));
    // ReturnNextRaw hands back 7, outside the enumeration, for one call; the next call gives the
    // real kind again.
    ReturnNextRaw("IZtFilerInfo::GetFilerType", 7);
    EXPECT_EQ(static_cast<int32_t>(filer_->GetIZtFilerInfo()->GetFilerType()), 7);
    EXPECT_EQ(filer_->GetIZtFilerInfo()->GetFilerType(), Tarvo::EZtFilerType_t::StillImage);
    // Text that is not valid UTF-8 comes back byte for byte.
    ReturnNextText("IZtFilerInfo::GetFilerName", std::string("bad\xff", 4));
    EXPECT_EQ(filer_->GetIZtFilerInfo()->GetFilerName().str(), std::string("bad\xff", 4));
    ReturnNextNull("IZtFiler::GetINodeMap");
    EXPECT_EQ(dynamic_cast<Tarvo::IZtFiler*>(filer_)->GetINodeMap(), nullptr);
    // The release counter must rise by exactly one; filer_ is cleared so TearDown does not release
    // it again.
    const auto before = GetCounters().release;
    dynamic_cast<Tarvo::IZtFilerReleasable*>(filer_)->Release();
    filer_ = nullptr;
    EXPECT_EQ(GetCounters().release, before + 1);
}

namespace {

// Reads each file with the named reader and prints the pixels as hex, C order, samples little-endian.
constexpr const char* kReaderScript = R"(
import sys, numpy as np
for reader, path in zip(sys.argv[1::2], sys.argv[2::2]):
    if reader == 'pillow':
        from PIL import Image
        im = Image.open(path); im.load()
        a = np.array(im.convert('L') if im.mode == 'P' else im)
    elif reader == 'tifffile':
        import tifffile; a = tifffile.imread(path)
    elif reader == 'opencv':
        import cv2; a = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    else:
        a = np.loadtxt(path, delimiter=',', dtype=np.uint16, ndmin=2)
    print(np.ascontiguousarray(a).astype(a.dtype.newbyteorder('<')).tobytes().hex())
)";

}  // namespace

// Files written by the filer are read by Pillow, tifffile, OpenCV or numpy in one Python run. The
// hex each reader prints must equal the hex built here from the source buffer, in that reader's
// channel order.
TEST_F(IpFilerStill, IndependentReadersSeeTheSamePixels) {
    const std::string python = ip_filer_test::independent_python();
    // Skipped rather than failed when no Python with those packages is found.
    if (python.empty()) GTEST_SKIP() << "no .venv with Pillow, tifffile and OpenCV";
    // (format, kind, reader, channel order the reader gives, in the written pixel; wide samples; JPEG)
    struct Case {
        uint32_t format;
        EZtStillImageFileFormat_t kind;
        const char* reader;
        std::vector<int> order;
        bool wide;
        bool lossy;
    };
    using K = EZtStillImageFileFormat_t;
    const Case cases[] = {
        {kMono8, K::PNG, "pillow", {0}, false, false},
        {kMono16, K::PNG, "pillow", {0}, true, false},
        {kBGR8, K::PNG, "pillow", {2, 1, 0}, false, false},
        {kRGBa8, K::PNG, "pillow", {0, 1, 2, 3}, false, false},
        {kRGB16, K::PNG, "opencv", {2, 1, 0}, true, false},
        {kMono8, K::Bitmap, "pillow", {0}, false, false},
        {kRGB8, K::Bitmap, "pillow", {0, 1, 2}, false, false},
        {kBGRa8, K::Bitmap, "pillow", {2, 1, 0, 3}, false, false},
        {kMono16, K::TIFF, "tifffile", {0}, true, false},
        {kRGB16, K::TIFF, "tifffile", {0, 1, 2}, true, false},
        {kBGR8, K::TIFF, "tifffile", {2, 1, 0}, false, false},
        {kRGBa8, K::TIFF, "tifffile", {0, 1, 2, 3}, false, false},
        {kRGB8, K::JPEG, "pillow", {0, 1, 2}, false, true},
        {kMono8, K::JPEG, "pillow", {0}, false, true},
        {kMono8, K::CSV, "numpy", {0}, true, false},
        {kMono16, K::CSV, "numpy", {0}, true, false},
    };
    std::string args;
    std::vector<std::string> want;
    int n = 0;
    for (const Case& c : cases) {
        Tarvo::IZtImage* in = image(c.format, 12, 5)->GetIZtImage();
        // The gradient 40 + 4y + i stays below 256 for 5 lines of at most 36 bytes (largest 40 +
        // 16 + 35 = 91), so no value wraps.
        if (c.lossy) {  // a smooth picture, as JPEG is made for
            auto* p = static_cast<uint8_t*>(in->GetImageBuffer());
            for (size_t y = 0; y < 5; ++y)
                for (size_t i = 0; i < in->GetImageLinePitch(); ++i)
                    p[y * in->GetImageLinePitch() + i] = uint8_t(40 + 4 * y + i);
        }
        const std::string file = path("f" + std::to_string(n++));
        filer_->Save(in, c.kind, file);
        // Arguments alternate reader and path, each path single-quoted within the command.
        args += std::string(" ") + c.reader + " '" + file + "'";
        const unsigned comps = pelkora_sdk::pixel::find_format(c.format)->components;
        const unsigned bytes = pelkora_sdk::pixel::find_format(c.format)->component_bits / 8;
        const bool csv8 = c.kind == K::CSV && bytes == 1;  // CSV numbers come back as uint16
        std::string hex;
        const auto* px = static_cast<const uint8_t*>(in->GetImageBuffer());
        char b[3];
        // Expected bytes walk the pixels in C order, channels in the reader's order and sample
        // bytes as stored, matching the script's little-endian output.
        for (size_t y = 0; y < 5; ++y)
            for (size_t x = 0; x < 12; ++x)
                for (int ch : c.order)
                    for (unsigned k = 0; k < (csv8 ? 2 : bytes); ++k) {
                        // For 8-bit CSV each sample is followed by a zero byte, the high byte of
                        // numpy's little-endian uint16.
                        const uint8_t v =
                            csv8 && k == 1 ? 0 : px[y * in->GetImageLinePitch() + (x * comps + ch) * bytes + k];
                        std::snprintf(b, sizeof b, "%02x", v);
                        hex += b;
                    }
        want.push_back(hex);
    }
    const std::string out = ip_filer_test::run(ip_filer_test::python_command(python, kReaderScript, args));
    std::vector<std::string> got;
    // Splits the output on newlines; a final newline ends the loop without adding an empty entry.
    for (size_t pos = 0, end; pos < out.size(); pos = end + 1) {
        end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        got.push_back(out.substr(pos, end - pos));
    }
    // One line per file, in the order the arguments were given.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // Lossless cases must match exactly. JPEG cases compare byte by byte (two hex digits each)
        // and need a mean squared error below 4, an RMS error under 2 levels.
        if (!cases[i].lossy) {
            EXPECT_EQ(got[i], want[i]) << "case " << i;
            continue;
        }
        ASSERT_EQ(got[i].size(), want[i].size()) << "case " << i;
        double se = 0;
        for (size_t k = 0; k < want[i].size(); k += 2) {
            const double d = std::stoi(got[i].substr(k, 2), nullptr, 16) - std::stoi(want[i].substr(k, 2), nullptr, 16);
            se += d * d;
        }
        const double mse = se / double(want[i].size() / 2);
        EXPECT_LT(mse, 4.0) << "case " << i << ": JPEG decoded too far from the picture";
    }
}
