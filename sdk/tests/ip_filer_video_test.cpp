// ip_filer_video_test.cpp — the AVI writer's layout walked by a small RIFF reader, the video filer's
// recording rules and events, failures that stop it cleanly, and (when ffprobe is installed) an
// independent reader's view of the files.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GenApi/GenApi.h"
#include "Tarvo/IZtFiler.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"
#include "common/faults.h"
#include "common/file_io.h"
#include "image/image.h"
#include "ip/files/avi_writer.h"
#include "ip_filer_test_util.h"

namespace fs = std::filesystem;
namespace avi = pelkora_sdk::ip::avi;
using ip_filer_test::run;
using Tarvo::EZtCallbackType;

namespace {

constexpr uint32_t kMono8 = 0x01080001, kMono16 = 0x01100007, kRGB8 = 0x02180014, kBGR8 = 0x02180015,
                   kBGRa8 = 0x02200017;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

// A RIFF chunk tree: lists and RIFFs have children, other chunks data.
struct Chunk {
    std::string id, type;  // type: the list type of RIFF and LIST
    uint64_t offset = 0;   // of the chunk header
    uint32_t size = 0;
    std::vector<Chunk> children;
    const Chunk* find(const std::string& what) const {  // a child by id, or a list by type
        for (const Chunk& c : children)
            if (c.id == what || c.type == what) return &c;
        return nullptr;
    }
    size_t count(const std::string& what) const {
        size_t n = 0;
        for (const Chunk& c : children) n += c.id == what;
        return n;
    }
};

std::vector<Chunk> walk(const std::vector<uint8_t>& b, uint64_t from, uint64_t to) {
    std::vector<Chunk> out;
    uint64_t pos = from;
    while (pos + 8 <= to) {
        Chunk c;
        c.id.assign(reinterpret_cast<const char*>(&b[pos]), 4);
        c.size = le32(&b[pos + 4]);
        c.offset = pos;
        EXPECT_LE(pos + 8 + c.size, to) << "chunk " << c.id << " at " << pos << " runs past its parent";
        if (pos + 8 + c.size > to) break;
        if (c.id == "RIFF" || c.id == "LIST") {
            c.type.assign(reinterpret_cast<const char*>(&b[pos + 8]), 4);
            c.children = walk(b, pos + 12, pos + 8 + c.size);
        }
        out.push_back(c);
        pos += 8 + c.size + (c.size & 1);
    }
    EXPECT_EQ(pos, to) << "trailing bytes";
    return out;
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Memory as a disk of `room` bytes: a write beyond it stores what fits and fails, as on a full disk, and
// space beyond it cannot be set aside.
class MemorySink final : public avi::Sink {
public:
    std::vector<uint8_t> b;
    size_t room = SIZE_MAX;
    void Write(const void* d, size_t n) override {
        const size_t fit = std::min(n, room - std::min(room, b.size()));
        b.insert(b.end(), (const uint8_t*)d, (const uint8_t*)d + fit);
        if (fit < n) throw std::runtime_error("disk full");
    }
    void WriteAt(uint64_t at, const void* d, size_t n) override { std::memcpy(&b[at], d, n); }
    uint64_t Size() const override { return b.size(); }
    void Reserve(uint64_t end) override {
        if (end > room) throw std::runtime_error("disk full");
    }
    void Rewind(uint64_t size) noexcept override { b.resize(std::min<size_t>(size, b.size())); }
};

// What a walk of a whole file found.
struct Layout {
    std::vector<Chunk> riffs;
    uint32_t avih_frames = 0, strh_length = 0, dmlh_frames = 0, indx_entries = 0;
    uint32_t rate = 0, scale = 0;
    size_t idx1_entries = 0, chunks_total = 0;
};

// Checks every index against the chunks it points at, and returns the counts.
Layout check_layout(const std::vector<uint8_t>& b, const std::string& chunk_id) {
    Layout l;
    l.riffs = walk(b, 0, b.size());
    EXPECT_FALSE(l.riffs.empty());
    if (l.riffs.empty()) return l;
    const Chunk& first = l.riffs[0];
    EXPECT_EQ(first.type, "AVI ");
    const Chunk* hdrl = first.find("hdrl");
    const Chunk* movi = first.find("movi");
    EXPECT_TRUE(hdrl && movi);
    if (!hdrl || !movi) return l;
    l.avih_frames = le32(&b[hdrl->find("avih")->offset + 8 + 16]);
    const Chunk* strl = hdrl->find("strl");
    const Chunk* strh = strl->find("strh");
    l.scale = le32(&b[strh->offset + 8 + 20]);
    l.rate = le32(&b[strh->offset + 8 + 24]);
    l.strh_length = le32(&b[strh->offset + 8 + 32]);
    for (const Chunk& r : l.riffs) {
        const Chunk* m = r.find("movi");
        EXPECT_TRUE(m);
        if (m) l.chunks_total += m->count(chunk_id);
    }
    if (const Chunk* idx1 = first.find("idx1")) {
        l.idx1_entries = idx1->size / 16;
        for (size_t i = 0; i < l.idx1_entries; ++i) {
            const uint8_t* e = &b[idx1->offset + 8 + 16 * i];
            const uint64_t at = movi->offset + 8 + le32(e + 8);  // relative to the 'movi' fourcc
            EXPECT_EQ(std::string((const char*)&b[at], 4), chunk_id) << "idx1 entry " << i;
            EXPECT_EQ(le32(&b[at + 4]), le32(e + 12)) << "idx1 entry " << i;
        }
    }
    if (const Chunk* indx = strl->find("indx")) {
        const uint8_t* h = &b[indx->offset + 8];
        l.indx_entries = le32(h + 4);
        EXPECT_EQ(l.indx_entries, l.riffs.size()) << "one standard index per RIFF";
        for (uint32_t i = 0; i < l.indx_entries; ++i) {
            const uint8_t* e = h + 24 + 16 * i;
            const uint64_t ix = le64(e);
            EXPECT_EQ(std::string((const char*)&b[ix], 4), "ix00");
            const uint32_t n = le32(&b[ix + 12]);
            EXPECT_EQ(le32(e + 12), n);
            const uint64_t base = le64(&b[ix + 20]);
            for (uint32_t k = 0; k < n; ++k) {
                const uint64_t data = base + le32(&b[ix + 32 + 8 * k]);
                EXPECT_EQ(std::string((const char*)&b[data - 8], 4), chunk_id);
                EXPECT_EQ(le32(&b[data - 4]), le32(&b[ix + 36 + 8 * k]) & 0x7FFFFFFFu);
            }
        }
        const Chunk* odml = hdrl->find("odml");
        EXPECT_TRUE(odml);
        if (odml) l.dmlh_frames = le32(&b[odml->find("dmlh")->offset + 8]);
    }
    for (size_t i = 1; i < l.riffs.size(); ++i) EXPECT_EQ(l.riffs[i].type, "AVIX");
    return l;
}

}  // namespace

TEST(IpFilerAvi, LayoutOfBothVersionsIndexesEveryFrame) {
    struct Case {
        const char* name;
        bool opendml, mjpeg;
        uint64_t riff_limit;
        uint32_t frames;
        size_t riffs;
    };
    // 40 x 30 at 24 bits: 3600-byte frames, so a 64 KiB RIFF holds 17 of them.
    const Case cases[] = {
        {"AVI 1.0", false, false, 1 << 30, 12, 1},
        {"AVI 1.0 Motion JPEG chunks", false, true, 1 << 30, 5, 1},
        {"AVI 2.0 in one RIFF", true, false, 1 << 30, 12, 1},
        {"AVI 2.0 beyond the RIFF limit", true, false, 64 << 10, 40, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySink sink;
        avi::StreamFormat f;
        f.width = 40;
        f.height = 30;
        f.mjpeg = c.mjpeg;
        f.opendml = c.opendml;
        f.riff_limit = c.riff_limit;
        f.fps = 29.97;
        avi::Writer w(sink, f);
        std::vector<uint8_t> frame(avi::dib_frame_size(40, 30, 24) - (c.mjpeg ? 1 : 0), 7);  // odd: padded
        for (uint32_t i = 0; i < c.frames; ++i) {
            ASSERT_TRUE(w.Fits(frame.size()));
            w.AddFrame(frame.data(), frame.size());
        }
        w.Finish();
        const Layout l = check_layout(sink.b, c.mjpeg ? "00dc" : "00db");
        EXPECT_EQ(l.riffs.size(), c.riffs);
        EXPECT_EQ(l.chunks_total, c.frames);
        EXPECT_EQ(l.strh_length, c.frames);
        EXPECT_EQ(l.rate, 2997u);
        EXPECT_EQ(l.scale, 100u);
        for (const Chunk& r : l.riffs) EXPECT_LE(r.size, c.riff_limit);
        const Chunk* movi = l.riffs[0].find("movi");
        EXPECT_EQ(l.idx1_entries, movi->count(c.mjpeg ? "00dc" : "00db")) << "idx1 covers the first RIFF";
        EXPECT_EQ(l.avih_frames, l.idx1_entries);
        if (c.opendml) {
            EXPECT_EQ(l.dmlh_frames, c.frames);
        }
    }
}

TEST(IpFilerAvi, LimitsAreKeptOrTheFrameRefused) {
    MemorySink sink;
    avi::StreamFormat f;
    f.width = 40;
    f.height = 30;
    f.max_file_size = 64 << 10;
    avi::Writer w(sink, f);
    std::vector<uint8_t> frame(3600, 1);
    uint32_t n = 0;
    while (w.Fits(frame.size())) {
        w.AddFrame(frame.data(), frame.size());
        ++n;
    }
    EXPECT_THROW(w.AddFrame(frame.data(), frame.size()), avi::AviError);
    w.Finish();
    EXPECT_LE(sink.b.size(), f.max_file_size);
    EXPECT_GT(sink.b.size() + 3600 + 8 + 16, f.max_file_size) << "the file was not filled";
    EXPECT_EQ(check_layout(sink.b, "00db").chunks_total, n);
}

// Why: the rate stopped at the first convergent that gave the double back, though a semiconvergent before it,
// with smaller terms, could: e was written 325368125/119696244.
TEST(IpFilerAvi, RateIsTheSimplestFractionThatGivesTheDoubleBack) {
    const auto gives_back = [](uint64_t rate, uint64_t scale, double fps) {
        return static_cast<double>(rate) / static_cast<double>(scale) == fps;
    };
    struct Case {
        double fps;
        uint32_t rate, scale;
    };
    const Case table[] = {
        {2.718281828459045, 268876667, 98914198},  // e
        {29.97, 2997, 100},
        {30000.0 / 1001, 30000, 1001},
        {1.0 / 60, 1, 60},
        {1000, 1000, 1},
    };
    for (const Case& c : table) {
        uint32_t rate = 0, scale = 0;
        avi::rate_of(c.fps, rate, scale);
        EXPECT_EQ(rate, c.rate) << c.fps;
        EXPECT_EQ(scale, c.scale) << c.fps;
    }
    // rate / scale has two neighbours a/b < rate/scale < c/d with rate = a + c and scale = b + d, and every
    // fraction between them has a scale of at least b + d, rate / scale the only one with that scale. The
    // fractions that give the double back lie in one interval around it: when neither neighbour does, no
    // fraction with smaller terms does.
    std::mt19937_64 random(42);
    constexpr uint64_t kMax = 0x7FFFFFFFu;
    std::uniform_int_distribution<uint64_t> term(1, kMax);
    std::uniform_real_distribution<double> exponent(std::log(1e-9), std::log(1000.0));
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        const bool exact = i % 2 == 0;  // a quotient of 31-bit terms, or any double
        uint64_t p = term(random), q = term(random);
        const double fps = exact ? static_cast<double>(p) / static_cast<double>(q) : std::exp(exponent(random));
        if (!(fps <= 1000)) continue;
        uint32_t rate = 0, scale = 0;
        avi::rate_of(fps, rate, scale);
        SCOPED_TRACE(testing::Message() << std::hexfloat << fps << " written " << rate << "/" << scale);
        if (!gives_back(rate, scale, fps)) {
            ASSERT_FALSE(exact) << "a fraction that fits gives it back";
            continue;
        }
        // b: the inverse of rate modulo scale, in 1 .. scale, so that rate * b - a * scale = 1.
        int64_t r0 = scale, r1 = rate % scale, t0 = 0, t1 = 1;
        while (r1 != 0) {
            const int64_t quotient = r0 / r1, r = r0 - quotient * r1, t = t0 - quotient * t1;
            r0 = r1;
            r1 = r;
            t0 = t1;
            t1 = t;
        }
        ASSERT_EQ(r0, 1) << "not in lowest terms";
        const uint64_t b = static_cast<uint64_t>((t0 % int64_t{scale} + scale - 1) % scale + 1);
        const uint64_t a = (uint64_t{rate} * b - 1) / scale;
        ASSERT_FALSE(gives_back(a, b, fps)) << a << "/" << b << " is simpler";
        if (b < scale) {
            ASSERT_FALSE(gives_back(rate - a, scale - b, fps)) << rate - a << "/" << scale - b << " is simpler";
        }
        ++checked;
    }
    EXPECT_GT(checked, 10000);
}

// Why: a write that failed for space left the writer half-way through a frame, with no room for the index.
TEST(IpFilerAvi, AFullDiskTakesTheFrameBackAndStillFinishes) {
    struct Case {
        const char* name;
        bool opendml;
        uint64_t riff_limit;
    };
    const Case cases[] = {
        {"AVI 1.0", false, 1 << 30},
        {"AVI 2.0 in one RIFF", true, 1 << 30},
        {"AVI 2.0 across RIFFs", true, 64 << 10},
    };
    for (const Case& c : cases) {
        // Every room from a frame's last byte to the index's: the failure falls in each part of the writes.
        for (size_t room = 150000; room < 150000 + 3700; room += 97) {
            SCOPED_TRACE(std::string(c.name) + ", room " + std::to_string(room));
            MemorySink sink;
            sink.room = room;
            avi::StreamFormat f;
            f.width = 40;
            f.height = 30;
            f.opendml = c.opendml;
            f.riff_limit = c.riff_limit;
            avi::Writer w(sink, f);
            std::vector<uint8_t> frame(3600, 5);
            uint32_t n = 0;
            try {
                for (;; ++n) w.AddFrame(frame.data(), frame.size());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disk full");
            }
            EXPECT_EQ(w.FrameCount(), n);
            ASSERT_NO_THROW(w.Finish());
            EXPECT_LE(sink.b.size(), room);
            const Layout l = check_layout(sink.b, "00db");
            EXPECT_EQ(l.chunks_total, n);
            EXPECT_EQ(l.strh_length, n);
            if (c.opendml) {
                EXPECT_EQ(l.dmlh_frames, n);
            }
        }
    }
}

namespace {

// Records the filer's events; the registration ends by Destroy.
struct Recorder final : Tarvo::IZtCallback {
    std::vector<std::string> seen;  // "Open a.avi", "Close a.avi", "Error <description>"
    std::function<void(Tarvo::IZtCallbackParamBase*)> also;
    int destroyed = 0;
    void Invoke(Tarvo::IZtCallbackParamBase* p) override {
        switch (p->GetCallbackType()) {
            case EZtCallbackType::TarvoIPVideoFilerOpen:
                seen.push_back("Open " +
                               fs::path(dynamic_cast<Tarvo::IZtCallbackParamTarvoIPVideoFilerOpen*>(p)->GetFileName())
                                   .filename()
                                   .string());
                break;
            case EZtCallbackType::TarvoIPVideoFilerClose:
                seen.push_back("Close " +
                               fs::path(dynamic_cast<Tarvo::IZtCallbackParamTarvoIPVideoFilerClose*>(p)->GetFileName())
                                   .filename()
                                   .string());
                break;
            case EZtCallbackType::TarvoIPVideoFilerError:
                seen.push_back(
                    std::string("Error ") +
                    dynamic_cast<Tarvo::IZtCallbackParamTarvoIPVideoFilerError*>(p)->GetException().GetDescription());
                break;
            default: seen.push_back("unexpected");
        }
        if (also) also(p);
    }
    void Destroy() override { ++destroyed; }
};

class IpFilerVideo : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs of other checkouts on this machine out of each other's folders.
        dir_ = fs::temp_directory_path() / ("pelkora_video_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        vf_ = dynamic_cast<Tarvo::IZtVideoFiler*>(Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::Video));
        ASSERT_NE(vf_, nullptr);
    }
    void TearDown() override {
        r.also = nullptr;
        if (vf_) release();
        for (auto* b : buffers_) b->Release();
        pelkora_sdk::fail_next_file_write(0);
        fs::remove_all(dir_);
    }
    void release() {
        dynamic_cast<Tarvo::IZtFilerReleasable*>(vf_)->Release();
        vf_ = nullptr;
    }
    std::string path(const std::string& n) const { return (dir_ / n).string(); }
    // A w × h image of format whose samples encode the frame number k, so frames are told apart.
    Tarvo::IZtImage* image(uint32_t format, size_t w, size_t h, int k) {
        auto* b = new pelkora_sdk::image::ImageBuffer();
        buffers_.push_back(b);
        b->CreateBuffer(w, h, static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(format),
                        Tarvo::EZtMemoryInitialization_t::FilledWith0);
        Tarvo::IZtImage* im = b->GetIZtImage();
        auto* p = static_cast<uint8_t*>(im->GetImageBuffer());
        for (size_t y = 0; y < h; ++y)
            for (size_t i = 0; i < im->GetImageLinePitch(); ++i)
                p[y * im->GetImageLinePitch() + i] = static_cast<uint8_t>(k * 40 + y * 3 + i);
        return im;
    }
    void name(const std::string& n) { vf_->RegisterFileName(path(n).c_str()); }
    // Releases the filer, whose finish must fail, and returns what it threw.
    std::string failed_release() {
        auto* filer = dynamic_cast<Tarvo::IZtFilerReleasable*>(std::exchange(vf_, nullptr));
        try {
            filer->Release();
        } catch (const GenICam::RuntimeException& e) {
            return e.GetDescription();
        }
        ADD_FAILURE() << "the failed finish was not reported";
        return "";
    }
    size_t entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

