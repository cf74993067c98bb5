// flat_field_correction.cpp — FlatFieldCorrection against a mean flat frame, by multiplication or addition.
#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {
namespace {

// Target 0 means the flat frame's own mean: per plane, or per Bayer colour with both greens together.
std::array<double, 3> flat_targets(const MeanFrame& flat, uint32_t target) {
    if (target != 0) return {double(target), double(target), double(target)};
    std::array<double, 3> sum{}, n{};
    const Frame& s = flat.shape;
    for (size_t c = 0; c < flat.sums.size(); ++c)
        for (size_t y = 0; y < s.height; ++y)
            for (size_t x = 0; x < s.width; ++x) {
                const size_t k = s.colour_of(c, x, y);
                sum[k] += flat.at(c, y * s.width + x);
                n[k] += 1;
            }
    std::array<double, 3> t{};
    for (size_t k = 0; k < 3; ++k) t[k] = n[k] ? sum[k] / n[k] : 0.0;
    return t;
}

}  // namespace

void flat_field(Frame& f, const MeanFrame& flat, FlatMode mode, uint32_t target) {
    if (mode == FlatMode::Off) return;
    const uint32_t max = f.max();
    const std::array<double, 3> t = flat_targets(flat, target);
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (size_t y = 0; y < f.height; ++y)
            for (size_t x = 0; x < f.width; ++x) {
                const size_t k = f.colour_of(c, x, y);
                const size_t i = y * f.width + x;
                const double ff = flat.at(c, i), v = f.ch[c][i];
                const double out = mode == FlatMode::Addition ? v + (t[k] - ff) : ff == 0 ? max : v * t[k] / ff;
                f.ch[c][i] = round_clamp(out, max);
            }
}

}  // namespace pelkora_sdk::ip
