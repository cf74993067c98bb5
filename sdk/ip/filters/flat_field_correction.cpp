// flat_field_correction.cpp — FlatFieldCorrection against a mean flat frame, by multiplication or addition.
#include "ip/filters/filter_object.h"

namespace pelkora_sdk::ip {
namespace {

// Target 0 means the flat frame's own mean: per plane, or per Bayer colour with both greens together.
std::array<double, 3> flat_targets(const MeanFrame& flat, uint32_t target) {
    // A nonzero target is used as it is for all three colours.
    if (target != 0) return {double(target), double(target), double(target)};
    std::array<double, 3> sum{}, n{};
    const Frame& s = flat.shape;
    for (size_t c = 0; c < flat.sums.size(); ++c)
        for (size_t y = 0; y < s.height; ++y)
            for (size_t x = 0; x < s.width; ++x) {
                // k is the plane itself for mono and colour frames. For a Bayer frame, R gives 0,
                // B gives 2, and both greens give 1.
                const size_t k = s.colour_of(c, x, y);
                sum[k] += flat.at(c, y * s.width + x);
                n[k] += 1;
            }
    std::array<double, 3> t{};
    // A colour with no samples gets target 0. In a mono flat frame, only t[0] is ever filled.
    for (size_t k = 0; k < 3; ++k) t[k] = n[k] ? sum[k] / n[k] : 0.0;
    return t;
}

}  // namespace

void flat_field(Frame& f, const MeanFrame& flat, FlatMode mode, uint32_t target) {
    // In Off mode the frame is left as it is, and flat_targets is never computed.
    if (mode == FlatMode::Off) return;
    const uint32_t max = f.max();
    const std::array<double, 3> t = flat_targets(flat, target);
    // Only the colour planes are corrected, so alpha passes unchanged.
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (size_t y = 0; y < f.height; ++y)
            for (size_t x = 0; x < f.width; ++x) {
                const size_t k = f.colour_of(c, x, y);
                const size_t i = y * f.width + x;
                const double ff = flat.at(c, i), v = f.ch[c][i];
                // Take v 100, flat 50 and target 80. Multiplication gives 100·80/50 = 160, and
                // addition gives 100 + 30 = 130. A zero flat sample gives the maximum in
                // multiplication mode.
                const double out = mode == FlatMode::Addition ? v + (t[k] - ff) : ff == 0 ? max : v * t[k] / ff;
                // Results are rounded and clamped, so addition below zero gives 0 and a product
                // above the maximum gives the maximum.
                f.ch[c][i] = round_clamp(out, max);
            }
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

using Tarvo::EZtFlatFieldCorrectionMode_t;

struct FlatSettings {
    EZtFlatFieldCorrectionMode_t mode = EZtFlatFieldCorrectionMode_t::Off;
    uint32_t target = 0;
};

class FlatFieldCorrectionFilter final : public CalibratingFilter<FlatSettings, Tarvo::IZtFlatFieldCorrectionFilter> {
public:
    FlatFieldCorrectionFilter()
        : CalibratingFilter(Tarvo::EZtFilterType_t::FlatFieldCorrection, PELKORA_IFACE(IZtFlatFieldCorrectionFilter)) {
        set_features({EnumFeature(
                          "FlatFieldCorrectionMode", {{"Off", 0}, {"Multiplication", 1}, {"Addition", 2}},
                          [this] { return int64_t(GetFlatFieldCorrectionMode()); },
                          [this](int64_t v) { SetFlatFieldCorrectionMode(EZtFlatFieldCorrectionMode_t(v)); }),
                      calibration_feature(),
                      IntFeature(
                          "CalibrationTargetValue", 0, 65535, [this] { return int64_t(GetCalibrationTargetValue()); },
                          [this](int64_t v) { SetCalibrationTargetValue(uint32_t(v)); })});
    }
    EZtFlatFieldCorrectionMode_t GetFlatFieldCorrectionMode() const override { return s_.Copy().mode; }
    void SetFlatFieldCorrectionMode(EZtFlatFieldCorrectionMode_t mode) override {
        CheckMember(PELKORA_OP(IZtFlatFieldCorrectionFilter, SetFlatFieldCorrectionMode), mode);
        s_.Update([&](FlatSettings& s) { s.mode = mode; });
    }
    uint32_t GetCalibrationTargetValue() const override { return s_.Copy().target; }
    void SetCalibrationTargetValue(uint32_t target) override {
        // Only the 16-bit range is checked here. The check against the image's depth waits until
        // apply, when the depth is known.
        CheckRangeU(PELKORA_OP(IZtFlatFieldCorrectionFilter, SetCalibrationTargetValue), target, 0, 65535);
        s_.Update([&](FlatSettings& s) { s.target = target; });
    }

private:
    bool apply(FilterImage& image) override {
        const FlatSettings s = s_.Copy();
        // While calibration is on, each image is added to the flat frame and left unchanged.
        // Collecting comes before the mode test, so a flat frame is gathered even when the mode is
        // Off.
        if (calibration_.collect(image.frame)) return false;
        if (s.mode == EZtFlatFieldCorrectionMode_t::Off) return false;
        // The target must fit the sample depth: 300 is refused for 8-bit images, and 0 (the flat
        // frame's own mean) is always allowed.
        check_for_depth("target", s.target, 0, image.frame.max(), image.frame.bits);
        const FlatMode mode =
            s.mode == EZtFlatFieldCorrectionMode_t::Addition ? FlatMode::Addition : FlatMode::Multiplication;
        // frame_for refuses a missing or mismatched flat frame before flat_field changes any
        // sample.
        flat_field(image.frame, calibration_.frame_for(image.frame), mode, s.target);
        return true;
    }
};

}  // namespace

Tarvo::IZtFilterReleasable* make_flat_field_correction() { return new FlatFieldCorrectionFilter(); }

}  // namespace pelkora_sdk::ip
