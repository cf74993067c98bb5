// gamma_correction.cpp — GammaCorrection: every sample through one table per depth.
#include <cmath>

#include "ip/filter_object.h"

namespace pelkora_sdk::ip {

std::vector<uint16_t> gamma_table(unsigned bits, double gamma) {
    // Output = max · (v/max)^(1/gamma). For 8 bits and gamma 2, v = 64 gives 255 · √(64/255) ≈
    // 127.75 before rounding.
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> table(size_t(max) + 1);
    for (uint32_t v = 0; v <= max; ++v)
        table[v] = gamma == 1.0 ? uint16_t(v) : round_clamp(max * std::pow(double(v) / max, 1.0 / gamma), max);
    return table;
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

struct GammaSettings {
    double gamma = 1.0;
};

class GammaCorrectionFilter final : public SimpleFilter<GammaSettings, Tarvo::IZtGammaCorrectionFilter> {
public:
    GammaCorrectionFilter() : SimpleFilter(Tarvo::EZtFilterType_t::GammaCorrection, "IZtGammaCorrectionFilter") {
        set_features({FloatFeature(
            "GammaValue", 0, 10, [this] { return GetGammaValue(); }, [this](double v) { SetGammaValue(v); })});
    }
    double GetGammaValue() const override { return s_.Copy().gamma; }
    void SetGammaValue(double gamma) override {
        // lo_open excludes 0, which keeps 1/gamma finite in gamma_table.
        CheckFloat(iface(), "SetGammaValue", gamma, 0, 10, /*lo_open=*/true);
        s_.Update([&](GammaSettings& s) { s.gamma = gamma; });
    }

private:
    bool apply(FilterImage& image) override {
        const double gamma = s_.Copy().gamma;
        // false: the image is left untouched when the curve is the identity.
        if (gamma == 1.0) return false;
        // One caller at a time: the table of the last depth and value is kept for the next image.
        if (table_gamma_ != gamma || table_bits_ != image.frame.bits) {
            table_ = gamma_table(image.frame.bits, gamma);
            table_gamma_ = gamma;
            table_bits_ = image.frame.bits;
        }
        apply_table(image.frame, table_);
        return true;
    }
    std::vector<uint16_t> table_;
    double table_gamma_ = 0;
    unsigned table_bits_ = 0;
};

}  // namespace

Tarvo::IZtFilterReleasable* make_gamma_correction() { return new GammaCorrectionFilter(); }

}  // namespace pelkora_sdk::ip
