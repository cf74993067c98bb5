// The pixel codec: round trips of every format it knows, and the byte layouts that other programs rely on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "GCBase/exceptions.h"
#include "pixel/codec.h"

namespace {

using namespace pelkora_sdk::pixel;

// Holds one image's bytes and a view over them. The buffer is filled with 0xEE and made 16 bytes
// longer than the planes, so a write past the image shows as a changed byte. The view's fifth
// field is pitch * height, the size of one plane.
struct Memory {
    std::vector<uint8_t> bytes;
    ImageView view;
    Memory(const Format& f, size_t width, size_t height) {
        const size_t pitch = line_pitch(f, width);
        bytes.assign(pitch * height * f.planes + 16, 0xEE);  // 0xEE past the end shows stray writes
        view = {bytes.data(), width, height, pitch, pitch * height, &f};
    }
};

// Random samples that a format can hold: depth bits, a shared chroma pair equal across its group.
std::vector<uint16_t> random_samples(const Codec& k, size_t width, size_t height, std::mt19937& rng) {
    // Each sample is masked to the codec's max, so it fits the format's depth. Then, in each group
    // of g pixels that share chroma, channels 1 and 2 of the later pixels are copied from the
    // group's first pixel. For example, with g = 2 and 3 channels, s[4] = s[1] and s[5] = s[2].
    // Only then can a pack and unpack give back exactly the same samples. With g = 1 the inner
    // loop does nothing.
    std::vector<uint16_t> s(width * height * k.channels());
    for (auto& v : s) v = static_cast<uint16_t>(rng() & k.max());
    const unsigned g = k.group(), c = k.channels();
    for (size_t i = 0; i < width * height; i += g)
        for (unsigned p = 1; p < g; ++p)
            for (unsigned ch = 1; ch < 3; ++ch) s[(i + p) * c + ch] = s[i * c + ch];
    return s;
}

// Each known format must have a codec exactly when its codec flag says so. Formats without a codec
// are skipped, and the rest are counted.
TEST(PixelCodec, EveryCodecFormatRoundTrips) {
    std::mt19937 rng(7);
    int formats = 0;
    for (const Format& f : all_formats()) {
        const Codec* k = Codec::find(f.value);
        ASSERT_EQ(k != nullptr, f.codec) << f.name;
        if (!k) continue;
        ++formats;
        // An odd width where the format allows one, so a packed line ends inside a byte.
        for (size_t width : {size_t(12), size_t(k->group() == 1 ? 7 : 4 * k->group())}) {
            SCOPED_TRACE(std::string(f.name) + " width " + std::to_string(width));
            Memory m(f, width, 3);
            const std::vector<uint16_t> samples = random_samples(*k, width, 3, rng);
            k->pack(samples, m.view);
            EXPECT_EQ(k->unpack(m.view), samples);
            // Counts the bytes of all planes. Every byte after them must still hold 0xEE.
            const size_t used = m.view.line_pitch * 3 * f.planes;
            for (size_t i = used; i < m.bytes.size(); ++i) ASSERT_EQ(m.bytes[i], 0xEE) << "byte " << i;
            // Bytes the codec wrote read back and write again to the same bytes.
            std::vector<uint8_t> first(m.bytes.begin(), m.bytes.begin() + used);
            // Packing the unpacked samples again must give byte-for-byte the same output. This
            // shows that unpacking followed by packing leaves the codec's own bytes unchanged.
            k->pack(k->unpack(m.view), m.view);
            EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + used), first);
        }
    }
    EXPECT_EQ(formats, 184);  // all but Unknown, Mono32, the ten Data words, CBGR10p32, 4:2:0, CJpeg, CH264
}

TEST(PixelCodec, PackMasksSamplesAndZeroesPaddingBits) {
    const Format& f = *find_format("Mono12p");
    Memory m(f, 3, 1);  // 36 bits: the last byte's upper nibble is padding
    // Samples are masked to 12 bits, so three 0xFFF values fill 36 bits: four 0xFF bytes, then
    // 0x0F.
    Codec::find(f.value)->pack({0xFFFF, 0xFFFF, 0xFFFF}, m.view);
    EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + 5),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

// Memory layouts written out by hand from the format definitions.
struct Layout1 {
    const char* format;
    size_t width;
    std::vector<uint16_t> samples;  // canonical channel order
    std::vector<uint8_t> bytes;
};

class PixelCodecLayout : public testing::TestWithParam<Layout1> {};

