// gamma_correction.cpp — GammaCorrection: every sample through one table per depth; 8-bit images straight
// on their lines through a byte table.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// Bytes of a line that keep their value: the alpha byte of every four-byte pixel.
constexpr uint64_t kAlphaBytes = 0x8888888888888888ull;

void table_row_scalar(uint8_t* p, size_t n, const uint8_t* table, bool keep_alpha) {
    if (!keep_alpha) {
        for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
        return;
    }
    for (size_t i = 0; i + 3 < n; i += 4) {
        p[i] = table[p[i]];
        p[i + 1] = table[p[i + 1]];
        p[i + 2] = table[p[i + 2]];
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define PELKORA_BYTE_PERMUTE 1
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
// Two 128-byte table halves looked up by one two-register byte permutation each (the low seven bits of a
// byte index it), the eighth bit choosing between them; where keep is set, the byte stays.
inline __m512i look_up(__m512i x, __m512i t0, __m512i t1, __m512i t2, __m512i t3, __mmask64 keep) {
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1), high = _mm512_permutex2var_epi8(t2, x, t3);
    return _mm512_mask_blend_epi8(keep, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high), x);
}

// 64 bytes a step; the last part of a line is loaded and stored under a mask, so no byte past the line is
// touched.
void table_row_vbmi(uint8_t* p, size_t n, const uint8_t* table, bool keep_alpha) {
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    const __mmask64 keep = keep_alpha ? kAlphaBytes : 0;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) _mm512_storeu_si512(p + i, look_up(_mm512_loadu_si512(p + i), t0, t1, t2, t3, keep));
    if (i < n) {
        const __mmask64 m = ~0ull >> (64 - (n - i));
        _mm512_mask_storeu_epi8(p + i, m, look_up(_mm512_maskz_loadu_epi8(m, p + i), t0, t1, t2, t3, keep));
    }
}

// A table for each byte of a pixel of `channels` bytes (null: the byte stays): every table's look-up, each
// kept for the bytes of its channel. A 64-byte step of three-byte pixels starts one byte further into a
// pixel than the step before, so the channels' byte masks come in three phases.
void tables_row_vbmi(uint8_t* p, size_t n, const uint8_t* const* tables, size_t channels) {
    __m512i t[4][4];
    __mmask64 own[3][4] = {};  // [phase][channel]: the bytes of the channel in a step of that phase
    for (size_t c = 0; c < channels; ++c)
        if (tables[c])
            for (size_t q = 0; q < 4; ++q) t[c][q] = _mm512_loadu_si512(tables[c] + 64 * q);
    const size_t phases = 64 % channels == 0 ? 1 : channels;
    for (size_t phase = 0; phase < phases; ++phase)
        for (size_t j = 0; j < 64; ++j) own[phase][(phase + j) % channels] |= 1ull << j;
    auto step = [&](__m512i x, size_t phase) {
        __m512i r = x;
        for (size_t c = 0; c < channels; ++c)
            if (tables[c])
                r = _mm512_mask_blend_epi8(own[phase][c], r, look_up(x, t[c][0], t[c][1], t[c][2], t[c][3], 0));
        return r;
    };
    size_t i = 0, phase = 0;
    for (; i + 64 <= n; i += 64, phase = (phase + 64) % phases)
        _mm512_storeu_si512(p + i, step(_mm512_loadu_si512(p + i), phase));
    if (i < n) {
        const __mmask64 m = ~0ull >> (64 - (n - i));
        _mm512_mask_storeu_epi8(p + i, m, step(_mm512_maskz_loadu_epi8(m, p + i), phase));
    }
}
#pragma GCC pop_options
#endif

}  // namespace

#ifdef PELKORA_BYTE_PERMUTE
namespace {
// Read while the library loads, which may be before the compiler's own start-up reads the processor.
const bool kVbmi = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                              __builtin_cpu_supports("avx512vbmi"));
}  // namespace
#endif

bool table8_vector_available() {
#ifdef PELKORA_BYTE_PERMUTE
    return kVbmi;
#else
    return false;
#endif
}

void table8_lines(uint8_t* data, size_t width, size_t height, size_t pitch, size_t channels, bool keep_alpha,
                  const std::array<uint8_t, 256>& table, [[maybe_unused]] bool vector) {
    const size_t n = width * channels;
#ifdef PELKORA_BYTE_PERMUTE
    if (vector && table8_vector_available()) {
        for (size_t y = 0; y < height; ++y) table_row_vbmi(data + y * pitch, n, table.data(), keep_alpha);
        return;
    }
#endif
    for (size_t y = 0; y < height; ++y) table_row_scalar(data + y * pitch, n, table.data(), keep_alpha);
}

void tables8_lines(uint8_t* data, size_t width, size_t height, size_t pitch,
                   const std::vector<const std::array<uint8_t, 256>*>& tables, bool vector) {
    const size_t channels = tables.size();
    if (channels == 0 || channels > 4) return;
    // One table for every byte but a four-byte pixel's last: the single-table path, one look-up a byte.
    const size_t colour = channels == 4 && !tables[3] ? 3 : channels;
    if (tables[0] && std::all_of(tables.begin(), tables.begin() + colour, [&](auto* t) { return t == tables[0]; })) {
        table8_lines(data, width, height, pitch, channels, colour != channels, *tables[0], vector);
        return;
    }
    const uint8_t* raw[4] = {};
    for (size_t c = 0; c < channels; ++c) raw[c] = tables[c] ? tables[c]->data() : nullptr;
#ifdef PELKORA_BYTE_PERMUTE
    if (vector && table8_vector_available()) {
        for (size_t y = 0; y < height; ++y) tables_row_vbmi(data + y * pitch, width * channels, raw, channels);
        return;
    }
#endif
    for (size_t y = 0; y < height; ++y) {
        uint8_t* p = data + y * pitch;
        for (size_t x = 0; x < width; ++x, p += channels)
            for (size_t c = 0; c < channels; ++c)
                if (raw[c]) p[c] = raw[c][p[c]];
    }
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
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
