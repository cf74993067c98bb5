// edge_enhancement.cpp — EdgeEnhancement: unsharp masking against the 3 x 3 box mean, per Bayer sub-grid:
// v + strength (9 v - S) / 9 where |9 v - S| > 9 threshold, S the integer sum of the window.
#include <cmath>

#include "ip/filters/filter_object.h"

namespace pelkora_sdk::ip {

// Each colour plane is processed one sub-grid row at a time. a, b and d are the rows above, at and
// below, each with one neighbour on either side. Pixels whose difference from the window does not
// pass the threshold are not written.
void edge_enhance(Frame& f, double strength, uint32_t threshold) {
    if (strength == 0) return;
    const uint32_t max = f.max();
    std::vector<uint32_t> column;
    for (size_t c = 0; c < f.colour_planes(); ++c) {
        uint16_t* out = f.ch[c].data();
        for_each_window_row(f, c,
                            [&](const Grid& g, size_t gy, const uint16_t* a, const uint16_t* b, const uint16_t* d) {
                                // The rows carry one neighbour on each side, so there are g.w + 2
                                // column sums. Each sum serves three output pixels.
                                column.resize(g.w + 2);
                                for (size_t x = 0; x < g.w + 2; ++x) column[x] = uint32_t(a[x]) + b[x] + d[x];
                                uint16_t* dst = out + grid_index(f, g, 0, gy);
                                for (size_t x = 0; x < g.w; ++x) {
                                    // 9 d = 9 v - S in integers: the threshold test is exact, and the result is rounded
                                    // once.
                                    const int64_t v = b[x + 1];
                                    // For example, take v = 100 with eight neighbours of 90. Then
                                    // S = 820 and d9 = 80. With threshold 5 (45 < 80) and strength
                                    // 1, the result is 100 + 80 / 9 = 108.9, which rounds to 109.
                                    const int64_t d9 = 9 * v - int64_t(column[x] + column[x + 1] + column[x + 2]);
                                    if (uint64_t(d9 < 0 ? -d9 : d9) > 9 * uint64_t(threshold))
                                        dst[x * g.step] = round_clamp(double(v) + strength * double(d9) / 9.0, max);
                                }
                            });
    }
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

struct EdgeSettings {
    double strength = 1.0;
    uint32_t threshold = 0;
};

// Strength scales the difference from the box mean, and threshold is compared with that difference
// in pixel units.
class EdgeEnhancementFilter final : public SimpleFilter<EdgeSettings, Tarvo::IZtEdgeEnhancementFilter> {
public:
    EdgeEnhancementFilter()
        : SimpleFilter(Tarvo::EZtFilterType_t::EdgeEnhancement, PELKORA_IFACE(IZtEdgeEnhancementFilter)) {
        set_features({FloatFeature(
                          "Strength", 0, 16, [this] { return GetStrength(); }, [this](double v) { SetStrength(v); }),
                      IntFeature(
                          "Threshold", 0, 65535, [this] { return int64_t(GetThreshold()); },
                          [this](int64_t v) { SetThreshold(uint32_t(v)); })});
    }
    double GetStrength() const override { return s_.Copy().strength; }
    void SetStrength(double strength) override {
        CheckFloat(PELKORA_OP(IZtEdgeEnhancementFilter, SetStrength), strength, 0, 16);
        s_.Update([&](EdgeSettings& s) { s.strength = strength; });
    }
    uint32_t GetThreshold() const override { return s_.Copy().threshold; }
    void SetThreshold(uint32_t threshold) override {
        CheckRangeU(PELKORA_OP(IZtEdgeEnhancementFilter, SetThreshold), threshold, 0, 65535);
        s_.Update([&](EdgeSettings& s) { s.threshold = threshold; });
    }

private:
    bool apply(FilterImage& image) override {
        const EdgeSettings s = s_.Copy();
        // The threshold must fit the frame's depth, so a threshold of 300 fails on an 8-bit frame.
        check_for_depth("threshold", s.threshold, 0, image.frame.max(), image.frame.bits);
        // Zero strength changes nothing, so false is returned and edge_enhance is not called.
        if (s.strength == 0) return false;
        edge_enhance(image.frame, s.strength, s.threshold);
        return true;
    }
};

}  // namespace

// The filter is made with new, and the caller gets the only pointer to it.
Tarvo::IZtFilterReleasable* make_edge_enhancement() { return new EdgeEnhancementFilter(); }

}  // namespace pelkora_sdk::ip
