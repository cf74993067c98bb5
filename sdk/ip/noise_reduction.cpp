// noise_reduction.cpp — NoiseReduction: 3 x 3 median per Bayer sub-grid, or subtraction of a dark frame.
#include <algorithm>
#include <cstring>

#include "ip/filter_object.h"
#include "pixel/formats.h"
#include "tl/image.h"

namespace pelkora_sdk::ip {

namespace {

// The 8-bit median is a fixed network of minima and maxima, the same for every column, so it runs on many
// columns at once: 32 bytes a step, one AVX2 instruction or two SSE2 ones (pminub, pmaxub) per operation,
// NEON on Arm. The same templates run one byte at a time where a row is narrower than a step.
#if defined(__GNUC__)
// Every function taking or giving these vectors is inlined, so no call passes one in an ABI that differs
// between the baseline and the AVX2 build of a row kernel.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint8_t Bytes __attribute__((vector_size(32)));
[[gnu::always_inline]] inline Bytes low(Bytes a, Bytes b) { return a < b ? a : b; }
[[gnu::always_inline]] inline Bytes high(Bytes a, Bytes b) { return a < b ? b : a; }
#else
typedef uint8_t Bytes;
#endif
inline uint8_t low(uint8_t a, uint8_t b) { return std::min(a, b); }
inline uint8_t high(uint8_t a, uint8_t b) { return std::max(a, b); }

template <class V>
[[gnu::always_inline]] inline V load(const uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
[[gnu::always_inline]] inline void store(uint8_t* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Sorts the three samples of column i: lo <= mid <= hi.
template <class V>
[[gnu::always_inline]] inline void sort_column(const uint8_t* a, const uint8_t* b, const uint8_t* c, size_t i,
                                               uint8_t* lo, uint8_t* mid, uint8_t* hi) {
    const V x = load<V>(a + i), y = load<V>(b + i), z = load<V>(c + i);
    const V p = low(x, y), q = high(x, y), r = high(p, z);
    store(lo + i, low(p, z));
    store(mid + i, low(q, r));
    store(hi + i, high(q, r));
}

// The median of the nine samples of sorted columns i, i + 1, i + 2: the median of the largest low, the
// middle middle and the smallest high.
template <class V>
[[gnu::always_inline]] inline void median_of_columns(const uint8_t* lo, const uint8_t* mid, const uint8_t* hi,
                                                     size_t i, uint8_t* out) {
    const V l = high(high(load<V>(lo + i), load<V>(lo + i + 1)), load<V>(lo + i + 2));
    const V h = low(low(load<V>(hi + i), load<V>(hi + i + 1)), load<V>(hi + i + 2));
    const V m0 = load<V>(mid + i), m1 = load<V>(mid + i + 1);
    const V m = high(low(m0, m1), low(high(m0, m1), load<V>(mid + i + 2)));
    store(out + i, high(low(l, m), low(high(l, m), h)));
}

// Runs op<V>(i) over i in [0, n): whole steps, the last one moved back to end at n (op writes only what it
// computes from inputs it does not write, so the overlap writes the same values again); bytes when n is short.
template <class Op>
[[gnu::always_inline]] inline void over(size_t n, Op op) {
    constexpr size_t kStep = sizeof(Bytes);
    if (n < kStep) {
        for (size_t i = 0; i < n; ++i) op(uint8_t{}, i);
        return;
    }
    for (size_t i = 0; i + kStep <= n; i += kStep) op(Bytes{}, i);
    if (n % kStep) op(Bytes{}, n - kStep);
}

// The sorted columns of one row's window from its three contiguous rows (above, at, below) into sorted[0..2]
// (lo, mid, hi), w + 2 bytes each: columns -1 to w, the outer two reflected (reflect-101).
PELKORA_ROW_KERNEL void sort_columns(const uint8_t* a, const uint8_t* b, const uint8_t* c, size_t w,
                                     uint8_t* const* sorted) {
    uint8_t *lo = sorted[0], *mid = sorted[1], *hi = sorted[2];
    over(w, [&](auto v, size_t i) { sort_column<decltype(v)>(a, b, c, i, lo + 1, mid + 1, hi + 1); });
    for (uint8_t* col : {lo, mid, hi}) {
        col[0] = col[1 + reflect101(-1, w)];
        col[w + 1] = col[1 + reflect101(ptrdiff_t(w), w)];
    }
}

// One row of w medians from its sorted columns.
PELKORA_ROW_KERNEL void median_row(uint8_t* const* sorted, size_t w, uint8_t* out) {
    over(w, [&](auto v, size_t i) { median_of_columns<decltype(v)>(sorted[0], sorted[1], sorted[2], i, out); });
}

}  // namespace

void median3x3_bytes(uint8_t* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered,
                     bool bayer) {
    if (!width || !height) return;
    std::vector<uint8_t> ring[3], sorted[2][3], result;
    for (size_t c = 0; c < filtered; ++c)
        for (const Grid& g : neighbourhood_grids(width, height, bayer)) {
            // Sample gx of row gy of the sub-grid is at row(gy)[gx * stride].
            const size_t stride = g.step * channels;
            const bool contiguous = stride == 1;
            auto row = [&](size_t gy) { return data + (g.y0 + gy * g.step) * pitch + g.x0 * channels + c; };
            // Other rows are gathered into copies rolling down the sub-grid (row r in ring[r % 3]) and their
            // results scattered back.
            for (auto& r : ring) r.resize(contiguous ? 0 : g.w);
            result.resize(g.w);
            uint8_t* columns[2][3];
            for (size_t k = 0; k < 2; ++k)
                for (size_t j = 0; j < 3; ++j) {
                    sorted[k][j].resize(g.w + 2);
                    columns[k][j] = sorted[k][j].data();
                }
            auto gather = [&](size_t gy) {
                uint8_t* out = ring[gy % 3].data();
                const uint8_t* in = row(gy);
                for (size_t gx = 0; gx < g.w; ++gx) out[gx] = in[gx * stride];
            };
            auto source = [&](ptrdiff_t gy) {
                const size_t r = reflect101(gy, g.h);
                return contiguous ? row(r) : ring[r % 3].data();
            };
            // Row gy's results are written only after the columns of row gy + 1 are sorted, the last read of
            // the samples of row gy: contiguous rows are then read in place, without a copy.
            auto finish = [&](size_t gy) {
                median_row(columns[gy & 1], g.w, contiguous ? row(gy) : result.data());
                if (!contiguous)
                    for (size_t gx = 0; gx < g.w; ++gx) row(gy)[gx * stride] = result[gx];
            };
            if (!contiguous) gather(0);
            for (size_t gy = 0; gy < g.h; ++gy) {
                if (!contiguous && gy + 1 < g.h) gather(gy + 1);
                sort_columns(source(ptrdiff_t(gy) - 1), source(ptrdiff_t(gy)), source(ptrdiff_t(gy) + 1), g.w,
                             columns[gy & 1]);
                if (gy > 0) finish(gy - 1);
            }
            finish(g.h - 1);
        }
}

void median3x3(Frame& f) {
    std::vector<uint16_t> lo, mid, hi, result;
    for (size_t c = 0; c < f.colour_planes(); ++c) {
        uint16_t* out = f.ch[c].data();
        for_each_window_row(f, c, [&](const Grid& g, size_t gy, const uint16_t* a, const uint16_t* b, const uint16_t* d) {
            // Each column of the window sorted once, then the median of the nine is the median of the
            // largest low, the middle middle and the smallest high of three neighbouring columns.
            const size_t n = g.w + 2;
            lo.resize(n), mid.resize(n), hi.resize(n), result.resize(g.w);
            for (size_t x = 0; x < n; ++x) {
                const uint16_t p = std::min(a[x], b[x]), q = std::max(a[x], b[x]);
                lo[x] = std::min(p, d[x]);
                const uint16_t r = std::max(p, d[x]);
                mid[x] = std::min(q, r);
                hi[x] = std::max(q, r);
            }
            for (size_t x = 0; x < g.w; ++x) {
                const uint16_t l = std::max(std::max(lo[x], lo[x + 1]), lo[x + 2]);
                const uint16_t h = std::min(std::min(hi[x], hi[x + 1]), hi[x + 2]);
                const uint16_t m0 = std::min(mid[x], mid[x + 1]), m1 = std::max(mid[x], mid[x + 1]);
                const uint16_t m = std::max(m0, std::min(m1, mid[x + 2]));
                // median of l, m, h
                const uint16_t u = std::min(l, m), v = std::max(l, m);
                result[x] = std::max(u, std::min(v, h));
            }
            uint16_t* dst = out + grid_index(f, g, 0, gy);
            if (g.step == 1)
                std::copy(result.begin(), result.end(), dst);
            else
                for (size_t x = 0; x < g.w; ++x) dst[x * g.step] = result[x];
        });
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
        set_features({EnumFeature(
                          "NoiseReductionMode", {{"Off", 0}, {"Simple", 1}, {"SubtractingLightShieldingImage", 2}},
                          [this] { return int64_t(GetNoiseReductionMode()); },
                          [this](int64_t v) { SetNoiseReductionMode(EZtNoiseReductionMode_t(v)); }),
                      BoolFeature(
                          "CalibrationEnable", [this] { return IsCalibrationEnabled(); },
                          [this](bool v) { SetCalibrationEnabled(v); })});
    }
    EZtNoiseReductionMode_t GetNoiseReductionMode() const override { return s_.Copy().mode; }
    void SetNoiseReductionMode(EZtNoiseReductionMode_t mode) override {
        CheckMember(iface(), "SetNoiseReductionMode", mode);
        s_.Update([&](NoiseSettings& s) { s.mode = mode; });
    }

    // An 8-bit image is filtered straight on its lines: unpacking it into sample planes and packing it back
    // would cost several times the median itself. Everything else, and every refusal, takes the shared path.
    void Filter(Tarvo::IZtImage* image) override {
        if (!filter_bytes(image)) FilterCore::Filter(image);
    }

private:
    bool filter_bytes(Tarvo::IZtImage* image) {
        if (!image) return false;
        Call call(*this, "Filter");
        const auto& img = pelkora::tl::Image::from(image, "IZtFilter::Filter");
        const uint32_t pf = static_cast<uint32_t>(img.GetImagePixelFormat());
        const uint8_t cls = format_class(pf);
        if (!(cls & kMonoBayerColour & info_.classes())) return false;
        const pelkora::pixel::Format& f = *pelkora::pixel::find_format(pf);
        if (f.depth != 8 || f.component_bits != 8) return false;
        if (s_.Copy().mode != EZtNoiseReductionMode_t::Simple || calibration_.enabled()) return false;
        const pelkora::pixel::ImageView view = img.view("IZtFilter::Filter");
        median3x3_bytes(view.data, view.width, view.height, view.line_pitch, f.components, cls == kColour ? 3 : 1,
                        cls == kBayer);
        return true;
    }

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