    Recorder r;  // outlives the filer: the registration ends when the filer is released
    fs::path dir_;
    Tarvo::IZtVideoFiler* vf_ = nullptr;
    std::vector<pelkora_sdk::image::ImageBuffer*> buffers_;
};

bool have_ffprobe() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

std::map<std::string, std::string> probe(const std::string& file) {
    std::map<std::string, std::string> m;
    const std::string text = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=codec_name,width,height,nb_read_frames,r_frame_rate -of default=nw=1 '" +
                                 file + "'");
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return m;
}

}  // namespace

TEST_F(IpFilerVideo, FilesAreReadByAnIndependentDecoder) {
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe not installed";
    struct Case {
        uint32_t format;
        Tarvo::EZtVideoFileFormat_t version;
        Tarvo::EZtVideoFileCompression_t c;
        const char* codec;
        const char* pix_fmt;
        size_t bytes_per_pixel;
    };
    using F = Tarvo::EZtVideoFileFormat_t;
    using C = Tarvo::EZtVideoFileCompression_t;
    const Case cases[] = {
        // The grey palette is decoded exactly to colour; ffmpeg's own grey conversion rounds.
        {kMono8, F::AVI1, C::Uncompressed, "rawvideo", "bgr24", 1},
        {kRGB8, F::AVI1, C::Uncompressed, "rawvideo", "rgb24", 3},
        {kBGR8, F::AVI2, C::Uncompressed, "rawvideo", "bgr24", 3},
        {kBGRa8, F::AVI1, C::Uncompressed, "rawvideo", "bgra", 4},
        {kRGB8, F::AVI2, C::MotionJPEG, "mjpeg", nullptr, 3},
        {kMono8, F::AVI1, C::MotionJPEG, "mjpeg", nullptr, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        vf_->Reset();
        vf_->SetVideoFileFormat(c.version);
        vf_->SetVideoFileCompression(c.c);
        vf_->SetFPS(25);
        const std::string file = path("clip" + std::to_string(n++) + ".avi");
        vf_->RegisterFileName(file.c_str());
        std::vector<Tarvo::IZtImage*> frames;
        for (int k = 0; k < 4; ++k) {
            frames.push_back(image(c.format, 32, 24, k));
            vf_->RegisterImage(frames.back(), k);
        }
        vf_->Reset();
        const auto p = probe(file);
        EXPECT_EQ(p.count("codec_name") ? p.at("codec_name") : "", c.codec);
        EXPECT_EQ(p.count("width") ? p.at("width") : "", "32");
        EXPECT_EQ(p.count("height") ? p.at("height") : "", "24");
        EXPECT_EQ(p.count("nb_read_frames") ? p.at("nb_read_frames") : "", "4");
        EXPECT_EQ(p.count("r_frame_rate") ? p.at("r_frame_rate") : "", "25/1");
        if (!c.pix_fmt) continue;
        // Decoded pixels equal the images, upright.
        const std::string raw = run("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt " + c.pix_fmt + " -");
        std::string want;
        for (Tarvo::IZtImage* im : frames) {
            const auto* px = static_cast<const uint8_t*>(im->GetImageBuffer());
            for (size_t y = 0; y < 24; ++y)
                for (size_t i = 0; i < 32 * c.bytes_per_pixel; ++i)
                    want.append(c.bytes_per_pixel == 1 ? 3 : 1, static_cast<char>(px[y * im->GetImageLinePitch() + i]));
        }
        EXPECT_TRUE(raw == want) << "decoded frames differ (" << raw.size() << " vs " << want.size() << " bytes)";
    }
}

TEST_F(IpFilerVideo, RolloverFollowsTheNamesWithOpenAndCloseEvents) {
    vf_->RegisterCallback(&r);
    vf_->SetMaximumFrameCountPerFile(2);
    for (const char* n : {"a.avi", "b.avi", "c.avi"}) name(n);
    EXPECT_FALSE(vf_->IsStopped());
    for (int k = 0; k < 5; ++k) vf_->RegisterImage(image(kMono8, 16, 8, k), k);
    EXPECT_EQ(r.seen,
              (std::vector<std::string>{"Open a.avi", "Close a.avi", "Open b.avi", "Close b.avi", "Open c.avi"}));
    EXPECT_FALSE(vf_->IsStopped());
    EXPECT_THROW(vf_->SetFPS(10), GenICam::LogicalErrorException) << "refused while a file is open";
    // Why: the last file must be finished on its own when the names run out.
    vf_->RegisterImage(image(kMono8, 16, 8, 5), 5);
    try {
        vf_->RegisterImage(image(kMono8, 16, 8, 6), 6);
        FAIL() << "no name left, yet accepted";
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "IZtVideoFiler::RegisterImage: no file name left");
    }
    EXPECT_EQ(r.seen.back(), "Close c.avi") << "a refused frame is no error";
    EXPECT_TRUE(vf_->IsStopped());
    EXPECT_EQ(entries(), 3u);
    for (const char* n : {"a.avi", "b.avi", "c.avi"})
        EXPECT_EQ(check_layout(read_all(path(n)), "00db").chunks_total, 2u) << n;
    // Why: the refusal stopped the filer until a Reset, which forgot every name; a name registered now
    // takes the refused frame, and the recording goes on.
    name("d.avi");
    EXPECT_FALSE(vf_->IsStopped());
    vf_->RegisterImage(image(kMono8, 16, 8, 6), 6);
    vf_->RegisterImage(image(kMono8, 16, 8, 7), 7);
    EXPECT_EQ(r.seen.back(), "Open d.avi");
    vf_->Reset();
    EXPECT_EQ(r.seen.back(), "Close d.avi");
    EXPECT_EQ(check_layout(read_all(path("d.avi")), "00db").chunks_total, 2u);
    EXPECT_TRUE(vf_->IsStopped());
    name("a2.avi");
    vf_->RegisterImage(image(kMono8, 16, 8, 0), 0);
    vf_->Reset();
    EXPECT_EQ(r.seen.back(), "Close a2.avi");
}

