// gamma_correction.cpp — GammaCorrection: every sample through one table per depth; 8-bit images straight
// on their lines through a byte table (byte_tables.cpp).
#include <cmath>

#include "ip/filters/filter_object.h"
#include "ip/filters/line_image.h"

namespace pelkora_sdk::ip {

std::vector<uint16_t> gamma_table(unsigned bits, double gamma) {
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> table(size_t(max) + 1);
    for (uint32_t v = 0; v <= max; ++v)
        table[v] = gamma == 1.0 ? uint16_t(v) : round_clamp(max * std::pow(double(v) / max, 1.0 / gamma), max);
    return table;
}

namespace {

struct GammaSettings {
    double gamma = 1.0;
};

class GammaCorrectionFilter final : public SimpleFilter<GammaSettings, Tarvo::IZtGammaCorrectionFilter> {
public:
    GammaCorrectionFilter()
        : SimpleFilter(Tarvo::EZtFilterType_t::GammaCorrection, PELKORA_IFACE(IZtGammaCorrectionFilter)) {
        set_features({FloatFeature(
            "GammaValue", 0, 10, [this] { return GetGammaValue(); }, [this](double v) { SetGammaValue(v); })});
    }
    double GetGammaValue() const override { return s_.Copy().gamma; }
    void SetGammaValue(double gamma) override {
        CheckFloat(PELKORA_OP(IZtGammaCorrectionFilter, SetGammaValue), gamma, 0, 10, /*lo_open=*/true);
        s_.Update([&](GammaSettings& s) { s.gamma = gamma; });
    }

    // An image of 8-bit containers goes through a byte table on its own lines: unpacking it into sample
    // planes and packing it back would cost several times the look-up. Everything else, and every refusal,
    // takes the shared path.
    void Filter(Tarvo::IZtImage* image) override {
        // One call spans both paths: a Release in between must not free the filter before the shared path runs.
        Call call(*this, PELKORA_OP(IZtGammaCorrectionFilter, Filter));
        if (!filter_lines(image)) FilterCore::Filter(image);
    }

private:
    bool filter_lines(Tarvo::IZtImage* image) {
        const std::optional<LineImage> lines = line_image(image, info_, kMonoBayerColour, 8);
        if (!lines) return false;
        const double gamma = s_.Copy().gamma;
        if (gamma == 1.0) return true;
        // Made for each image (256 powers, microseconds): nothing is shared between callers.
        const std::vector<uint16_t> wide = gamma_table(8, gamma);
        std::array<uint8_t, 256> table;
        for (size_t v = 0; v < table.size(); ++v) table[v] = uint8_t(wide[v]);
        const pixel::ImageView& view = lines->held.view;
        const size_t channels = lines->format->components;
        table8_lines(view.data, view.width, view.height, view.line_pitch, channels,
                     lines->cls == kColour && channels == 4, table);
        return true;
    }

    bool apply(FilterImage& image) override {
        const double gamma = s_.Copy().gamma;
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
