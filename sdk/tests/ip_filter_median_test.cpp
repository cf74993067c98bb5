// The 8-bit median on image lines against the median on sample planes, which the kernel tests check
// against a textbook reference: sizes from one pixel up, past one vector step and not a multiple of it, and
// lines longer than the pieces a line is worked on in.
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
const std::pair<size_t, size_t> kSizes[] = {{1, 1}, {1, 9},  {9, 1},  {37, 1}, {1, 37},  {2, 2},    {3, 3},   {17, 13},
                                            {2, 7}, {32, 3}, {33, 4}, {70, 5}, {65, 66}, {1030, 3}, {3100, 2}};

// The samples of an interleaved buffer as a frame, each taken at most as the depth's maximum.
template <class T>
ip::Frame frame_of(const std::vector<T>& samples, size_t w, size_t h, size_t pitch, const Kind& k, unsigned bits) {
    ip::Frame f = ip::make_frame(w, h, bits, k.layout, k.channels == 4);
    for (size_t c = 0; c < k.channels; ++c)
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                f.ch[c][y * w + x] = uint16_t(std::min<uint32_t>(samples[y * pitch + x * k.channels + c], f.max()));
    return f;
}

// Runs the line median on random samples (`mask`: the bits they may have) of every kind and size, on every
// instruction-set level the processor has.
template <class T, class Median>
void check_against_planes(unsigned bits, std::initializer_list<uint32_t> masks, Median median) {
    std::mt19937 rng(5);
    for (const Kind& k : kKinds)
        for (auto [w, h] : kSizes)
            for (uint32_t mask : masks)
                for (ip::CpuLevel level : runnable_levels()) {
                    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(w) + " x " + std::to_string(h) + " bits " +
                                 std::to_string(bits) + " mask " + std::to_string(mask) + " " + ip::level_name(level));
                    // Padded lines: the samples past each line's pixels stay as they were.
                    const size_t pitch = w * k.channels + 3;
                    std::vector<T> samples(pitch * h);
                    for (T& v : samples) v = T(rng() & mask);
                    std::vector<T> result = samples;
                    median(result.data(), w, h, pitch, k, level);
                    ip::Frame expected = frame_of(samples, w, h, pitch, k, bits);
                    ip::median3x3(expected);
                    EXPECT_EQ(frame_of(result, w, h, pitch, k, 16).ch, expected.ch);
                    for (size_t y = 0; y < h; ++y)
                        for (size_t i = w * k.channels; i < pitch; ++i)
                            EXPECT_EQ(result[y * pitch + i], samples[y * pitch + i]);
                }
}

}  // namespace

TEST(IpFilterMedian, LinesMatchThePlanePathAtEveryBorder) {
    // Mask 3: many equal samples.
    check_against_planes<uint8_t>(
        8, {255, 3}, [](uint8_t* data, size_t w, size_t h, size_t pitch, const Kind& k, ip::CpuLevel level) {
            ip::median3x3_bytes(data, w, h, pitch, k.channels, k.filtered, k.layout == Layout::Bayer, level);
        });
    // 12-bit samples in 16-bit words, some with stray high bits: those count as the maximum, alpha's too.
    for (unsigned bits : {12u, 16u})
        check_against_planes<uint16_t>(
            bits, {0xffff, 0x1003},
            [&](uint16_t* data, size_t w, size_t h, size_t pitch, const Kind& k, ip::CpuLevel level) {
                ip::median3x3_words(data, w, h, pitch, k.channels, k.filtered, k.layout == Layout::Bayer,
                                    uint16_t((1u << bits) - 1), level);
            });
}

TEST(IpFilterMedian, ImagesThroughTheFilter) {
    for (const char* format : {"Mono8", "BayerGB8", "RGB8", "BGRa8", "Mono12", "BayerRG16", "BGRa10"}) {
        for (auto [w, h] : {std::pair<size_t, size_t>{1, 1}, {5, 1}, {45, 9}}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(w) + " x " + std::to_string(h));
            const auto* fmt = pelkora_sdk::pixel::find_format(format);
            const Layout layout = fmt->bayer ? Layout::Bayer : fmt->mono ? Layout::Mono : Layout::Colour;
            ip::Frame frame = seeded(w, h, fmt->depth, layout, 3, fmt->components == 4);
            Filter<Tarvo::IZtNoiseReductionFilter> filter{EZtFilterType_t::NoiseReduction};
            filter->SetNoiseReductionMode(Tarvo::EZtNoiseReductionMode_t::Simple);
            Image image(frame, format);
            filter.object->Filter(image.get());
            const std::vector<uint16_t> before = ip::interleave(frame);
            ip::median3x3(frame);
            EXPECT_EQ(image.samples(), ip::interleave(frame));

            // While calibrating, an image is collected and left as it is.
            filter->SetCalibrationEnabled(true);
            Image second(w, h, format);
            second.write(seeded(w, h, fmt->depth, layout, 3, fmt->components == 4));
            filter.object->Filter(second.get());
            EXPECT_EQ(second.samples(), before);
        }
    }
}