// Mono8 frames go to the encoder as its luminance plane, as stills do, bottom-up by a negative stride; each
// chunk must be the file the encoder's pixel entry point makes, edges off the 8 x 8 block and padded lines
// included.
TEST_F(IpFilerVideo, MotionJpegMonoFramesAreTheEncodersOwnFiles) {
    struct Case {
        size_t w, h;
        uint32_t quality;
        bool reverse_y;
    };
    const Case cases[] = {
        {17, 9, 90, false}, {17, 9, 90, true}, {64, 48, 75, true}, {333, 77, 50, false}, {1, 1, 95, true}};
    vf_->SetVideoFileCompression(Tarvo::EZtVideoFileCompression_t::MotionJPEG);
    tjhandle encoder = tjInitCompress();
    ASSERT_NE(encoder, nullptr);
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", quality " << c.quality << ", reverse Y "
                                        << c.reverse_y);
        vf_->SetQuality(c.quality);
        vf_->SetReverseY(c.reverse_y);
        const std::string file = "m" + std::to_string(k) + ".avi";
        name(file);
        Tarvo::IZtImage* im = image(kMono8, c.w, c.h, k++);
        vf_->RegisterImage(im, 0);
        vf_->Reset();
        const std::vector<uint8_t> b = read_all(path(file));
        const Layout l = check_layout(b, "00dc");
        const Chunk* movi = l.riffs.at(0).find("movi");
        ASSERT_TRUE(movi && movi->count("00dc") == 1);
        const Chunk& chunk =
            *std::find_if(movi->children.begin(), movi->children.end(), [](const Chunk& x) { return x.id == "00dc"; });
        unsigned char* want = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(encoder, static_cast<const unsigned char*>(im->GetImageBuffer()), int(c.w),
                              int(im->GetImageLinePitch()), int(c.h), TJPF_GRAY, &want, &size, TJSAMP_GRAY,
                              int(c.quality), TJFLAG_ACCURATEDCT | (c.reverse_y ? TJFLAG_BOTTOMUP : 0)),
                  0);
        const std::vector<uint8_t> theirs(want, want + size);
        tjFree(want);
        EXPECT_TRUE(std::vector<uint8_t>(b.begin() + chunk.offset + 8, b.begin() + chunk.offset + 8 + chunk.size) ==
                    theirs)
            << "the chunk differs from the encoder's file";
    }
    tjDestroy(encoder);
}