TEST_P(PixelCodecLayout, PacksToTheDocumentedBytes) {
    const Layout1& c = GetParam();
    const Format& f = *find_format(c.format);
    const Codec& k = *Codec::find(f.value);
    Memory m(f, c.width, 1);
    k.pack(c.samples, m.view);
    EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin(), m.bytes.begin() + c.bytes.size()), c.bytes);
    std::vector<uint16_t> back(c.samples.size());
    k.unpack_line(m.view, 0, back.data());
    EXPECT_EQ(back, c.samples);
}

// Each row gives samples and the bytes worked out for them. For example, in Mono12p, 0xABC and
// 0x123 become 0xBC, then 0x3A (the high nibble A below the low nibble 3 of the second sample),
// then 0x12.
INSTANTIATE_TEST_SUITE_P(
    Pixel, PixelCodecLayout,
    testing::Values(Layout1{"Mono16", 2, {0x1234, 0xABCD}, {0x34, 0x12, 0xCD, 0xAB}},
                    Layout1{"Mono10p", 4, {0x3FF, 0x001, 0x200, 0x155}, {0xFF, 0x07, 0x00, 0x60, 0x55}},
                    Layout1{"Mono12p", 2, {0xABC, 0x123}, {0xBC, 0x3A, 0x12}},
                    Layout1{"Mono10Packed", 2, {0x3FF, 0x001}, {0xFF, 0x13, 0x00}},
                    Layout1{"Mono12Packed", 2, {0xABC, 0x123}, {0xAB, 0x3C, 0x12}},
                    Layout1{"Mono1p", 8, {1, 0, 1, 1, 0, 0, 0, 1}, {0x8D}}, Layout1{"BGR8", 1, {1, 2, 3}, {3, 2, 1}},
                    Layout1{"BGRa8", 1, {1, 2, 3, 4}, {3, 2, 1, 4}},
                    Layout1{"RGB10p32", 1, {0x3FF, 0, 0x3FF}, {0xFF, 0x03, 0xF0, 0x3F}},
                    Layout1{"RGB8_Planar", 2, {1, 2, 3, 4, 5, 6}, {1, 4, 2, 5, 3, 6}},
                    Layout1{"YCbCr8_CbYCr", 1, {10, 20, 30}, {20, 10, 30}},
                    Layout1{"YCbCr422_8", 2, {10, 20, 30, 11, 20, 30}, {10, 20, 11, 30}},
                    Layout1{"YUV422_8_UYVY", 2, {10, 20, 30, 11, 20, 30}, {20, 10, 30, 11}},
                    Layout1{"YCbCr411_8_CbYYCrYY", 4, {1, 8, 9, 2, 8, 9, 3, 8, 9, 4, 8, 9}, {8, 1, 2, 9, 3, 4}},
                    Layout1{"YCbCr411_8", 4, {1, 8, 9, 2, 8, 9, 3, 8, 9, 4, 8, 9}, {1, 2, 8, 3, 4, 9}}),
    [](const testing::TestParamInfo<Layout1>& layout) { return std::string(layout.param.format); });

// The two pixels share one Cb and one Cr, and each is rounded up from the half. Cr becomes (100 +
// 200 + 1) / 2 = 150 by integer division.
TEST(PixelCodec, SharedChromaPacksAsTheMeanOfItsPixels) {
    const Format& f = *find_format("YCbCr422_8");
    Memory m(f, 2, 1);
    Codec::find(f.value)->pack({0, 10, 100, 0, 13, 200}, m.view);
    EXPECT_EQ(m.bytes[1], 12);  // (10 + 13 + 1) / 2
    EXPECT_EQ(m.bytes[3], 150);
}

// The description starts with the caller's name. A value that matches no format is shown as 0x
// followed by eight hex digits.
TEST(PixelCodec, RequireNamesTheUnsupportedFormat) {
    const std::pair<uint32_t, const char*> cases[] = {
        {find_format("Mono32")->value, "IZtFilter::Filter: pixel format Mono32 not supported"},
        {find_format("CJpeg")->value, "IZtFilter::Filter: pixel format CJpeg not supported"},
        {0x12345678u, "IZtFilter::Filter: pixel format 0x12345678 not supported"},
    };
    // If require returns instead of throwing, the expected text is reported as a failure. An
    // exception of another type escapes the catch and fails the test.
    for (const auto& [value, text] : cases) {
        try {
            Codec::require(value, "IZtFilter::Filter");
            ADD_FAILURE() << text;
        } catch (const GenICam::InvalidArgumentException& e) {
            EXPECT_STREQ(e.GetDescription(), text);
        }
    }
}

}  // namespace
