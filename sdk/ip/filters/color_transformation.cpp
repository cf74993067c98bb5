// color_transformation.cpp — ColorTransformation: a 3 x 4 colour matrix, then hue rotation and chroma scale
// in BT.601 YCbCr. Everything stays in double until the one rounding at the end.
#include <cmath>
#include <numbers>

#include "ip/filters/filter_object.h"

namespace pelkora_sdk::ip {

// The 3 x 4 matrix runs first when it is enabled. The hue and saturation rotation runs whenever
// either is non-zero, on the matrix output. Only the final result is rounded and clamped to
// 0..max.
void colour_transform(Frame& f, const ColourTransform& t) {
    const bool rotate = t.hue != 0 || t.saturation != 0;
    if (!t.enabled && !rotate) return;
    const double angle = t.hue * std::numbers::pi / 180.0;
    // The chroma scale is clamped at zero. Saturation +50 gives 1.5, and anything at or below -100
    // gives 0, which removes all chroma.
    const double k = std::max(0.0, 1.0 + t.saturation / 100.0);
    // Folding the scale into the cosine and sine lets one 2 x 2 multiply rotate and scale the
    // chroma together.
    const double cs = std::cos(angle) * k, sn = std::sin(angle) * k;
    // The values are row-major: m[0..2] are the gains of the red row and m[3] its offset, added in
    // the frame's own pixel units. The green and blue rows follow in the same way.
    const auto& m = t.values;
    const uint32_t max = f.max();
    for (size_t i = 0; i < f.pixels(); ++i) {
        double r = f.ch[ChR][i], g = f.ch[ChG][i], b = f.ch[ChB][i];
        if (t.enabled) {
            // The three rows are computed into temporaries, so each row uses the original r, g and
            // b and not a value already changed.
            const double r2 = m[0] * r + m[1] * g + m[2] * b + m[3];
            const double g2 = m[4] * r + m[5] * g + m[6] * b + m[7];
            const double b2 = m[8] * r + m[9] * g + m[10] * b + m[11];
            r = r2, g = g2, b = b2;
        }
        if (rotate) {
            // Chroma centred at zero: the half-scale offset of full-range YCbCr cancels out.
            const double y = 0.299 * r + 0.587 * g + 0.114 * b;
            // Cb and Cr are the scaled colour differences. The rotation below turns them by the
            // angle and multiplies them by k.
            const double cb = (b - y) / 1.772, cr = (r - y) / 1.402;
            const double cb2 = cb * cs - cr * sn, cr2 = cb * sn + cr * cs;
            r = y + 1.402 * cr2;
            b = y + 1.772 * cb2;
            // G is solved from the luma equation using the new R and B, so the pixel's luma is
            // kept. For example, with saturation -100, cb2 = cr2 = 0 and r = b = y, so g = (y -
            // 0.413 y) / 0.587 = y.
            g = (y - 0.299 * r - 0.114 * b) / 0.587;
        }
        f.ch[ChR][i] = round_clamp(r, max);
        f.ch[ChG][i] = round_clamp(g, max);
        f.ch[ChB][i] = round_clamp(b, max);
    }
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

using Tarvo::EZtColorTransformationValueSelector_t;

// The selector picks which of the twelve matrix values ColorTransformationValue reads and writes.
struct ColourSettings {
    ColourTransform t;
    EZtColorTransformationValueSelector_t selector = EZtColorTransformationValueSelector_t::Gain_00;
};

// Offsets are the fourth value of each row of the matrix.
bool is_offset(EZtColorTransformationValueSelector_t s) { return int(s) % 4 == 3; }

class ColorTransformationFilter final : public SimpleFilter<ColourSettings, Tarvo::IZtColorTransformationFilter> {
public:
    ColorTransformationFilter()
        : SimpleFilter(Tarvo::EZtFilterType_t::ColorTransformation, PELKORA_IFACE(IZtColorTransformationFilter)) {
        std::vector<Feature::Entry> selectors;
        // Each name is paired with its index, so a selector's value is its row-major position in
        // the 3 x 4 matrix, and every fourth one (3, 7, 11) is an offset.
        static constexpr const char* kNames[] = {"Gain_00", "Gain_01",  "Gain_02", "Offset_0", "Gain_10", "Gain_11",
                                                 "Gain_12", "Offset_1", "Gain_20", "Gain_21",  "Gain_22", "Offset_2"};
        for (int i = 0; i < 12; ++i) selectors.push_back({kNames[i], i});
        std::vector<Feature> f;
        f.push_back(BoolFeature(
            "ColorTransformationEnable", [this] { return IsColorTransformationEnabled(); },
            [this](bool v) { SetColorTransformationEnabled(v); }));
        f.push_back(selector_feature("ColorTransformationValueSelector",
                                     PELKORA_OP(IZtColorTransformationFilter, SetColorTransformationValueSelector),
                                     std::move(selectors), &ColourSettings::selector, {"ColorTransformationValue"}));
        // The feature range spans the offsets. Gains are narrowed to -16..16 by the setter.
        f.push_back(FloatFeature(
            "ColorTransformationValue", -65535, 65535,
            [this] { return GetColorTransformationValue(s_.Copy().selector); },
            [this](double v) { SetColorTransformationValue(s_.Copy().selector, v); }));
        f.push_back(FloatFeature(
            "HueCorrection", -180, 180, [this] { return GetHueCorrection(); },
            [this](double v) { SetHueCorrection(v); }));
        f.push_back(FloatFeature(
            "SaturationCorrection", -180, 180, [this] { return GetSaturationCorrection(); },
            [this](double v) { SetSaturationCorrection(v); }));
        set_features(std::move(f));
    }
    bool IsColorTransformationEnabled() const override { return s_.Copy().t.enabled; }
    void SetColorTransformationEnabled(bool enabled) override {
        s_.Update([&](ColourSettings& s) { s.t.enabled = enabled; });
    }
    double GetColorTransformationValue(EZtColorTransformationValueSelector_t selector) const override {
        return get_at(PELKORA_OP(IZtColorTransformationFilter, GetColorTransformationValue), selector, values);
    }
    void SetColorTransformationValue(EZtColorTransformationValueSelector_t selector, double value) override {
        // The selector is checked first, so is_offset and set_at only ever see a listed member.
        CheckMember(PELKORA_OP(IZtColorTransformationFilter, SetColorTransformationValue), selector);
        if (is_offset(selector))
            CheckFloat(PELKORA_OP(IZtColorTransformationFilter, SetColorTransformationValue), value, -65535, 65535);
        else
            CheckFloat(PELKORA_OP(IZtColorTransformationFilter, SetColorTransformationValue), value, -16, 16);
        set_at(PELKORA_OP(IZtColorTransformationFilter, SetColorTransformationValue), selector, value, values);
    }
    double GetHueCorrection() const override { return s_.Copy().t.hue; }
    void SetHueCorrection(double degrees) override {
        CheckFloat(PELKORA_OP(IZtColorTransformationFilter, SetHueCorrection), degrees, -180, 180);
        s_.Update([&](ColourSettings& s) { s.t.hue = degrees; });
    }
    double GetSaturationCorrection() const override { return s_.Copy().t.saturation; }
    void SetSaturationCorrection(double percent) override {
        CheckFloat(PELKORA_OP(IZtColorTransformationFilter, SetSaturationCorrection), percent, -180, 180);
        s_.Update([&](ColourSettings& s) { s.t.saturation = percent; });
    }

private:
    static constexpr auto values = [](auto& s) -> auto& { return s.t.values; };
    bool apply(FilterImage& image) override {
        // The offsets are checked against the frame's depth only while the matrix is enabled. For
        // example, an offset of 300 fails on an 8-bit frame, where max is 255.
        const ColourTransform t = s_.Copy().t;
        const int64_t max = image.frame.max();
        if (t.enabled)
            for (size_t i = 3; i < 12; i += 4)
                check_for_depth("offset", int64_t(t.values[i]), -max, max, image.frame.bits);
        // When nothing would change, false is returned and the frame is left untouched.
        if (!t.enabled && t.hue == 0 && t.saturation == 0) return false;
        colour_transform(image.frame, t);
        return true;
    }
};

}  // namespace

// The filter is made with new, and the caller gets the only pointer to it.
Tarvo::IZtFilterReleasable* make_color_transformation() { return new ColorTransformationFilter(); }

}  // namespace pelkora_sdk::ip