TEST_F(IpFilerVideo, GapsRepeatThePreviousFrameAndSizeLimitsRollOver) {
    vf_->SetVideoFileFormat(Tarvo::EZtVideoFileFormat_t::AVI2);
    GenApi::INodeMap* map = dynamic_cast<Tarvo::IZtFiler*>(vf_)->GetINodeMap();
    auto* riff = dynamic_cast<GenApi::IInteger*>(map->GetNode("RiffChunkSizeLimit"));
    auto* size = dynamic_cast<GenApi::IInteger*>(map->GetNode("MaximumFileSize"));
    ASSERT_TRUE(riff && size);
    riff->SetValue(64 << 10);
    size->SetValue(160 << 10);
    name("big.avi");
    name("next.avi");
    // 64 x 48 Mono8: 3072-byte frames; frames 0 and 3 give four chunks (two repeats).
    vf_->RegisterImage(image(kMono8, 64, 48, 0), 0);
    vf_->RegisterImage(image(kMono8, 64, 48, 3), 3);
    for (int k = 4; k < 60; ++k) vf_->RegisterImage(image(kMono8, 64, 48, k), k);
    vf_->Reset();
    const auto big = read_all(path("big.avi")), next = read_all(path("next.avi"));
    EXPECT_LE(big.size(), 160u << 10);
    const Layout a = check_layout(big, "00db"), b = check_layout(next, "00db");
    EXPECT_GE(a.riffs.size(), 2u) << "AVIX beyond the RIFF limit";
    EXPECT_EQ(a.chunks_total + b.chunks_total, 60u);  // 58 images and 2 repeats
    EXPECT_EQ(a.dmlh_frames, a.chunks_total);
    // The two repeats hold the bytes of frame 0.
    const Chunk* movi = a.riffs[0].find("movi");
    std::vector<std::string> firsts;
    for (const Chunk& c : movi->children)
        if (c.id == "00db" && firsts.size() < 4) firsts.emplace_back((const char*)&big[c.offset + 8], c.size);
    ASSERT_EQ(firsts.size(), 4u);
    EXPECT_EQ(firsts[0], firsts[1]);
    EXPECT_EQ(firsts[0], firsts[2]);
    EXPECT_NE(firsts[0], firsts[3]);
}

