// balance_ratio.cpp — BalanceRatio: per-channel offset, gain, offset; grey-world white balance.
#include <algorithm>

#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {
namespace {

// Adds the selector's before offset, scales the sum by its ratio, then adds its after offset: with
// before 0, ratio 2 and after 0, a value of 100 becomes 200.
inline double balanced(double v, const Balance& b, size_t k) { return (v + b.before[k]) * b.ratio[k] + b.after[k]; }

}  // namespace

// Each sample of every colour plane is balanced with the selector that colour_of gives for its
// plane and position, then rounded and clamped to the frame's maximum value.
void balance(Frame& f, const Balance& b) {
    const uint32_t max = f.max();
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (size_t y = 0; y < f.height; ++y)
            for (size_t x = 0; x < f.width; ++x) {
                uint16_t& v = f.ch[c][y * f.width + x];
                v = round_clamp(balanced(v, b, f.colour_of(c, x, y)), max);
            }
}

void balance_ycbcr422(uint8_t* data, size_t width, size_t height, size_t pitch, const Balance& b) {
    // Y0 Cb Y1 Cr: selectors Y 3, Cb 4, Cr 5.
    static constexpr size_t kSelector[4] = {3, 4, 3, 5};
    for (size_t y = 0; y < height; ++y) {
        uint8_t* line = data + y * pitch;
        // Only width * 2 bytes of each line are touched, so padding up to the pitch stays as it
        // was; the selector repeats every four bytes.
        for (size_t i = 0; i < width * 2; ++i) line[i] = uint8_t(round_clamp(balanced(line[i], b, kSelector[i % 4]), 255));
    }
}

std::array<double, 3> grey_world_ratios(const Frame& f) {
    std::array<uint64_t, 3> sum{}, n{};
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (size_t y = 0; y < f.height; ++y)
            for (size_t x = 0; x < f.width; ++x) {
                const size_t k = f.colour_of(c, x, y);
                sum[k] += f.ch[c][y * f.width + x];
                ++n[k];
            }
    std::array<double, 3> mean{};
    for (size_t k = 0; k < 3; ++k) mean[k] = n[k] ? double(sum[k]) / double(n[k]) : 0.0;
    // A channel's ratio brings its mean to green's (means 100, 200, 50 give 2, 1, 4), capped at
    // 16; a channel with zero mean keeps 1.
    auto ratio = [&](double m) { return m == 0 ? 1.0 : std::clamp(mean[1] / m, 0.0, 16.0); };
    return {ratio(mean[0]), 1.0, ratio(mean[2])};
}

}  // namespace pelkora_sdk::ip
