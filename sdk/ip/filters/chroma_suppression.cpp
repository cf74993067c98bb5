// chroma_suppression.cpp — ChromaSuppression: pulls colours towards their luma in dark and bright parts.
#include "ip/filters/filter_object.h"

namespace pelkora_sdk::ip {

// Each pixel's BT.601 luma is rescaled to the 0..255 scale of the thresholds, and only pixels at
// or below the low threshold, or at or above the high one, are changed. Their R, G and B are
// pulled towards that luma by the factor of their part. The three luma weights sum to one, so y +
// k (c - y) keeps the pixel's luma, apart from rounding.
void chroma_suppress(Frame& f, const ChromaParts& p) {
    const uint32_t max = f.max();
    // A suppression of 0 gives k = 1 and leaves the part unchanged. A suppression of 255 gives k =
    // 0, so every channel becomes y and the pixel turns grey.
    const double k_low = 1.0 - p.suppression[0] / 255.0, k_high = 1.0 - p.suppression[1] / 255.0;
    for (size_t i = 0; i < f.pixels(); ++i) {
        const double r = f.ch[ChR][i], g = f.ch[ChG][i], b = f.ch[ChB][i];
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        // The luma is compared on an 8-bit scale whatever the depth. For example, a 12-bit frame
        // (max 4095) with y = 2048 gives round(127.53) = 128.
        const double y8 = std::round(y * 255.0 / max);
        // The low part is tested first. If threshold[0] >= threshold[1], a pixel that falls in
        // both parts takes k_low.
        const double k = y8 <= p.threshold[0] ? k_low : y8 >= p.threshold[1] ? k_high : 1.0;
        // Pixels between the thresholds, or in a part whose suppression is 0, are skipped and keep
        // their exact value.
        if (k == 1.0) continue;
        f.ch[ChR][i] = round_clamp(y + k * (r - y), max);
        f.ch[ChG][i] = round_clamp(y + k * (g - y), max);
        f.ch[ChB][i] = round_clamp(y + k * (b - y), max);
    }
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

using Tarvo::EZtChromaSuppressionPartSelector_t;

// The selector picks which part, low or high, the ThresholdValue and SuppressionValue features
// read and write.
struct ChromaSettings {
    ChromaParts parts;
    EZtChromaSuppressionPartSelector_t selector = EZtChromaSuppressionPartSelector_t::LowLuminancePart;
};

class ChromaSuppressionFilter final : public SimpleFilter<ChromaSettings, Tarvo::IZtChromaSuppressionFilter> {
public:
    ChromaSuppressionFilter()
        : SimpleFilter(Tarvo::EZtFilterType_t::ChromaSuppression, PELKORA_IFACE(IZtChromaSuppressionFilter)) {
        std::vector<Feature> f;
        f.push_back(selector_feature("ChromaSuppressionPartSelector",
                                     PELKORA_OP(IZtChromaSuppressionFilter, SetChromaSuppressionPartSelector),
                                     {{"LowLuminancePart", 0}, {"HighLuminancePart", 1}}, &ChromaSettings::selector,
                                     {"ThresholdValue", "SuppressionValue"}));
        // The getter and setter read the selector at each call, so they act on whichever part was
        // selected last.
        f.push_back(IntFeature(
            "ThresholdValue", 0, 255, [this] { return int64_t(GetThresholdValue(s_.Copy().selector)); },
            [this](int64_t v) { SetThresholdValue(s_.Copy().selector, uint32_t(v)); }));
        f.push_back(IntFeature(
            "SuppressionValue", 0, 255, [this] { return int64_t(GetSuppressionValue(s_.Copy().selector)); },
            [this](int64_t v) { SetSuppressionValue(s_.Copy().selector, uint32_t(v)); }));
        set_features(std::move(f));
    }
    uint32_t GetThresholdValue(EZtChromaSuppressionPartSelector_t part) const override {
        return get_at(PELKORA_OP(IZtChromaSuppressionFilter, GetThresholdValue), part, thresholds);
    }
    void SetThresholdValue(EZtChromaSuppressionPartSelector_t part, uint32_t value) override {
        // The value is checked before set_at is reached, so an out-of-range value leaves the
        // settings as they were.
        CheckRangeU(PELKORA_OP(IZtChromaSuppressionFilter, SetThresholdValue), value, 0, 255);
        set_at(PELKORA_OP(IZtChromaSuppressionFilter, SetThresholdValue), part, value, thresholds);
    }
    uint32_t GetSuppressionValue(EZtChromaSuppressionPartSelector_t part) const override {
        return get_at(PELKORA_OP(IZtChromaSuppressionFilter, GetSuppressionValue), part, suppressions);
    }
    void SetSuppressionValue(EZtChromaSuppressionPartSelector_t part, uint32_t value) override {
        CheckRangeU(PELKORA_OP(IZtChromaSuppressionFilter, SetSuppressionValue), value, 0, 255);
        set_at(PELKORA_OP(IZtChromaSuppressionFilter, SetSuppressionValue), part, value, suppressions);
    }

private:
    // The accessors take the settings as auto&, so get_at and set_at can use one lambda on const
    // and non-const copies alike. The part then indexes the array it returns.
    static constexpr auto thresholds = [](auto& s) -> auto& { return s.parts.threshold; };
    static constexpr auto suppressions = [](auto& s) -> auto& { return s.parts.suppression; };
    // The settings are copied once, so the whole frame uses one consistent set of parts. This
    // returns true even when no pixel falls in either part.
    bool apply(FilterImage& image) override {
        chroma_suppress(image.frame, s_.Copy().parts);
        return true;
    }
};

}  // namespace

// The filter is made with new, and the caller gets the only pointer to it.
Tarvo::IZtFilterReleasable* make_chroma_suppression() { return new ChromaSuppressionFilter(); }

}  // namespace pelkora_sdk::ip