TEST_F(IpFilerVideo, RefusalsNameTheValueAndChangeNothing) {
    name("a.avi");
    vf_->RegisterImage(image(kMono8, 16, 8, 0), 10);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"same frame number", [&] { vf_->RegisterImage(image(kMono8, 16, 8, 1), 10); },
         "frame number 10 out of range [11, 1010]"},
        {"gap beyond 1000", [&] { vf_->RegisterImage(image(kMono8, 16, 8, 1), 1011); },
         "frame number 1011 out of range"},
        {"negative frame", [&] { vf_->RegisterImage(image(kMono8, 16, 8, 1), -1); }, "frame number -1"},
        {"format", [&] { vf_->RegisterImage(image(kMono16, 16, 8, 1), 11); }, "pixel format Mono16 not supported"},
        {"size change", [&] { vf_->RegisterImage(image(kMono8, 8, 8, 1), 11); }, "differs from the file's first frame"},
        {"null image", [&] { vf_->RegisterImage(nullptr, 11); }, "image is null"},
        {"WebM", [&] { vf_->SetVideoFileFormat(static_cast<Tarvo::EZtVideoFileFormat_t>(2)); },
         "2 out of range [0, 1]"},
        {"VP8", [&] { vf_->SetVideoFileCompression(static_cast<Tarvo::EZtVideoFileCompression_t>(2)); },
         "2 out of range [0, 1]"},
        {"fps 0", [&] { vf_->SetFPS(0); }, "0 out of range (0, "},
        {"quality 0", [&] { vf_->SetQuality(0); }, "0 out of range [1, 100]"},
        {"frames beyond 2^32", [&] { vf_->SetMaximumFrameCountPerFile(size_t{1} << 32); }, "4294967296 out of range"},
        {"reverse Y while open", [&] { vf_->SetReverseY(true); }, "refused while"},
        {"empty name", [&] { vf_->RegisterFileName(""); }, "file name is empty"},
        {"NUL in name", [&] { vf_->RegisterFileName(GenICam::gcstring("b\0.avi", 6)); }, "NUL byte"},
        {"name twice", [&] { name("a.avi"); }, "already registered"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const GenICam::GenericException& e) {
            EXPECT_NE(std::string(e.GetDescription()).find(c.message), std::string::npos)
                << c.name << ": " << e.GetDescription();
        }
    }
    vf_->RegisterImage(image(kMono8, 16, 8, 1), 11);
    vf_->Reset();
    EXPECT_EQ(check_layout(read_all(path("a.avi")), "00db").chunks_total, 2u);
    EXPECT_EQ(vf_->GetFPS(), 30);
    EXPECT_EQ(vf_->GetVideoFileFormat(), Tarvo::EZtVideoFileFormat_t::AVI1);
}

TEST_F(IpFilerVideo, WriteFailureStopsTheFilerAndLeavesNoFileBehind) {
    // Why: a full disk must not leave half a video under the registered name, nor a temporary file.
    vf_->RegisterCallback(&r);
    const std::string target = path("a.avi");
    std::ofstream(target) << "older content";
    name("a.avi");
    name("b.avi");
    pelkora_sdk::fail_next_file_write(ENOSPC);
    EXPECT_THROW(vf_->RegisterImage(image(kRGB8, 16, 8, 0), 0), GenICam::RuntimeException);
    ASSERT_FALSE(r.seen.empty());
    EXPECT_EQ(r.seen.back().rfind("Error ", 0), 0u) << r.seen.back();
    EXPECT_TRUE(vf_->IsStopped());
    EXPECT_THROW(vf_->RegisterImage(image(kRGB8, 16, 8, 1), 1), GenICam::LogicalErrorException);
    EXPECT_EQ(read_all(target),
              std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
    EXPECT_EQ(entries(), 1u);
    vf_->Reset();
    name("b.avi");
    vf_->RegisterImage(image(kRGB8, 16, 8, 0), 0);
    vf_->Reset();
    EXPECT_EQ(entries(), 2u);
}

TEST_F(IpFilerVideo, AFullDiskEndsTheRecordingWithTheFramesThatFit) {
    // Why: a write that failed for space threw every accepted frame away, file and temporary file both.
    vf_->RegisterCallback(&r);
    name("a.avi");
    for (int k = 0; k < 3; ++k) vf_->RegisterImage(image(kRGB8, 16, 8, k), k);
    pelkora_sdk::fail_next_file_write(ENOSPC);
    try {
        vf_->RegisterImage(image(kRGB8, 16, 8, 3), 3);
        FAIL() << "the failed write was not reported";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_EQ(std::string(e.GetDescription()),
                  "IZtVideoFiler::RegisterImage: cannot write '" + path("a.avi") + "': " + std::strerror(ENOSPC) +
                      "; the recording ended there, and the file holds the 3 frames that fit");
    }
    ASSERT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(r.seen[1], "Close a.avi");
    EXPECT_EQ(r.seen[2].rfind("Error ", 0), 0u);
    EXPECT_TRUE(vf_->IsStopped());
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(check_layout(read_all(path("a.avi")), "00db").chunks_total, 3u);
}

TEST_F(IpFilerVideo, AnAvi1FileAtItsSizeLimitSaysSoWhenNoNameIsLeft) {
    // Why: the recording stopped with "no file name left" and nothing said the AVI 1.0 limit was the cause.
    GenApi::INodeMap* map = dynamic_cast<Tarvo::IZtFiler*>(vf_)->GetINodeMap();
    dynamic_cast<GenApi::IInteger*>(map->GetNode("RiffChunkSizeLimit"))->SetValue(64 << 10);
    name("a.avi");
    std::string what;
    try {
        for (int k = 0; k < 100; ++k) vf_->RegisterImage(image(kMono8, 64, 48, k), k);
    } catch (const GenICam::LogicalErrorException& e) {
        what = e.GetDescription();
    }
    EXPECT_EQ(what,
              "IZtVideoFiler::RegisterImage: no file name left: the AVI 1.0 limit of 64 KiB was reached; set the video "
              "file format to AVI2, or register more file names, to record on");
    EXPECT_GT(check_layout(read_all(path("a.avi")), "00db").chunks_total, 10u);
}

TEST_F(IpFilerVideo, ReleaseInsideItsOwnOpenEventEndsTheCallSafely) {
    // Why: a callback may give the filer back while the filer is delivering to it.
    r.also = [&](Tarvo::IZtCallbackParamBase* p) {
        if (p->GetCallbackType() == EZtCallbackType::TarvoIPVideoFilerOpen) release();
    };
    vf_->RegisterCallback(&r);
    name("a.avi");
    Tarvo::IZtImage* im = image(kBGR8, 16, 8, 0);
    try {
        vf_->RegisterImage(im, 0);
        FAIL() << "the released filer went on";
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("filer released"), std::string::npos);
    }
    EXPECT_EQ(r.seen, (std::vector<std::string>{"Open a.avi", "Close a.avi"}));
    EXPECT_EQ(r.destroyed, 1);
    EXPECT_EQ(check_layout(read_all(path("a.avi")), "00db").chunks_total, 1u);
}

