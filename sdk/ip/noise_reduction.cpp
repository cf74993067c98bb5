// noise_reduction.cpp — NoiseReduction: 3 x 3 median per Bayer sub-grid, or subtraction of a dark frame.
#include <algorithm>

#include "ip/filter_object.h"

namespace pelkora_sdk::ip {

void median3x3(Frame& f) {
    std::vector<uint16_t> lo, mid, hi, result;
    for (size_t c = 0; c < f.colour_planes(); ++c) {
        uint16_t* out = f.ch[c].data();
        for_each_window_row(f, c, [&](const Grid& g, size_t gy, const uint16_t* a, const uint16_t* b, const uint16_t* d) {
            // Each column of the window sorted once, then the median of the nine is the median of the
            // largest low, the middle middle and the smallest high of three neighbouring columns.
            const size_t n = g.w + 2;
            lo.resize(n), mid.resize(n), hi.resize(n), result.resize(g.w);
            for (size_t x = 0; x < n; ++x) {
                const uint16_t p = std::min(a[x], b[x]), q = std::max(a[x], b[x]);
                lo[x] = std::min(p, d[x]);
                const uint16_t r = std::max(p, d[x]);
                mid[x] = std::min(q, r);
                hi[x] = std::max(q, r);
            }
            for (size_t x = 0; x < g.w; ++x) {
                const uint16_t l = std::max(std::max(lo[x], lo[x + 1]), lo[x + 2]);
                const uint16_t h = std::min(std::min(hi[x], hi[x + 1]), hi[x + 2]);
                const uint16_t m0 = std::min(mid[x], mid[x + 1]), m1 = std::max(mid[x], mid[x + 1]);
                const uint16_t m = std::max(m0, std::min(m1, mid[x + 2]));
                // median of l, m, h
                const uint16_t u = std::min(l, m), v = std::max(l, m);
                result[x] = std::max(u, std::min(v, h));
            }
            uint16_t* dst = out + grid_index(f, g, 0, gy);
            if (g.step == 1)
                std::copy(result.begin(), result.end(), dst);
            else
                for (size_t x = 0; x < g.w; ++x) dst[x * g.step] = result[x];
        });
    }
}

void subtract_dark(Frame& f, const MeanFrame& dark) {
    const uint32_t max = f.max();
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (size_t i = 0; i < f.pixels(); ++i) f.ch[c][i] = round_clamp(f.ch[c][i] - dark.at(c, i), max);
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

using Tarvo::EZtNoiseReductionMode_t;

struct NoiseSettings {
    EZtNoiseReductionMode_t mode = EZtNoiseReductionMode_t::Off;
};

class NoiseReductionFilter final : public CalibratingFilter<NoiseSettings, Tarvo::IZtNoiseReductionFilter> {
public:
    NoiseReductionFilter() : CalibratingFilter(Tarvo::EZtFilterType_t::NoiseReduction, "IZtNoiseReductionFilter") {
        set_features({EnumFeature(
                          "NoiseReductionMode", {{"Off", 0}, {"Simple", 1}, {"SubtractingLightShieldingImage", 2}},
                          [this] { return int64_t(GetNoiseReductionMode()); },
                          [this](int64_t v) { SetNoiseReductionMode(EZtNoiseReductionMode_t(v)); }),
                      BoolFeature(
                          "CalibrationEnable", [this] { return IsCalibrationEnabled(); },
                          [this](bool v) { SetCalibrationEnabled(v); })});
    }
    EZtNoiseReductionMode_t GetNoiseReductionMode() const override { return s_.Copy().mode; }
    void SetNoiseReductionMode(EZtNoiseReductionMode_t mode) override {
        CheckMember(iface(), "SetNoiseReductionMode", mode);
        s_.Update([&](NoiseSettings& s) { s.mode = mode; });
    }

private:
    bool apply(FilterImage& image) override {
        if (calibration_.collect(image.frame)) return false;
        switch (s_.Copy().mode) {
        case EZtNoiseReductionMode_t::Simple: median3x3(image.frame); return true;
        case EZtNoiseReductionMode_t::SubtractingLightShieldingImage:
            subtract_dark(image.frame, calibration_.frame_for(image.frame));
            return true;
        default: return false;
        }
    }
};

}  // namespace

Tarvo::IZtFilterReleasable* make_noise_reduction() { return new NoiseReductionFilter(); }

}  // namespace pelkora_sdk::ip
