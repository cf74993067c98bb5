// noise_reduction.cpp — NoiseReduction: 3 x 3 median per Bayer sub-grid, or subtraction of a dark frame.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "ip/filter_object.h"
#include "pixel/formats.h"
#include "tl/image.h"

namespace pelkora_sdk::ip {

namespace {

// The median of integer samples on image lines is a fixed network of minima and maxima, the same for every
// column, so it runs on many columns at once: 32 bytes a step (32 8-bit or 16 16-bit samples), one AVX2
// instruction or two SSE2 ones (pminub/pmaxub, pminuw/pmaxuw) per operation, NEON on Arm. The same templates
// run one sample at a time where a row is narrower than a step.
#if defined(__GNUC__)
// Every function taking or giving these vectors is inlined, so no call passes one in an ABI that differs
// between the baseline and the AVX2 build of a row kernel.
#pragma GCC diagnostic ignored "-Wpsabi"
template <class T>
struct VectorOf;
template <>
struct VectorOf<uint8_t> {
    typedef uint8_t type __attribute__((vector_size(32)));
};
template <>
struct VectorOf<uint16_t> {
    typedef uint16_t type __attribute__((vector_size(32)));
};
template <class T>
using Vector = typename VectorOf<T>::type;
#else
template <class T>
using Vector = T;
#endif

template <class V>
[[gnu::always_inline]] inline V low(V a, V b) {
    return a < b ? a : b;
}
template <class V>
[[gnu::always_inline]] inline V high(V a, V b) {
    return a < b ? b : a;
}

template <class V, class T>
[[gnu::always_inline]] inline V load(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class T>
[[gnu::always_inline]] inline void store(T* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Sorts the three samples of column i: lo <= mid <= hi.
template <class V, class T>
[[gnu::always_inline]] inline void sort_column(const T* a, const T* b, const T* c, size_t i, T* lo, T* mid, T* hi) {
    const V x = load<V>(a + i), y = load<V>(b + i), z = load<V>(c + i);
    const V p = low(x, y), q = high(x, y), r = high(p, z);
    store(lo + i, low(p, z));
    store(mid + i, low(q, r));
    store(hi + i, high(q, r));
}

// The median of the nine samples of sorted columns i, i + 1, i + 2: the median of the largest low, the
// middle middle and the smallest high.
template <class V, class T>
[[gnu::always_inline]] inline void median_of_columns(const T* lo, const T* mid, const T* hi, size_t i, T* out) {
    const V l = high(high(load<V>(lo + i), load<V>(lo + i + 1)), load<V>(lo + i + 2));
    const V h = low(low(load<V>(hi + i), load<V>(hi + i + 1)), load<V>(hi + i + 2));
    const V m0 = load<V>(mid + i), m1 = load<V>(mid + i + 1);
    const V m = high(low(m0, m1), low(high(m0, m1), load<V>(mid + i + 2)));
    store(out + i, high(low(l, m), low(high(l, m), h)));
}

// Runs op(V{}, i) over i in [0, n): whole vector steps, the last one moved back to end at n (op writes only
// what it computes from inputs it does not write, so the overlap writes the same values again); single
// samples when n is short.
template <class T, class Op>
[[gnu::always_inline]] inline void over(size_t n, Op op) {
    constexpr size_t kStep = sizeof(Vector<T>) / sizeof(T);
    if (n < kStep) {
        for (size_t i = 0; i < n; ++i) op(T{}, i);
        return;
    }
    for (size_t i = 0; i + kStep <= n; i += kStep) op(Vector<T>{}, i);
    if (n % kStep) op(Vector<T>{}, n - kStep);
}

// The sorted columns of one row's window from its three contiguous rows (above, at, below) into sorted[0..2]
// (lo, mid, hi), w + 2 samples each: columns -1 to w, the outer two reflected (reflect-101).
template <class T>
PELKORA_ROW_KERNEL void sort_columns(const T* a, const T* b, const T* c, size_t w, T* const* sorted) {
    T *lo = sorted[0], *mid = sorted[1], *hi = sorted[2];
    over<T>(w, [&](auto v, size_t i) { sort_column<decltype(v)>(a, b, c, i, lo + 1, mid + 1, hi + 1); });
    for (T* col : {lo, mid, hi}) {
        col[0] = col[1 + reflect101(-1, w)];
        col[w + 1] = col[1 + reflect101(ptrdiff_t(w), w)];
    }
}

// One row of w medians from its sorted columns.
template <class T>
PELKORA_ROW_KERNEL void median_row(T* const* sorted, size_t w, T* out) {
    over<T>(w, [&](auto v, size_t i) { median_of_columns<decltype(v)>(sorted[0], sorted[1], sorted[2], i, out); });
}

// Splits a line of n groups of K interleaved samples into K lanes (a, b, c, d), or joins them back. The group
// size is a constant and the lanes do not overlap, so the compiler turns each loop into vector shuffles.
template <class T, size_t K>
PELKORA_ROW_KERNEL void split_line(const T* __restrict in, size_t n, T* __restrict a, T* __restrict b,
                                   T* __restrict c, T* __restrict d) {
    for (size_t i = 0; i < n; ++i) {
        a[i] = in[i * K];
        b[i] = in[i * K + 1];
        if constexpr (K > 2) c[i] = in[i * K + 2];
        if constexpr (K > 3) d[i] = in[i * K + 3];
    }
}
template <class T, size_t K>
PELKORA_ROW_KERNEL void join_line(T* __restrict out, size_t n, const T* __restrict a, const T* __restrict b,
                                  const T* __restrict c, const T* __restrict d) {
    for (size_t i = 0; i < n; ++i) {
        out[i * K] = a[i];
        out[i * K + 1] = b[i];
        if constexpr (K > 2) out[i * K + 2] = c[i];
        if constexpr (K > 3) out[i * K + 3] = d[i];
    }
}

// Samples above the depth (stray high bits in a container) count as the maximum, as when unpacking.
template <class T>
PELKORA_ROW_KERNEL void clamp_line(T* line, size_t n, T max) {
    for (size_t i = 0; i < n; ++i) line[i] = std::min(line[i], max);
}

// The median in place on lines of T samples (see median3x3_bytes). A line holds `lanes` interleaved series
// that are filtered each on its own: the colour channels of a pixel (alpha, the fourth, passes through), or
// the Bayer columns of each parity. Bayer rows of each parity are a series of lines of their own as well.
template <class T>
void median3x3_lines(T* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered,
                     bool bayer, T max) {
    if (!width || !height) return;
    const size_t lanes = bayer ? 2 : channels, ystep = bayer ? 2 : 1;
    const size_t groups = bayer ? width / 2 : width;  // whole groups of `lanes` samples in a line
    size_t lane_width[4] = {};
    for (size_t j = 0; j < lanes; ++j) lane_width[j] = bayer ? (width - j + 1) / 2 : width;
    if (lanes > 4 || (!bayer && filtered > lanes)) return;
    if (bayer) filtered = width > 1 ? 2 : 1;
    // Per lane three split lines rolling down the series (line r in ring[r % 3]) and a result line; two sets
    // of sorted columns. Lanes are filtered one after the other, so one set serves them all and the lines of
    // one step stay in the first-level cache.
    const size_t n = lane_width[0] + 2;
    std::vector<T> memory((lanes * 4 + 6) * n);
    auto ring = [&](size_t lane, size_t r) { return memory.data() + (lane * 3 + r % 3) * n; };
    auto result = [&](size_t lane) { return memory.data() + (lanes * 3 + lane) * n; };
    T* columns[2][3];
    for (size_t k = 0; k < 2; ++k)
        for (size_t m = 0; m < 3; ++m) columns[k][m] = memory.data() + (lanes * 4 + k * 3 + m) * n;

    for (size_t p = 0; p < ystep && p < height; ++p) {
        const size_t h = (height - p + ystep - 1) / ystep;
        auto line = [&](size_t gy) { return data + (p + gy * ystep) * pitch; };
        // Each line is clamped before its first read: line 0 first, line gy + 1 at step gy.
        auto clamp = [&](size_t gy) {
            if (max < std::numeric_limits<T>::max()) clamp_line(line(gy), width * channels, max);
        };
        auto split = [&](size_t gy) {
            T* l[4] = {ring(0, gy), ring(1, gy), lanes > 2 ? ring(2, gy) : nullptr, lanes > 3 ? ring(3, gy) : nullptr};
            switch (lanes) {
            case 2: split_line<T, 2>(line(gy), groups, l[0], l[1], nullptr, nullptr); break;
            case 3: split_line<T, 3>(line(gy), groups, l[0], l[1], l[2], nullptr); break;
            case 4: split_line<T, 4>(line(gy), groups, l[0], l[1], l[2], l[3]); break;
            }
            if (groups < lane_width[0]) l[0][groups] = line(gy)[groups * lanes];  // odd Bayer width
        };
        auto source = [&](size_t j, ptrdiff_t gy) {
            const size_t r = reflect101(gy, h);
            return lanes == 1 ? line(r) : ring(j, r);
        };
        auto join = [&](size_t gy) {
            const T* l[4];
            for (size_t j = 0; j < lanes; ++j) l[j] = j < filtered ? result(j) : ring(j, gy);
            switch (lanes) {
            case 2: join_line<T, 2>(line(gy), groups, l[0], l[1], nullptr, nullptr); break;
            case 3: join_line<T, 3>(line(gy), groups, l[0], l[1], l[2], nullptr); break;
            case 4: join_line<T, 4>(line(gy), groups, l[0], l[1], l[2], l[3]); break;
            }
            if (groups < lane_width[0]) line(gy)[groups * lanes] = l[0][groups];
        };
        if (lanes == 1) {
            // Line gy's results are written only after the columns of line gy + 1 are sorted, the last read of
            // the samples of line gy: single-lane lines are read in place, without a copy.
            clamp(0);
            for (size_t gy = 0; gy < h; ++gy) {
                if (gy + 1 < h) clamp(gy + 1);
                sort_columns(source(0, ptrdiff_t(gy) - 1), source(0, ptrdiff_t(gy)), source(0, ptrdiff_t(gy) + 1),
                             width, columns[gy & 1]);
                if (gy > 0) median_row(columns[(gy - 1) & 1], width, line(gy - 1));
            }
            median_row(columns[(h - 1) & 1], width, line(h - 1));
            continue;
        }
        clamp(0);
        split(0);
        for (size_t gy = 0; gy < h; ++gy) {
            if (gy + 1 < h) clamp(gy + 1), split(gy + 1);
            for (size_t j = 0; j < filtered; ++j) {
                sort_columns(source(j, ptrdiff_t(gy) - 1), source(j, ptrdiff_t(gy)), source(j, ptrdiff_t(gy) + 1),
                             lane_width[j], columns[0]);
                median_row(columns[0], lane_width[j], result(j));
            }
            join(gy);
        }
    }
}

}  // namespace

void median3x3_bytes(uint8_t* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered,
                     bool bayer) {
    median3x3_lines(data, width, height, pitch, channels, filtered, bayer, uint8_t(255));
}

void median3x3_words(uint16_t* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered,
                     bool bayer, uint16_t max) {
    median3x3_lines(data, width, height, pitch, channels, filtered, bayer, max);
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

    // An image of 8- or 16-bit containers is filtered straight on its lines: unpacking it into sample planes
    // and packing it back would cost several times the median itself. Everything else, and every refusal,
    // takes the shared path.
    void Filter(Tarvo::IZtImage* image) override {
        if (!filter_lines(image)) FilterCore::Filter(image);
    }

private:
    bool filter_lines(Tarvo::IZtImage* image) {
        if (!image) return false;
        Call call(*this, "Filter");
        const auto& img = pelkora::tl::Image::from(image, "IZtFilter::Filter");
        const uint32_t pf = static_cast<uint32_t>(img.GetImagePixelFormat());
        const uint8_t cls = format_class(pf);
        if (!(cls & kMonoBayerColour & info_.classes())) return false;
        const pelkora::pixel::Format& f = *pelkora::pixel::find_format(pf);
        if (s_.Copy().mode != EZtNoiseReductionMode_t::Simple || calibration_.enabled()) return false;
        const pelkora::pixel::ImageView view = img.view("IZtFilter::Filter");
        const size_t filtered = cls == kColour ? 3 : 1;
        if (f.component_bits == 8) {
            median3x3_bytes(view.data, view.width, view.height, view.line_pitch, f.components, filtered, cls == kBayer);
            return true;
        }
        // 16-bit containers are little-endian words: read in place where they are words of this machine.
        if (f.component_bits != 16 || std::endian::native != std::endian::little || view.line_pitch % 2 ||
            reinterpret_cast<uintptr_t>(view.data) % alignof(uint16_t))
            return false;
        median3x3_words(reinterpret_cast<uint16_t*>(view.data), view.width, view.height, view.line_pitch / 2,
                        f.components, filtered, cls == kBayer, uint16_t((1u << f.depth) - 1));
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