TEST_F(IpFilerVideo, ReleaseFromAnotherThreadDuringADeliveryThread) {
    // Why: Release never waits for a call in progress; that call stops, and the last to leave frees the filer.
    std::atomic<int> step{0};
    r.also = [&](Tarvo::IZtCallbackParamBase* p) {
        if (p->GetCallbackType() != EZtCallbackType::TarvoIPVideoFilerOpen) return;
        step = 1;
        while (step != 2) std::this_thread::yield();
    };
    vf_->RegisterCallback(&r);
    name("a.avi");
    Tarvo::IZtVideoFiler* vf = vf_;
    Tarvo::IZtImage* im = image(kRGB8, 32, 24, 0);
    std::string outcome = "returned";
    std::thread writer([&] {
        try {
            vf->RegisterImage(im, 0);
        } catch (const GenICam::GenericException& e) {
            outcome = e.GetDescription();
        }
    });
    // A writer that fails before its Open delivery must fail the test, not leave it spinning.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (step != 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (step != 1) {
        writer.join();
        FAIL() << "no Open delivery: " << outcome;
    }
    release();  // returns at once although the writer is inside its Open delivery
    step = 2;
    writer.join();
    EXPECT_NE(outcome.find("filer released"), std::string::npos) << outcome;
    EXPECT_EQ(r.seen, (std::vector<std::string>{"Open a.avi", "Close a.avi"}));
    EXPECT_EQ(r.destroyed, 1);
    EXPECT_EQ(check_layout(read_all(path("a.avi")), "00db").chunks_total, 1u);
}

TEST_F(IpFilerVideo, NodeMapAndCopySettingsShareTheTypedSettings) {
    GenApi::INodeMap* map = dynamic_cast<Tarvo::IZtFiler*>(vf_)->GetINodeMap();
    auto* format = dynamic_cast<GenApi::IEnumeration*>(map->GetNode("VideoFileFormat"));
    auto* fps = dynamic_cast<GenApi::IFloat*>(map->GetNode("FPS"));
    auto* reverse = dynamic_cast<GenApi::IBoolean*>(map->GetNode("ReverseY"));
    auto* size = dynamic_cast<GenApi::IInteger*>(map->GetNode("MaximumFileSize"));
    auto* stopped = dynamic_cast<GenApi::IBoolean*>(map->GetNode("IsStopped"));
    ASSERT_TRUE(format && fps && reverse && size && stopped);
    dynamic_cast<GenApi::IValue*>(format)->FromString("AVI2");
    EXPECT_EQ(vf_->GetVideoFileFormat(), Tarvo::EZtVideoFileFormat_t::AVI2);
    fps->SetValue(1.100000023841858);
    EXPECT_EQ(vf_->GetFPS(), 1.100000023841858);
    vf_->SetReverseY(true);
    EXPECT_TRUE(reverse->GetValue());
    EXPECT_TRUE(stopped->GetValue());
    EXPECT_EQ(stopped->GetAccessMode(), GenApi::EAccessMode::RO);
    try {
        size->SetValue(100);
        ADD_FAILURE() << "a file limit below 64 KiB was taken";
    } catch (const GenICam::GenericException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("100 out of range [65536, "), std::string::npos)
            << e.GetDescription();
    }
    vf_->SetMaximumFrameCountPerFile(7);

    auto* copy = dynamic_cast<Tarvo::IZtVideoFiler*>(Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::Video));
    copy->CopySettings(dynamic_cast<Tarvo::IZtFiler*>(vf_));
    EXPECT_EQ(copy->GetVideoFileFormat(), Tarvo::EZtVideoFileFormat_t::AVI2);
    EXPECT_EQ(copy->GetFPS(), 1.100000023841858);
    EXPECT_TRUE(copy->GetReverseY());
    EXPECT_EQ(copy->GetMaximumFrameCountPerFile(), 7u);
    auto* still = Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::StillImage);
    try {
        copy->CopySettings(still);
        ADD_FAILURE() << "settings of a still-image filer were taken";
    } catch (const GenICam::InvalidArgumentException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("of a StillImageFiler into a VideoFiler"), std::string::npos);
    }
    still->Release();
    // Copying into a filer with an open file would change a file half written.
    name("a.avi");
    vf_->RegisterImage(image(kMono8, 16, 8, 0), 0);
    EXPECT_THROW(vf_->CopySettings(dynamic_cast<Tarvo::IZtFiler*>(copy)), GenICam::LogicalErrorException);
    dynamic_cast<Tarvo::IZtFilerReleasable*>(copy)->Release();
}

TEST_F(IpFilerVideo, ReverseYStoresThePictureUpsideDown) {
    if (!have_ffprobe()) GTEST_SKIP() << "ffmpeg not installed";
    vf_->SetReverseY(true);
    name("flipped.avi");
    Tarvo::IZtImage* im = image(kBGR8, 8, 4, 1);
    vf_->RegisterImage(im, 0);
    vf_->Reset();
    const std::string raw = run("ffmpeg -v error -i '" + path("flipped.avi") + "' -f rawvideo -pix_fmt bgr24 -");
    std::string want;
    const auto* px = static_cast<const uint8_t*>(im->GetImageBuffer());
    for (size_t y = 4; y-- > 0;) want.append(reinterpret_cast<const char*>(px + y * im->GetImageLinePitch()), 24);
    EXPECT_TRUE(raw == want);
}

