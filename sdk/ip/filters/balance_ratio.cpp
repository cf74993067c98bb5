// balance_ratio.cpp — BalanceRatio: per-channel offset, gain, offset; grey-world white balance.
#include <algorithm>

#include "ip/filters/filter_object.h"

namespace pelkora_sdk::ip {
namespace {

// The offset is added before the gain, then the second offset after it. For example, v 100, before
// 10, ratio 2 and after −5 gives 110 × 2 − 5 = 215.
inline double balanced(double v, const Balance& b, size_t k) { return (v + b.before[k]) * b.ratio[k] + b.after[k]; }

}  // namespace

// colour_of picks the Balance entry for each plane and position, so a single Bayer plane is
// balanced per site. Each result goes through round_clamp against the frame's max.
void balance(Frame& f, const Balance& b) {
    const uint32_t max = f.max();
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (size_t y = 0; y < f.height; ++y)
            for (size_t x = 0; x < f.width; ++x) {
                uint16_t& v = f.ch[c][y * f.width + x];
                v = round_clamp(balanced(v, b, f.colour_of(c, x, y)), max);
            }
}

// Each line holds width × 2 packed bytes, and pitch separates lines. Bytes repeat Y0 Cb Y1 Cr, so
// i % 4 picks the selector: byte 5 gives index 1, which is Cb (4). Selectors 3–5 match the Y, Cb
// and Cr values in the selector feature.
void balance_ycbcr422(uint8_t* data, size_t width, size_t height, size_t pitch, const Balance& b) {
    // Y0 Cb Y1 Cr: selectors Y 3, Cb 4, Cr 5.
    static constexpr size_t kSelector[4] = {3, 4, 3, 5};
    for (size_t y = 0; y < height; ++y) {
        uint8_t* line = data + y * pitch;
        for (size_t i = 0; i < width * 2; ++i)
            line[i] = uint8_t(round_clamp(balanced(line[i], b, kSelector[i % 4]), 255));
    }
}

// Means are gathered per channel, using colour_of for each sample. Red and blue are scaled so
// their means match green's: means R 50, G 100, B 200 give ratios 2, 1, 0.5. A channel with mean 0
// keeps ratio 1. The clamp matches BalanceRatio's 0–16 range.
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
    auto ratio = [&](double m) { return m == 0 ? 1.0 : std::clamp(mean[1] / m, 0.0, 16.0); };
    return {ratio(mean[0]), 1.0, ratio(mean[2])};
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

using Tarvo::EZtBalanceRatioSelector_t;
using Tarvo::EZtBalanceWhiteAuto_t;

struct BalanceSettings {
    Balance b;
    EZtBalanceWhiteAuto_t white_auto = EZtBalanceWhiteAuto_t::Off;
    EZtBalanceRatioSelector_t selector = EZtBalanceRatioSelector_t::Red;
};

// The ratio and offset features read and write the channel named by the current selector, so the
// selector must be set before them.
class BalanceRatioFilter final : public SimpleFilter<BalanceSettings, Tarvo::IZtBalanceRatioFilter> {
public:
    BalanceRatioFilter() : SimpleFilter(Tarvo::EZtFilterType_t::BalanceRatio, PELKORA_IFACE(IZtBalanceRatioFilter)) {
        std::vector<Feature> f;
        // The trailing list names the three features whose value follows the selector.
        f.push_back(selector_feature("BalanceRatioSelector", PELKORA_OP(IZtBalanceRatioFilter, SetBalanceRatioSelector),
                                     {{"Red", 0}, {"Green", 1}, {"Blue", 2}, {"Y", 3}, {"Cb", 4}, {"Cr", 5}},
                                     &BalanceSettings::selector,
                                     {"BalanceRatio", "OffsetLevelBeforeGain", "OffsetLevelAfterGain"}));
        f.push_back(FloatFeature(
            "BalanceRatio", 0, 16, [this] { return GetBalanceRatio(selector()); },
            [this](double v) { SetBalanceRatio(selector(), v); }));
        f.push_back(IntFeature(
            "OffsetLevelBeforeGain", -65535, 65535, [this] { return int64_t(GetOffsetLevelBeforeGain(selector())); },
            [this](int64_t v) { SetOffsetLevelBeforeGain(selector(), int32_t(v)); }));
        f.push_back(IntFeature(
            "OffsetLevelAfterGain", -65535, 65535, [this] { return int64_t(GetOffsetLevelAfterGain(selector())); },
            [this](int64_t v) { SetOffsetLevelAfterGain(selector(), int32_t(v)); }));
        f.push_back(EnumFeature(
            "BalanceWhiteAuto", {{"Off", 0}, {"Once", 1}, {"Continuous", 2}},
            [this] { return int64_t(GetBalanceWhiteAuto()); },
            [this](int64_t v) { SetBalanceWhiteAuto(EZtBalanceWhiteAuto_t(v)); }));
        set_features(std::move(f));
    }
    // get_at uses the accessor lambda to reach the array and indexes it by the selector.
    double GetBalanceRatio(EZtBalanceRatioSelector_t selector) const override {
        return get_at(PELKORA_OP(IZtBalanceRatioFilter, GetBalanceRatio), selector, ratios);
    }
    void SetBalanceRatio(EZtBalanceRatioSelector_t selector, double ratio) override {
        // The range is checked before the value is stored.
        CheckFloat(PELKORA_OP(IZtBalanceRatioFilter, SetBalanceRatio), ratio, 0, 16);
        set_at(PELKORA_OP(IZtBalanceRatioFilter, SetBalanceRatio), selector, ratio, ratios);
    }
    int32_t GetOffsetLevelBeforeGain(EZtBalanceRatioSelector_t selector) const override {
        return get_at(PELKORA_OP(IZtBalanceRatioFilter, GetOffsetLevelBeforeGain), selector, befores);
    }
    void SetOffsetLevelBeforeGain(EZtBalanceRatioSelector_t selector, int32_t offset) override {
        CheckRange(PELKORA_OP(IZtBalanceRatioFilter, SetOffsetLevelBeforeGain), offset, -65535, 65535);
        set_at(PELKORA_OP(IZtBalanceRatioFilter, SetOffsetLevelBeforeGain), selector, offset, befores);
    }
    int32_t GetOffsetLevelAfterGain(EZtBalanceRatioSelector_t selector) const override {
        return get_at(PELKORA_OP(IZtBalanceRatioFilter, GetOffsetLevelAfterGain), selector, afters);
    }
    void SetOffsetLevelAfterGain(EZtBalanceRatioSelector_t selector, int32_t offset) override {
        CheckRange(PELKORA_OP(IZtBalanceRatioFilter, SetOffsetLevelAfterGain), offset, -65535, 65535);
        set_at(PELKORA_OP(IZtBalanceRatioFilter, SetOffsetLevelAfterGain), selector, offset, afters);
    }
    EZtBalanceWhiteAuto_t GetBalanceWhiteAuto() const override { return s_.Copy().white_auto; }
    void SetBalanceWhiteAuto(EZtBalanceWhiteAuto_t mode) override {
        CheckMember(PELKORA_OP(IZtBalanceRatioFilter, SetBalanceWhiteAuto), mode);
        s_.Update([&](BalanceSettings& s) { s.white_auto = mode; });
    }

private:
    // A fresh copy is taken on every call, so each feature call sees the selector as it is at that
    // moment.
    EZtBalanceRatioSelector_t selector() const { return s_.Copy().selector; }
    // The generic accessors return a reference to the array, so one lambda serves both const and
    // mutable settings.
    static constexpr auto ratios = [](auto& s) -> auto& { return s.b.ratio; };
    static constexpr auto befores = [](auto& s) -> auto& { return s.b.before; };
    static constexpr auto afters = [](auto& s) -> auto& { return s.b.after; };
    bool apply(FilterImage& image) override {
        // One snapshot is used for the whole frame, so changes made meanwhile do not affect it.
        BalanceSettings s = s_.Copy();
        const bool ycbcr = image.cls == kYCbCr422;
        // YCbCr data is always 8-bit, so its offsets must lie in ±255. Only the channels in use
        // are checked: 3–5 for YCbCr and 0–2 otherwise.
        const unsigned bits = ycbcr ? 8 : image.frame.bits;
        const int64_t max = (int64_t(1) << bits) - 1;
        for (size_t k = ycbcr ? 3 : 0; k < (ycbcr ? 6u : 3u); ++k) {
            check_for_depth("offset before gain", s.b.before[k], -max, max, bits);
            check_for_depth("offset after gain", s.b.after[k], -max, max, bits);
        }
        // The YCbCr path never runs white balance and returns false. The other path returns true.
        if (ycbcr) {
            balance_ycbcr422(image.data, image.width, image.height, image.pitch, s.b);
            return false;
        }
        // The measured ratios go into the stored settings, so getters report them, and into the
        // local copy, so this frame uses them. Once turns itself Off inside the same update, while
        // Continuous measures again on every frame.
        if (s.white_auto != EZtBalanceWhiteAuto_t::Off) {
            const std::array<double, 3> r = grey_world_ratios(image.frame);
            s_.Update([&](BalanceSettings& now) {
                std::copy(r.begin(), r.end(), now.b.ratio.begin());
                if (now.white_auto == EZtBalanceWhiteAuto_t::Once) now.white_auto = EZtBalanceWhiteAuto_t::Off;
            });
            std::copy(r.begin(), r.end(), s.b.ratio.begin());
        }
        balance(image.frame, s.b);
        return true;
    }
};

}  // namespace

// Each call allocates a new filter.
Tarvo::IZtFilterReleasable* make_balance_ratio() { return new BalanceRatioFilter(); }

}  // namespace pelkora_sdk::ip
