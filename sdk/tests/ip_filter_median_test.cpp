// The 8-bit median on image lines against the median on sample planes, which the kernel tests check
// against a textbook reference: sizes from one pixel up, past one vector step and not a multiple of it.
#include <random>

#include "ip_filter_test_util.h"

using namespace filter_test;
using ip::Layout;

namespace {

struct Kind {
    const char* name;
    Layout layout;
    size_t channels, filtered;
};
const Kind kKinds[] = {{"mono", Layout::Mono, 1, 1},
                       {"bayer", Layout::Bayer, 1, 1},
                       {"rgb", Layout::Colour, 3, 3},
                       {"rgba", Layout::Colour, 4, 3}};
const std::pair<size_t, size_t> kSizes[] = {{1, 1},  {1, 9},  {9, 1},  {37, 1}, {1, 37}, {2, 2},  {3, 3},
                                            {17, 13}, {2, 7}, {32, 3}, {33, 4}, {70, 5}, {65, 66}};

// The samples of an interleaved 8-bit buffer as a frame.
ip::Frame frame_of(const std::vector<uint8_t>& bytes, size_t w, size_t h, size_t pitch, const Kind& k) {
    ip::Frame f = ip::make_frame(w, h, 8, k.layout, k.channels == 4);
    for (size_t c = 0; c < k.channels; ++c)
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) f.ch[c][y * w + x] = bytes[y * pitch + x * k.channels + c];
    return f;
}

}  // namespace

TEST(IpFilterMedian, BytesMatchThePlanePathAtEveryBorder) {
    std::mt19937 rng(5);
    for (const Kind& k : kKinds)
        for (auto [w, h] : kSizes)
            for (uint8_t mask : {uint8_t(255), uint8_t(3)}) {  // 3: many equal samples
                SCOPED_TRACE(std::string(k.name) + " " + std::to_string(w) + " x " + std::to_string(h) + " mask " +
                             std::to_string(mask));
                // Padded lines: the bytes past each line's samples stay as they were.
                const size_t pitch = w * k.channels + 3;
                std::vector<uint8_t> bytes(pitch * h);
                for (uint8_t& b : bytes) b = uint8_t(rng()) & mask;
                std::vector<uint8_t> result = bytes;
                ip::median3x3_bytes(result.data(), w, h, pitch, k.channels, k.filtered, k.layout == Layout::Bayer);
                ip::Frame expected = frame_of(bytes, w, h, pitch, k);
                ip::median3x3(expected);
                EXPECT_EQ(frame_of(result, w, h, pitch, k).ch, expected.ch);
                for (size_t y = 0; y < h; ++y)
                    for (size_t i = w * k.channels; i < pitch; ++i) EXPECT_EQ(result[y * pitch + i], bytes[y * pitch + i]);
            }
}

TEST(IpFilterMedian, EightBitImagesThroughTheFilter) {
    for (const char* format : {"Mono8", "BayerGB8", "RGB8", "BGRa8"}) {
        for (auto [w, h] : {std::pair<size_t, size_t>{1, 1}, {5, 1}, {45, 9}}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(w) + " x " + std::to_string(h));
            const auto* fmt = pelkora::pixel::find_format(format);
            const Layout layout = fmt->bayer ? Layout::Bayer : fmt->mono ? Layout::Mono : Layout::Colour;
            ip::Frame frame = seeded(w, h, 8, layout, 3, fmt->components == 4);
            Filter<Tarvo::IZtNoiseReductionFilter> filter{EZtFilterType_t::NoiseReduction};
            filter->SetNoiseReductionMode(Tarvo::EZtNoiseReductionMode_t::Simple);
            Image image(frame, format);
            filter.object->Filter(image.get());
            const std::vector<uint16_t> before = ip::interleave(frame);
            ip::median3x3(frame);
            EXPECT_EQ(image.samples(), ip::interleave(frame));

            // While calibrating, an image is collected and left as it is, 8-bit ones too.
            filter->SetCalibrationEnabled(true);
            Image second(w, h, format);
            second.write(seeded(w, h, 8, layout, 3, fmt->components == 4));
            filter.object->Filter(second.get());
            EXPECT_EQ(second.samples(), before);
        }
    }
}