TEST_F(IpFilerVideo, OpenCVReadsEveryKindOfFile) {
    // Why: OpenCV's FFmpeg reader corrupted memory on bottom-up raw frames; raw frames are now top-down.
    const std::string python = ip_filer_test::independent_python();
    if (python.empty()) GTEST_SKIP() << "no .venv with OpenCV";
    struct Case {
        uint32_t format;
        Tarvo::EZtVideoFileFormat_t version;
        Tarvo::EZtVideoFileCompression_t c;
    };
    using F = Tarvo::EZtVideoFileFormat_t;
    using C = Tarvo::EZtVideoFileCompression_t;
    const Case cases[] = {{kMono8, F::AVI1, C::Uncompressed},
                          {kRGB8, F::AVI2, C::Uncompressed},
                          {kBGRa8, F::AVI1, C::Uncompressed},
                          {kBGR8, F::AVI2, C::MotionJPEG}};
    std::string args;
    int n = 0;
    for (const Case& c : cases) {
        vf_->Reset();
        vf_->SetVideoFileFormat(c.version);
        vf_->SetVideoFileCompression(c.c);
        const std::string file = path("cv" + std::to_string(n++) + ".avi");
        vf_->RegisterFileName(file.c_str());
        for (int k = 0; k < 6; ++k) vf_->RegisterImage(image(c.format, 32, 24, 0), k);
        vf_->Reset();
        args += " '" + file + "'";
    }
    // Frames read, and the green (or grey) value of the first frame's pixel (x 2, y 1), BGR order.
    const char* script = R"(
import sys, cv2
for path in sys.argv[1:]:
    cap = cv2.VideoCapture(path); n = 0; first = None
    while True:
        ok, frame = cap.read()
        if not ok: break
        first = frame if first is None else first; n += 1
    print(n, int(first[1, 2, 1]) if first is not None else -1)
)";
    const std::string out = run(ip_filer_test::python_command(python, script, args));
    // The pattern's byte i of line 1 is 3 + i: green of x 2 is byte 7 in BGR and RGB, 9 in BGRA; grey is byte 2.
    // Motion JPEG keeps it within a few levels.
    int frames[4] = {}, green[4] = {};
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d\n%d %d\n%d %d\n%d %d", &frames[0], &green[0], &frames[1], &green[1],
                          &frames[2], &green[2], &frames[3], &green[3]),
              8)
        << out;
    const int want[4] = {5, 10, 12, 10};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i], 6) << "case " << i;
        EXPECT_NEAR(green[i], want[i], i == 3 ? 3 : 0) << "case " << i;
    }
}

TEST_F(IpFilerVideo, ReleaseAgainFromTheCloseEventOfReleaseIsHarmless) {
    // Why: the second Release came while the first was delivering, and freed the filer under it.
    r.also = [&](Tarvo::IZtCallbackParamBase* p) {
        if (p->GetCallbackType() == EZtCallbackType::TarvoIPVideoFilerClose)
            dynamic_cast<Tarvo::IZtFilerReleasable*>(vf_)->Release();
    };
    vf_->RegisterCallback(&r);
    name("a.avi");
    vf_->RegisterImage(image(kMono8, 16, 8, 0), 0);
    release();
    EXPECT_EQ(r.seen, (std::vector<std::string>{"Open a.avi", "Close a.avi"}));
    EXPECT_EQ(r.destroyed, 1);
}

TEST_F(IpFilerVideo, ReleaseThatCannotFinishTheFileThrowsAndStillReleases) {
    // Why: a program that released after recording was told nothing although its last file was not written.
    vf_->RegisterCallback(&r);
    name("a.avi");
    vf_->RegisterImage(image(kMono8, 16, 8, 0), 0);
    fs::create_directory(path("a.avi"));  // something took the name meanwhile
    const std::string what = failed_release();
    const std::string head = "IZtVideoFiler::Release: cannot write '" + path("a.avi") + "': " + std::strerror(EISDIR) +
                             "; the frames kept in '";
    ASSERT_EQ(what.substr(0, head.size()), head) << what;
    const std::string kept = what.substr(head.size(), what.size() - head.size() - 1);
    EXPECT_EQ(check_layout(read_all(kept), "00db").chunks_total, 1u);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"Open a.avi"}));
    EXPECT_EQ(r.destroyed, 1);  // the registrations ended: the filer was given back
}

TEST_F(IpFilerVideo, ReleaseAfterAWriteErrorAtTheFinishThrowsAndKeepsTheFrames) {
    // Why: the same silence hid a finish whose writer failed, and that failure then removed every frame.
    vf_->RegisterCallback(&r);
    name("a.avi");
    vf_->RegisterImage(image(kMono8, 16, 8, 0), 0);
    pelkora_sdk::fail_next_file_write(ENOSPC);
    const std::string what = failed_release();
    const std::string head = "IZtVideoFiler::Release: cannot write '" + path("a.avi") + "': " + std::strerror(ENOSPC) +
                             "; the frames kept in '";
    ASSERT_EQ(what.substr(0, head.size()), head) << what;
    const std::vector<uint8_t> kept = read_all(what.substr(head.size(), what.size() - head.size() - 1));
    ASSERT_GE(kept.size(), 4u);
    EXPECT_EQ(std::string(kept.begin(), kept.begin() + 4), "RIFF");
    EXPECT_EQ(r.seen, (std::vector<std::string>{"Open a.avi"}));
    EXPECT_EQ(r.destroyed, 1);
    EXPECT_EQ(entries(), 1u);
}

namespace {

// A slow disk: the finish of every video file (its index, flush and rename) waits while this holds it. Calls
// run on threads of their own; each is joined, the hold let go first, when the disk goes.
class SlowDisk {
public:
    static constexpr const char* kStep = "video file finish";
    SlowDisk() { pelkora_sdk::hold_step(kStep, true); }
    ~SlowDisk() { let_go(); }
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;

