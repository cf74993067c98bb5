// noise_reduction.cpp — NoiseReduction: 3 x 3 median per Bayer sub-grid, or subtraction of a dark frame.
#include <algorithm>

#include "ip/filter_object.h"

namespace pelkora_sdk::ip {

void median3x3(Frame& f) {
    for (size_t c = 0; c < f.colour_planes(); ++c) {
        const std::vector<uint16_t> src = f.ch[c];
        for (const Grid& g : neighbourhood_grids(f)) {
            for (size_t gy = 0; gy < g.h; ++gy) {
                size_t rows[3];
                for (int d = 0; d < 3; ++d) rows[d] = (g.y0 + reflect101(ptrdiff_t(gy) + d - 1, g.h) * g.step) * f.width;
                for (size_t gx = 0; gx < g.w; ++gx) {
                    uint16_t win[9];
                    int n = 0;
                    for (int dx = -1; dx <= 1; ++dx) {
                        const size_t x = g.x0 + reflect101(ptrdiff_t(gx) + dx, g.w) * g.step;
                        for (size_t r : rows) win[n++] = src[r + x];
                    }
                    std::nth_element(win, win + 4, win + 9);
                    f.ch[c][(g.y0 + gy * g.step) * f.width + g.x0 + gx * g.step] = win[4];
                }
            }
        }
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
        set_features({enum_feature(
                          "NoiseReductionMode", {{"Off", 0}, {"Simple", 1}, {"SubtractingLightShieldingImage", 2}},
                          [this] { return int64_t(GetNoiseReductionMode()); },
                          [this](int64_t v) { SetNoiseReductionMode(EZtNoiseReductionMode_t(v)); }),
                      bool_feature(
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
