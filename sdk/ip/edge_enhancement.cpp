// edge_enhancement.cpp — EdgeEnhancement: unsharp masking against the 3 x 3 box mean, per Bayer sub-grid.
#include <cmath>

#include "ip/filter_object.h"

namespace pelkora_sdk::ip {

// Each sample is compared with the mean of the 3 × 3 box around it within its own sub-grid,
// samples `step` apart, so Bayer colours never mix. Example: value 100, box sum 810, mean 90, d =
// 10; with strength 1 and threshold 5 it becomes 110, clamped to the depth's maximum.
void edge_enhance(Frame& f, double strength, uint32_t threshold) {
    // Zero strength changes nothing, so the plane copies are skipped.
    if (strength == 0) return;
    const uint32_t max = f.max();
    for (size_t c = 0; c < f.colour_planes(); ++c) {
        // Reads come from this copy, so samples already enhanced never feed a later box.
        const std::vector<uint16_t> src = f.ch[c];  // the box reads unchanged neighbours
        for (const Grid& g : neighbourhood_grids(f)) {
            for (size_t gy = 0; gy < g.h; ++gy) {
                for (size_t gx = 0; gx < g.w; ++gx) {
                    uint32_t sum = 0;
                    for (ptrdiff_t dy = -1; dy <= 1; ++dy) {
                        // Indices past the sub-grid's edge are folded back by reflect101 within
                        // `g.h` and `g.w`, so every box has nine samples of the same colour.
                        const size_t y = g.y0 + reflect101(ptrdiff_t(gy) + dy, g.h) * g.step;
                        for (ptrdiff_t dx = -1; dx <= 1; ++dx)
                            sum += src[y * f.width + g.x0 + reflect101(ptrdiff_t(gx) + dx, g.w) * g.step];
                    }
                    const size_t i = (g.y0 + gy * g.step) * f.width + g.x0 + gx * g.step;
                    const double d = src[i] - sum / 9.0;
                    // The mean includes the centre sample; with threshold 0, every sample that
                    // differs from its mean is changed.
                    if (std::fabs(d) > threshold) f.ch[c][i] = round_clamp(src[i] + strength * d, max);
                }
            }
        }
    }
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

struct EdgeSettings {
    double strength = 1.0;
    uint32_t threshold = 0;
};

class EdgeEnhancementFilter final : public SimpleFilter<EdgeSettings, Tarvo::IZtEdgeEnhancementFilter> {
public:
    EdgeEnhancementFilter() : SimpleFilter(Tarvo::EZtFilterType_t::EdgeEnhancement, "IZtEdgeEnhancementFilter") {
        set_features({float_feature(
                          "Strength", 0, 16, [this] { return GetStrength(); }, [this](double v) { SetStrength(v); }),
                      int_feature(
                          "Threshold", 0, 65535, [this] { return int64_t(GetThreshold()); },
                          [this](int64_t v) { SetThreshold(uint32_t(v)); })});
    }
    double GetStrength() const override { return s_.Copy().strength; }
    void SetStrength(double strength) override {
        // The same 0 to 16 range as the Strength feature, checked before the value is stored.
        CheckFloat(iface(), "SetStrength", strength, 0, 16);
        s_.Update([&](EdgeSettings& s) { s.strength = strength; });
    }
    uint32_t GetThreshold() const override { return s_.Copy().threshold; }
    void SetThreshold(uint32_t threshold) override {
        CheckRangeU(iface(), "SetThreshold", threshold, 0, 65535);
        s_.Update([&](EdgeSettings& s) { s.threshold = threshold; });
    }

private:
    bool apply(FilterImage& image) override {
        const EdgeSettings s = s_.Copy();
        // A threshold above the frame depth's maximum is refused before any work is done.
        check_for_depth("threshold", s.threshold, 0, image.frame.max(), image.frame.bits);
        // Returns false without touching the frame when strength is zero.
        if (s.strength == 0) return false;
        edge_enhance(image.frame, s.strength, s.threshold);
        return true;
    }
};

}  // namespace

Tarvo::IZtFilterReleasable* make_edge_enhancement() { return new EdgeEnhancementFilter(); }

}  // namespace pelkora_sdk::ip