    // Starts `call` on a thread of its own; its number for returned() and error().
    size_t start(std::function<void()> call) {
        Call& c = calls_.emplace_back();
        c.thread = std::thread([&c, call = std::move(call)] {
            try {
                call();
            } catch (const GenICam::GenericException& e) {
                c.error = e.GetDescription();
            }
            c.returned = true;
        });
        return calls_.size() - 1;
    }
    // Until a finish waits at the hold; false when none came (the call failed before, say) within 30 s.
    bool finish_held() const {
        return within_30s([] { return pelkora_sdk::threads_held(kStep) != 0; }) &&
               pelkora_sdk::threads_held(kStep) == 1;
    }
    // Until call k returned; false when it waits still after 30 s.
    bool came_back(size_t k) const {
        return within_30s([&] { return calls_[k].returned.load(); });
    }
    bool returned(size_t k) const { return calls_[k].returned; }
    const std::string& error(size_t k) const { return calls_[k].error; }  // after let_go
    void let_go() {
        pelkora_sdk::hold_step(kStep, false);
        for (Call& c : calls_)
            if (c.thread.joinable()) c.thread.join();
    }

private:
    template <class F>
    static bool within_30s(F&& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }
    struct Call {
        std::thread thread;
        std::atomic<bool> returned{false};
        std::string error;
    };
    std::deque<Call> calls_;  // a deque: a running thread's Call never moves
};

// A call that must wait is given this long to show that it does not.
void moment() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

class IpFilerVideoSlowDisk : public IpFilerVideo {
protected:
    // Records a frame into a.avi and starts a Reset on `disk`, which holds it at the finish; the Reset's number.
    size_t held_reset() {
        vf_->RegisterCallback(&r);
        name("a.avi");
        vf_->RegisterImage(image(kMono8, 16, 8, 0), 0);
        Tarvo::IZtVideoFiler* vf = vf_;
        const size_t reset = disk.start([vf] { vf->Reset(); });
        EXPECT_TRUE(disk.finish_held()) << disk.error(reset);
        return reset;
    }
    void TearDown() override {
        disk.let_go();  // a test that stopped early leaves no call waiting on the filer it releases
        IpFilerVideo::TearDown();
    }
    SlowDisk disk;
};

TEST_F(IpFilerVideoSlowDisk, SettingsAnswerWhileAFileIsFinishingAndTheRecordingWaits) {
    // Why: the finish of a file held the filer's lock across the flush of the whole file, so reading or
    // setting a setting on another thread waited seconds for a large file on a slow disk.
    vf_->RegisterCallback(&r);
    vf_->SetMaximumFrameCountPerFile(1);
    name("a.avi");
    name("b.avi");
    vf_->RegisterImage(image(kMono8, 16, 8, 0), 0);
    GenApi::INodeMap* map = dynamic_cast<Tarvo::IZtFiler*>(vf_)->GetINodeMap();
    Tarvo::IZtVideoFiler* vf = vf_;
    const size_t rollover = disk.start([&] { vf->RegisterImage(image(kMono8, 16, 8, 1), 1); });
    ASSERT_TRUE(disk.finish_held()) << disk.error(rollover);
    // The settings answer meanwhile; those a file is made with stay as the rolling recording has them.
    double fps = 0, fps_node = 0;
    uint32_t quality = 0;
    bool stopped = true;
    std::string refusal;
    const size_t settings = disk.start([&] {
        fps = vf->GetFPS();
        fps_node = dynamic_cast<GenApi::IFloat*>(map->GetNode("FPS"))->GetValue();
        vf->SetQuality(50);
        quality = vf->GetQuality();
        stopped = vf->IsStopped();
        try {
            vf->SetFPS(10);
        } catch (const GenICam::LogicalErrorException& e) {
            refusal = e.GetDescription();
        }
    });
    ASSERT_TRUE(disk.came_back(settings));
    EXPECT_EQ(fps, 30.0);
    EXPECT_EQ(fps_node, 30.0);
    EXPECT_EQ(quality, 50u);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(refusal, "IZtVideoFiler::SetFPS: refused while '" + path("a.avi") + "' is open");
    // The recording waits for the finish: a name registered meanwhile comes after the next file's.
    const size_t naming = disk.start([&] { vf->RegisterFileName(path("c.avi").c_str()); });
    moment();
    EXPECT_FALSE(disk.returned(rollover) || disk.returned(naming));
    EXPECT_FALSE(fs::exists(path("a.avi")));
    disk.let_go();
    EXPECT_EQ(disk.error(rollover) + disk.error(naming), "");
    vf_->RegisterImage(image(kMono8, 16, 8, 2), 2);
    vf_->Reset();
    EXPECT_EQ(r.seen, (std::vector<std::string>{"Open a.avi", "Close a.avi", "Open b.avi", "Close b.avi", "Open c.avi",
                                                "Close c.avi"}));
    for (const char* n : {"a.avi", "b.avi", "c.avi"})
        EXPECT_EQ(check_layout(read_all(path(n)), "00db").chunks_total, 1u);
    EXPECT_EQ(vf_->GetFPS(), 30.0);
}

TEST_F(IpFilerVideoSlowDisk, AFinishThatFailsWhileOthersWaitKeepsTheFramesAndTheNamesRegisteredAfter) {
    // The finish runs without the filer's lock: its failure still keeps the frames, and the calls that waited
    // find the filer settled, a name registered during the Reset outliving that Reset.
    const size_t reset = held_reset();
    Tarvo::IZtVideoFiler* vf = vf_;
    fs::create_directory(path("a.avi"));  // something takes the name meanwhile
    const size_t naming = disk.start([&] { vf->RegisterFileName(path("b.avi").c_str()); });
    moment();
    EXPECT_FALSE(disk.returned(naming));
    disk.let_go();
    const std::string head = "IZtVideoFiler::Reset: cannot write '" + path("a.avi") + "': " + std::strerror(EISDIR) +
                             "; the frames kept in '";
    const std::string& what = disk.error(reset);
    ASSERT_EQ(what.substr(0, head.size()), head) << what;
    EXPECT_EQ(check_layout(read_all(what.substr(head.size(), what.size() - head.size() - 1)), "00db").chunks_total, 1u);
    EXPECT_EQ(disk.error(naming), "");
    vf_->RegisterImage(image(kMono8, 16, 8, 0), 0);
    vf_->Reset();
    EXPECT_EQ(check_layout(read_all(path("b.avi")), "00db").chunks_total, 1u);
    ASSERT_EQ(r.seen.size(), 4u);
    EXPECT_EQ(r.seen[1].rfind("Error ", 0), 0u) << r.seen[1];
    EXPECT_EQ(std::vector<std::string>(r.seen.begin() + 2, r.seen.end()),
              (std::vector<std::string>{"Open b.avi", "Close b.avi"}));
}

TEST_F(IpFilerVideoSlowDisk, ReleaseWhileAnotherThreadFinishesAFileLeavesTheFileToIt) {
    // Release, which never waits, finds the lock free during another call's finish: the half-closed file is
    // that call's alone, which finishes it whole before the filer goes.
    const size_t reset = held_reset();
    release();
    disk.let_go();
    EXPECT_NE(disk.error(reset).find("filer released"), std::string::npos) << disk.error(reset);
    EXPECT_EQ(check_layout(read_all(path("a.avi")), "00db").chunks_total, 1u);
    EXPECT_EQ(r.destroyed, 1);
    EXPECT_EQ(entries(), 1u);
}
