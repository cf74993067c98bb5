// ip_filer_files_test.cpp — the still-image file formats apart from the file system: round trips per format,
// what each kind takes and gives, outputs that fail, and hostile or truncated files refused before anything
// is allocated for them.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ip/files/formats/image_files.h"

namespace files = pelkora_sdk::ip::files;
namespace pf = files::pf;

namespace {

// Pixel-format values the tests name directly; lookup below supplies their facts, as it does for
// the pf constants.
constexpr uint32_t kMono10p = 0x010A0046, kRGB8Planar = 0x02180021, kBayerRG8 = 0x01080009, kBayerRG12 = 0x0110000B,
                   kRGB10 = 0x02300018, kYCbCr422_8 = 0x0210003B;

// A small stand-in for the pixel-format table: the formats these tests use.
files::FormatFacts lookup(uint32_t v) {
    // bpp counts bits per pixel over all planes, cbits the stored bits of one sample and valid the
    // bits that carry data. Mono10 stores 16 bits with 10 valid, while Mono10p packs 10 bits per
    // sample.
    struct Row {
        uint32_t v;
        const char* name;
        uint32_t bpp, planes, comps, cbits, valid;
        bool mono, bayer, color;
    };
    static const Row rows[] = {
        {pf::Mono8, "Mono8", 8, 1, 1, 8, 8, true, false, false},
        {pf::Mono10, "Mono10", 16, 1, 1, 16, 10, true, false, false},
        {pf::Mono12, "Mono12", 16, 1, 1, 16, 12, true, false, false},
        {pf::Mono14, "Mono14", 16, 1, 1, 16, 14, true, false, false},
        {pf::Mono16, "Mono16", 16, 1, 1, 16, 16, true, false, false},
        {kMono10p, "Mono10p", 10, 1, 1, 10, 10, true, false, false},
        {kBayerRG8, "BayerRG8", 8, 1, 1, 8, 8, false, true, true},
        {kBayerRG12, "BayerRG12", 16, 1, 1, 16, 12, false, true, true},
        {pf::RGB8, "RGB8", 24, 1, 3, 8, 8, false, false, true},
        {pf::BGR8, "BGR8", 24, 1, 3, 8, 8, false, false, true},
        {pf::RGBa8, "RGBa8", 32, 1, 4, 8, 8, false, false, true},
        {pf::BGRa8, "BGRa8", 32, 1, 4, 8, 8, false, false, true},
        {kRGB10, "RGB10", 48, 1, 3, 16, 10, false, false, true},
        {pf::RGB16, "RGB16", 48, 1, 3, 16, 16, false, false, true},
        {pf::BGR16, "BGR16", 48, 1, 3, 16, 16, false, false, true},
        {kRGB8Planar, "RGB8_Planar", 24, 3, 3, 8, 8, false, false, true},
        {kYCbCr422_8, "YCbCr422_8", 16, 1, 3, 8, 8, false, false, true},
    };
    // Linear search. An unlisted value returns a value-initialised FormatFacts whose known flag is
    // false, which the support-table test relies on.
    for (const Row& r : rows)
        if (r.v == v) return {true, r.name, r.bpp, r.planes, r.comps, r.cbits, r.valid, r.mono, r.bayer, r.color};
    return {};
}

uint32_t bits_of(uint32_t v) { return lookup(v).bits_per_pixel; }

// A raster with a pattern that touches every byte value; samples of 16-bit formats kept within `valid` bits.
files::Raster pattern(uint32_t format, uint64_t w, uint64_t h, uint64_t extra_pitch = 0) {
    const files::FormatFacts f = lookup(format);
    files::Raster r;
    r.pixel_format = format;
    r.width = w;
    r.height = h;
    r.planes = f.planes;
    // Bits per pixel of one plane are rounded up to whole bytes, then padding is added. Mono10p at
    // width 13 gives (130 + 7) / 8 = 17 bytes. RGB8_Planar at width 6 gives 24 / 3 = 8 bits per
    // sample, so 6 bytes per plane line. data holds pitch times height for each plane.
    r.line_pitch = (w * (f.bits_per_pixel / f.planes) + 7) / 8 + extra_pitch;
    r.data.resize(r.line_pitch * h * r.planes);
    uint32_t seed = 12345;
    for (size_t i = 0; i < r.data.size(); ++i) {
        // A linear congruential generator with a fixed seed, so every run gets the same bytes.
        // Bits 16 to 23 of the state vary more than its low bits.
        seed = seed * 1103515245 + 12345;
        r.data[i] = static_cast<uint8_t>(seed >> 16);
    }
    // Samples are little-endian, so odd bytes are high bytes. Masking them to valid_bits - 8 bits
    // keeps Mono12 at or below 4095 (mask 0x0F), while Mono16 and RGB16 keep every bit (mask
    // 0xFF). Padding bytes at odd offsets are masked too.
    if (f.component_bits == 16)
        for (size_t i = 1; i < r.data.size(); i += 2) r.data[i] &= static_cast<uint8_t>((1u << (f.valid_bits - 8)) - 1);
    return r;
}

// Sample i of a line, as an unsigned value.
unsigned sample(const files::Raster& r, uint64_t y, uint64_t i, bool wide) {
    const uint8_t* line = r.data.data() + y * r.line_pitch;
    // i counts samples, not bytes: a wide sample is the two bytes at 2 * i.
    return wide ? files::detail::rd16(line + 2 * i) : line[i];
}

// Compares samples of `got` with `want`, channel order given by `order` (indexes into want's pixel).
void expect_same_samples(const files::Raster& want, const files::Raster& got, std::vector<int> order, bool wide,
                         uint32_t want_components) {
    // Each pixel of got holds order.size() packed samples, and got's channel c must equal want's
    // channel order[c]. For RGB8 written as a bitmap and read as BGR8 with order {2, 1, 0}, got's
    // first sample is compared with want's third. Padding bytes are not compared.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (uint64_t y = 0; y < want.height; ++y)
        for (uint64_t x = 0; x < want.width; ++x)
            for (size_t c = 0; c < order.size(); ++c)
                ASSERT_EQ(sample(got, y, x * order.size() + c, wide),
                          sample(want, y, x * want_components + order[c], wide))
                    << "at " << x << "," << y << " channel " << c;
}

// Walks every byte of a's lines, padding included, so both rasters must share height and pitch. 99
// stands for identical data; otherwise the result is 10 log10(255² / MSE), so an MSE of 1 gives
// about 48.1 dB.
double psnr(const files::Raster& a, const files::Raster& b) {
    double se = 0;
    for (uint64_t y = 0; y < a.height; ++y)
        for (uint64_t i = 0; i < a.line_pitch; ++i) {
            const double d = double(a.data[y * a.line_pitch + i]) - double(b.data[y * b.line_pitch + i]);
            se += d * d;
        }
    const double mse = se / double(a.height * a.line_pitch);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Writes to memory and reads back. read_file is given no kind, so the content alone must identify
// the format.
files::Raster round_trip(const files::Raster& in, files::Kind kind, files::WriteOptions options = {}) {
    const std::vector<uint8_t> bytes = files::write_file(in.view(), kind, options, lookup);
    return files::read_file(bytes.data(), bytes.size(), lookup);
}

}  // namespace

// TarvoRaw keeps the source layout: padded pitches, packed Mono10p and separate planes come back
// unchanged. The data comparison covers padding bytes as well as samples.
TEST(IpFilerFiles, TarvoRawIsBitExactForEveryLayout) {
    struct Case {
        uint32_t format;
        uint64_t w, h, extra_pitch;
    };
    const Case cases[] = {
        {pf::Mono8, 7, 5, 0},   {pf::Mono8, 7, 5, 9},   {kMono10p, 13, 3, 0}, {pf::Mono12, 5, 4, 2},
        {kRGB8Planar, 6, 4, 0}, {kRGB8Planar, 6, 4, 3}, {pf::BGRa8, 3, 3, 0}, {kYCbCr422_8, 8, 2, 0},
    };
    for (const Case& c : cases) {
        const files::Raster in = pattern(c.format, c.w, c.h, c.extra_pitch);
        const files::Raster out = round_trip(in, files::Kind::TarvoRaw);
        EXPECT_EQ(out.pixel_format, in.pixel_format);
        EXPECT_EQ(out.line_pitch, in.line_pitch);
        EXPECT_EQ(out.planes, in.planes);
        EXPECT_EQ(out.data, in.data) << lookup(c.format).name;
    }
}

// Other kinds may change the pixel format and drop source padding, so samples are compared through
// the channel order rather than as raw bytes.
TEST(IpFilerFiles, LosslessFormatsRoundTripExactly) {
    // (written format, kind, format read back, channel order of the read pixel in the written one, wide)
    struct Case {
        uint32_t format;
        files::Kind kind;
        uint32_t loaded;
        std::vector<int> order;
        bool wide;
    };
    const Case cases[] = {
        {pf::Mono8, files::Kind::Bitmap, pf::Mono8, {0}, false},
        {pf::RGB8, files::Kind::Bitmap, pf::BGR8, {2, 1, 0}, false},
        {pf::BGR8, files::Kind::Bitmap, pf::BGR8, {0, 1, 2}, false},
        {pf::RGBa8, files::Kind::Bitmap, pf::BGRa8, {2, 1, 0, 3}, false},
        {pf::BGRa8, files::Kind::Bitmap, pf::BGRa8, {0, 1, 2, 3}, false},
        {pf::Mono8, files::Kind::Png, pf::Mono8, {0}, false},
        {pf::Mono16, files::Kind::Png, pf::Mono16, {0}, true},
        {pf::RGB8, files::Kind::Png, pf::RGB8, {0, 1, 2}, false},
        {pf::BGR8, files::Kind::Png, pf::RGB8, {2, 1, 0}, false},
        {pf::RGBa8, files::Kind::Png, pf::RGBa8, {0, 1, 2, 3}, false},
        {pf::BGRa8, files::Kind::Png, pf::RGBa8, {2, 1, 0, 3}, false},
        {pf::RGB16, files::Kind::Png, pf::RGB16, {0, 1, 2}, true},
        {pf::BGR16, files::Kind::Png, pf::RGB16, {2, 1, 0}, true},
        {pf::Mono8, files::Kind::Tiff, pf::Mono8, {0}, false},
        {pf::Mono10, files::Kind::Tiff, pf::Mono16, {0}, true},
        {pf::Mono12, files::Kind::Tiff, pf::Mono16, {0}, true},
        {pf::Mono14, files::Kind::Tiff, pf::Mono16, {0}, true},
        {pf::Mono16, files::Kind::Tiff, pf::Mono16, {0}, true},
        {pf::RGB8, files::Kind::Tiff, pf::RGB8, {0, 1, 2}, false},
        {pf::BGR8, files::Kind::Tiff, pf::RGB8, {2, 1, 0}, false},
        {pf::RGB16, files::Kind::Tiff, pf::RGB16, {0, 1, 2}, true},
        {pf::BGR16, files::Kind::Tiff, pf::RGB16, {2, 1, 0}, true},
        {pf::RGBa8, files::Kind::Tiff, pf::RGBa8, {0, 1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lookup(c.format).name) + " as kind " + std::to_string(int(c.kind)));
        ASSERT_TRUE(files::can_write(c.format, c.kind, lookup));
        ASSERT_TRUE(files::can_read_as(c.loaded, c.kind, lookup));
        // Odd widths and a padded source pitch exercise row padding on both sides.
        const files::Raster in = pattern(c.format, 13, 7, 5);
        const files::Raster out = round_trip(in, c.kind);
        EXPECT_EQ(out.pixel_format, c.loaded);
        // Loaded lines carry no padding: BGR8 at width 13 gives (13 x 24 + 7) / 8 = 39 bytes,
        // although the source line had 5 more.
        EXPECT_EQ(out.line_pitch, (out.width * bits_of(c.loaded) + 7) / 8);
        expect_same_samples(in, out, c.order, c.wide, lookup(c.format).components);
    }
}

// BGR8 comes back as RGB8, so its input is reordered before measuring. The lower quality gets a
// lower PSNR floor.
TEST(IpFilerFiles, JpegStaysCloseAtHighQuality) {
    struct Case {
        uint32_t format;
        uint32_t loaded;
        uint32_t quality;
        double min_psnr;
    };
    const Case cases[] = {{pf::Mono8, pf::Mono8, 95, 35}, {pf::RGB8, pf::RGB8, 95, 30}, {pf::BGR8, pf::RGB8, 60, 20}};
    for (const Case& c : cases) {
        // A smooth picture: JPEG is for photographs, noise would only measure the quantiser.
        files::Raster in = pattern(c.format, 64, 48);
        const uint32_t comps = lookup(c.format).components;
        for (uint64_t y = 0; y < in.height; ++y)
            for (uint64_t x = 0; x < in.width; ++x)
                for (uint32_t k = 0; k < comps; ++k)
                    in.data[y * in.line_pitch + x * comps + k] = static_cast<uint8_t>(x * 3 + y * 2 + k * 40);
        files::WriteOptions o;
        o.jpeg_quality = c.quality;
        const files::Raster out = round_trip(in, files::Kind::Jpeg, o);
        ASSERT_EQ(out.pixel_format, c.loaded);
        files::Raster reordered = in;
        // Swapping bytes 0 and 2 of every three turns BGR into RGB. This works over the whole
        // buffer because the 192-byte lines have no padding and hold whole pixels.
        if (c.format == pf::BGR8)
            for (uint64_t i = 0; i < in.data.size(); i += 3) std::swap(reordered.data[i], reordered.data[i + 2]);
        EXPECT_GT(psnr(reordered, out), c.min_psnr);
    }
}

// The grey writer hands the lines to the encoder as its luminance plane; the file must be the one the encoder's
// pixel entry point makes, edges (sizes off the 8 x 8 block) and padded lines included.
TEST(IpFilerFiles, JpegMonoIsTheEncodersOwnFile) {
    // Sizes include 1 x 1 and sides that are not multiples of 8, with and without padded lines, at
    // qualities from 50 to 100.
    struct Case {
        uint64_t w, h, extra_pitch;
        uint32_t quality;
    };
    const Case cases[] = {{1, 1, 0, 90},   {7, 5, 0, 90},    {8, 8, 0, 75},    {17, 9, 3, 90},
                          {64, 48, 0, 95}, {333, 77, 5, 50}, {40, 130, 0, 100}};
    for (const Case& c : cases) {
        const files::Raster in = pattern(pf::Mono8, c.w, c.h, c.extra_pitch);
        files::WriteOptions o;
        o.jpeg_quality = c.quality;
        const std::vector<uint8_t> ours = files::write_file(in.view(), files::Kind::Jpeg, o, lookup);

        tjhandle h = tjInitCompress();
        ASSERT_NE(h, nullptr);
        unsigned char* theirs = nullptr;
        unsigned long size = 0;
        // The reference encoder reads the same padded lines by taking the raster's pitch as its
        // source pitch. Grey sampling and the accurate-DCT flag must match what the writer uses,
        // since the test demands identical bytes, not close pixels.
        const int rc = tjCompress2(h, in.data.data(), int(c.w), int(in.line_pitch), int(c.h), TJPF_GRAY, &theirs, &size,
                                   TJSAMP_GRAY, int(c.quality), TJFLAG_ACCURATEDCT);
        tjDestroy(h);
        ASSERT_EQ(rc, 0);
        const std::vector<uint8_t> want(theirs, theirs + size);
        tjFree(theirs);
        EXPECT_EQ(ours, want) << c.w << " x " << c.h << ", pitch +" << c.extra_pitch << ", quality " << c.quality;
    }
}

TEST(IpFilerFiles, CsvHoldsSamplesInMemoryOrder) {
    files::Raster mono = pattern(pf::Mono8, 3, 2);
    mono.data = {1, 2, 3, 40, 50, 255};
    files::Raster wide = pattern(kRGB10, 1, 2, 4);
    // RGB10 at width 1 has a 6-byte line plus 4 bytes of padding, so 10 bytes per line. The
    // little-endian pairs 1,0 / 0,1 / 0xFF,3 read as 1, 256 and 1023, and the padding never
    // reaches the text.
    wide.data = {1, 0, 0, 1, 0xFF, 3, 0, 0, 0, 0, /* second line */ 7, 0, 8, 0, 9, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> a = files::write_file(mono.view(), files::Kind::Csv, {}, lookup),
                               b = files::write_file(wide.view(), files::Kind::Csv, {}, lookup);
    // One text line per image line, samples in decimal separated by commas, each line ending with
    // a newline.
    EXPECT_EQ(std::string(a.begin(), a.end()), "1,2,3\n40,50,255\n");
    EXPECT_EQ(std::string(b.begin(), b.end()), "1,256,1023\n7,8,9\n");
}

TEST(IpFilerFiles, SupportTablesAgreeWithTheWriters) {
    const uint32_t formats[] = {pf::Mono8,  pf::Mono10,  pf::Mono12,  pf::Mono14,  pf::Mono16, kMono10p, kBayerRG8,
                                kBayerRG12, pf::RGB8,    pf::BGR8,    pf::RGBa8,   pf::BGRa8,  kRGB10,   pf::RGB16,
                                pf::BGR16,  kRGB8Planar, kYCbCr422_8, pf::Unknown, 0x12345678};
    // Six kinds, numbered 0 to 5, are crossed with every format. can_write must say yes exactly
    // when write_file finishes without a FormatError; any other exception fails the test.
    for (int k = 0; k <= 5; ++k) {
        const auto kind = static_cast<files::Kind>(k);
        for (uint32_t f : formats) {
            const bool supported = files::can_write(f, kind, lookup);
            // Unknown formats are only asked about: pattern divides by the format's plane count,
            // which is zero for them.
            if (!lookup(f).known) {
                EXPECT_FALSE(supported);
                continue;
            }
            const files::Raster in = pattern(f, 4, 2);
            bool wrote = true;
            try {
                files::write_file(in.view(), kind, {}, lookup);
            } catch (const files::FormatError&) {
                wrote = false;
            }
            EXPECT_EQ(supported, wrote) << lookup(f).name << " kind " << k;
        }
    }
    // Reading is checked apart from writing: CSV is not readable as Mono8, Unknown not from a raw
    // file, and packed Mono10p is.
    EXPECT_FALSE(files::can_read_as(pf::Mono8, files::Kind::Csv, lookup));
    EXPECT_FALSE(files::can_read_as(pf::Unknown, files::Kind::TarvoRaw, lookup));
    EXPECT_TRUE(files::can_read_as(kMono10p, files::Kind::TarvoRaw, lookup));
}

namespace {

// What an output throws on a full disk, say: no format error of the writers can be mistaken for it.
struct OutputFailed {};

// An output that takes `room` bytes and then fails every write and seek.
class FailingOutput final : public files::Output {
public:
    explicit FailingOutput(uint64_t room) : room_(room) {}
    // A write fits while its size is at most the bytes left before room_; the min keeps the
    // subtraction from wrapping. With room 5, writing 3 bytes and then 3 more fails on the second
    // write.
    void write(const void*, size_t size) override {
        if (size > room_ - std::min(room_, pos_)) throw OutputFailed{};
        pos_ += size;
        // size_ is the furthest position reached, so seeking back and rewriting never shrinks it.
        size_ = std::max(size_, pos_);
    }
    void seek(uint64_t offset) override {
        // A seek up to room_ succeeds, even backwards; one beyond it fails like a full device.
        if (offset > room_) throw OutputFailed{};
        pos_ = offset;
    }
    uint64_t position() const override { return pos_; }
    uint64_t size() const override { return size_; }

private:
    uint64_t room_, pos_ = 0, size_ = 0;
};

}  // namespace

// Why: the writers stream to the file, and libpng and libtiff call back into it; an I/O failure must come
// out as itself, at any point of the file, through the C libraries and without a leak.
TEST(IpFilerFiles, AFailingOutputStopsEveryWriterWithItsOwnError) {
    // Each writer first runs to memory to learn the full file size. The failing rooms then fall at
    // the start, a few bytes in, half-way and one byte short of the end.
    const std::pair<files::Kind, uint32_t> cases[] = {
        {files::Kind::TarvoRaw, pf::Mono8}, {files::Kind::Bitmap, pf::RGB8}, {files::Kind::Jpeg, pf::RGB8},
        {files::Kind::Tiff, pf::BGR16},     {files::Kind::Png, pf::RGB8},    {files::Kind::Csv, pf::Mono16}};
    for (const auto& [kind, format] : cases) {
        const files::Raster in = pattern(format, 301, 250);  // several chunks, strips and PNG blocks
        const uint64_t size = files::write_file(in.view(), kind, {}, lookup).size();
        for (const uint64_t room : {uint64_t{0}, uint64_t{5}, size / 2, size - 1}) {
            FailingOutput out(room);
            // EXPECT_THROW names OutputFailed, so the write must end with the output's own
            // exception, not a FormatError or an error of libpng, libtiff or the JPEG library in
            // its place.
            EXPECT_THROW(files::write_file(in.view(), kind, {}, lookup, out), OutputFailed)
                << "kind " << static_cast<int>(kind) << " room " << room;
        }
        FailingOutput enough(size);
        // With exactly enough room the write succeeds and fills as many bytes as the in-memory
        // file.
        EXPECT_NO_THROW(files::write_file(in.view(), kind, {}, lookup, enough));
        EXPECT_EQ(enough.size(), size);
    }
}

namespace {

// An 8-byte magic, two 32-bit fields and four 64-bit fields make 8 + 8 + 32 = 48 bytes, the header
// size the valid cases give.
std::vector<uint8_t> raw_header(uint32_t header_size, uint32_t format, uint64_t w, uint64_t h, uint64_t pitch,
                                uint64_t data_size) {
    std::vector<uint8_t> b = {'Z', 'T', 'R', 'A', 'W', 'I', 'M', '1'};
    files::detail::put32(b, header_size);
    files::detail::put32(b, format);
    files::detail::put64(b, w);
    files::detail::put64(b, h);
    files::detail::put64(b, pitch);
    files::detail::put64(b, data_size);
    return b;
}

std::vector<uint8_t> with_data(std::vector<uint8_t> b, size_t n) {
    b.resize(b.size() + n, 0);
    return b;
}

// A valid 16 x 8 file of the given kind, for the cases to cut or patch.
std::vector<uint8_t> written(uint32_t format, files::Kind kind) {
    const files::Raster in = pattern(format, 16, 8);
    return files::write_file(in.view(), kind, {}, lookup);
}

// Keeps at most keep bytes; a shorter input is returned whole.
std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t keep) {
    b.resize(std::min(b.size(), keep));
    return b;
}

// Overwrites bytes from offset at; the caller keeps at + bytes.size() within b, as no check is
// made here.
std::vector<uint8_t> patched(std::vector<uint8_t> b, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
}

// A PNG signature and IHDR claiming a huge image, with a valid CRC and nothing after it.
std::vector<uint8_t> png_bomb() {
    // A PNG starts with an 8-byte signature, then IHDR's length at 8, its type at 12 and 13 data
    // bytes at 16, the first eight being big-endian width and height. Its CRC sits at 29 and
    // covers bytes 12 to 28.
    std::vector<uint8_t> b = written(pf::RGB8, files::Kind::Png);
    b = patched(b, 16, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF});  // 65535 x 65535
    uint32_t crc = 0xFFFFFFFFu;                                            // CRC-32 of type and data of IHDR
    // Bitwise reflected CRC-32: 0u - (crc & 1) is all ones when the low bit is set, applying the
    // polynomial without a branch. The register starts and ends inverted and is stored big-endian.
    for (size_t i = 12; i < 29; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    return patched(b, 29, {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

}  // namespace

TEST(IpFilerFiles, HostileAndTruncatedFilesAreRefused) {
    // As a pitch, 2^33 times 65535 lines stays within 64 bits but passes 1 GiB, so that case
    // reaches the size limit. The overflow check is reached instead by ~0 / 2 times 4 lines.
    const uint64_t big = uint64_t{1} << 33;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message_part;
    };
    // RGB8 at width 4 needs a 12-byte pitch, so 11 is refused. Bitmap patches follow the standard
    // layout: data offset at 10, info header size at 14 (12 being the core header), width at 18,
    // compression at 30, palette count at 46 (bytes 1,1,0,0 give 257) and four-byte palette
    // entries from 54.
    const Case cases[] = {
        {"empty", {}, "unknown file format"},
        {"wrong magic", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "unknown file format"},
        {"raw truncated header", cut(raw_header(48, pf::Mono8, 4, 4, 4, 16), 30), "truncated"},
        {"raw header size below 48", with_data(raw_header(40, pf::Mono8, 4, 4, 4, 16), 16), "header size"},
        {"raw header size beyond the file", with_data(raw_header(0xFFFFFFF0u, pf::Mono8, 4, 4, 4, 16), 16), "length"},
        {"raw unknown format", with_data(raw_header(48, 0x12345678, 4, 4, 4, 16), 16), "not supported"},
        {"raw Unknown format", with_data(raw_header(48, pf::Unknown, 4, 4, 4, 16), 16), "not supported"},
        {"raw zero width", raw_header(48, pf::Mono8, 0, 4, 4, 0), "out of range"},
        {"raw zero height", raw_header(48, pf::Mono8, 4, 0, 4, 0), "out of range"},
        {"raw side beyond 65535", with_data(raw_header(48, pf::Mono8, 65536, 1, 65536, 65536), 65536), "out of range"},
        {"raw pitch below minimum", with_data(raw_header(48, pf::RGB8, 4, 4, 11, 44), 44), "line pitch"},
        {"raw pitch times height overflows", raw_header(48, pf::Mono8, 4, 4, ~uint64_t{0} / 2, 16), "overflows"},
        {"raw pixel memory beyond 1 GiB", raw_header(48, pf::Mono8, 65535, 65535, big, 0), "exceeds"},
        {"raw data size mismatch", with_data(raw_header(48, pf::Mono8, 4, 4, 4, 15), 15), "data size"},
        {"raw data truncated", with_data(raw_header(48, pf::Mono8, 4, 4, 4, 16), 15), "length"},
        {"raw trailing bytes", with_data(raw_header(48, pf::Mono8, 4, 4, 4, 16), 17), "length"},
        {"bmp truncated header", cut(written(pf::Mono8, files::Kind::Bitmap), 40), "truncated"},
        {"bmp data truncated", cut(written(pf::BGR8, files::Kind::Bitmap), 200), "beyond"},
        {"bmp offset beyond file", patched(written(pf::BGR8, files::Kind::Bitmap), 10, {0xF0, 0xFF, 0xFF, 0x7F}),
         "beyond"},
        {"bmp palette of 257", patched(written(pf::Mono8, files::Kind::Bitmap), 46, {1, 1, 0, 0}), "palette"},
        {"bmp colour palette", patched(written(pf::Mono8, files::Kind::Bitmap), 54 + 4 * 7, {1, 2, 3}), "grey"},
        {"bmp RLE", patched(written(pf::Mono8, files::Kind::Bitmap), 30, {1}), "compression"},
        {"bmp zero width", patched(written(pf::BGR8, files::Kind::Bitmap), 18, {0, 0, 0, 0}), "invalid"},
        {"bmp width x height beyond 1 GiB",
         patched(written(pf::BGR8, files::Kind::Bitmap), 18, {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0}), "exceeds"},
        {"bmp core header", patched(written(pf::BGR8, files::Kind::Bitmap), 14, {12, 0, 0, 0}), "header size"},
        {"png truncated", cut(written(pf::RGB8, files::Kind::Png), 60), "PNG"},
        {"png bad crc", patched(written(pf::RGB8, files::Kind::Png), 29, {0, 0, 0, 0}), "PNG"},
        {"png bomb", png_bomb(), "exceeds"},
        {"jpeg truncated", cut(written(pf::RGB8, files::Kind::Jpeg), 300), "JPEG"},
        {"jpeg header only", cut(written(pf::RGB8, files::Kind::Jpeg), 4), "JPEG"},
        {"tiff truncated", cut(written(pf::RGB8, files::Kind::Tiff), 100), "TIFF"},
        {"tiff header only", cut(written(pf::RGB8, files::Kind::Tiff), 8), "TIFF"},
    };
    // Each case must end in a FormatError whose message contains the fragment. A read that returns
    // is a failure, and any other exception escapes the loop and fails the test.
    for (const Case& c : cases) {
        try {
            files::read_file(c.bytes.data(), c.bytes.size(), lookup);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const files::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.name << ": " << e.what();
        }
    }
}
