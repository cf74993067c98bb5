// noise_reduction.cpp — NoiseReduction: 3 x 3 median per Bayer sub-grid, or subtraction of a dark frame.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "ip/filters/filter_object.h"
#include "ip/filters/line_image.h"

namespace pelkora_sdk::ip {

namespace {

// The median of integer samples on image lines is a fixed network of minima and maxima, the same for every
// column, so it runs on many columns at once: 64 bytes a step (64 8-bit or 32 16-bit samples), one AVX-512
// instruction, two AVX2 or four SSE2 ones per operation (pminub/pmaxub; 16-bit minima, an SSE4.1
// instruction, are built from saturating subtraction before it), NEON on Arm. The same templates run one sample at a
// time where a line is shorter than a step.
#if defined(__GNUC__)
// Every function taking or giving these vectors is inlined, so no call passes one in an ABI that differs
// between the baseline, AVX2 and AVX-512 builds of a row kernel.
#pragma GCC diagnostic ignored "-Wpsabi"
// The row kernels are built for AVX-512 too, where one instruction takes a whole 64-byte step.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define PELKORA_MEDIAN_KERNEL __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define PELKORA_MEDIAN_KERNEL
#endif
template <class T>
struct VectorOf;
template <>
struct VectorOf<uint8_t> {
    typedef uint8_t type __attribute__((vector_size(64)));
};
template <>
struct VectorOf<uint16_t> {
    typedef uint16_t type __attribute__((vector_size(64)));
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

// The median of the nine samples of sorted columns i - k, i, i + k: the median of the largest low, the
// middle middle and the smallest high. Where `keep` is set, out keeps what it holds (alpha).
template <class V, class T>
[[gnu::always_inline]] inline void median_of_columns(const T* lo, const T* mid, const T* hi, size_t k, size_t i, T* out,
                                                     const V* keep) {
    const V l = high(high(load<V>(lo + i - k), load<V>(lo + i)), load<V>(lo + i + k));
    const V h = low(low(load<V>(hi + i - k), load<V>(hi + i)), load<V>(hi + i + k));
    const V m0 = load<V>(mid + i - k), m1 = load<V>(mid + i);
    const V m = high(low(m0, m1), low(high(m0, m1), load<V>(mid + i + k)));
    const V median = high(low(l, m), low(high(l, m), h));
    store(out + i, keep ? V((median & ~*keep) | (load<V>(out + i) & *keep)) : median);
}

// Runs op(V{}, i) over i in [0, n): whole vector steps, the last one moved back to end at n (op writes only
// what it computes from inputs it does not write, so the overlap writes the same values again; n and the
// step are whole pixels, so every step starts on a pixel); single samples when n is short.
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

// A line of n samples holds k interleaved series (the colour channels of a pixel, or the Bayer columns of
// each parity), so the neighbours of sample i in its series are i - k and i + k. Sorted columns are held
// with k samples of margin on either side, reflected within each series (reflect-101).
struct Line {
    size_t n, k;
    // The sample whose sorted column stands at margin position s (-k <= s < 0 or n <= s < n + k).
    ptrdiff_t reflected(ptrdiff_t s) const {
        const size_t series = size_t(s + ptrdiff_t(k)) % k;
        const size_t count = (n - series + k - 1) / k;  // samples of that series
        if (count == 0) return 0;                       // a series with no sample: its margin is never read
        const ptrdiff_t x = s < 0 ? -1 : ptrdiff_t(count);
        return ptrdiff_t(reflect101(x, count) * k + series);
    }
};

// The sorted columns of positions [from, to) of a line from its three lines (above, at, below), into
// sorted[0..2] (lo, mid, hi) at index position - from.
template <class T>
PELKORA_MEDIAN_KERNEL void sort_columns(const T* a, const T* b, const T* c, size_t from, size_t to, T* const* sorted) {
    T *lo = sorted[0] - from, *mid = sorted[1] - from, *hi = sorted[2] - from;
    over<T>(to - from, [&](auto v, size_t i) { sort_column<decltype(v)>(a, b, c, from + i, lo, mid, hi); });
}

// One line of medians from its sorted columns. With `alpha`, the last of every k samples keeps its value.
template <class T>
PELKORA_MEDIAN_KERNEL void median_row(T* const* sorted, Line line, bool alpha, T* out) {
    const size_t k = line.k;
    const T *lo = sorted[0] + k, *mid = sorted[1] + k, *hi = sorted[2] + k;
    Vector<T> keep{};
    if constexpr (sizeof(keep) > sizeof(T))
        for (size_t j = k - 1; j < sizeof(keep) / sizeof(T); j += k) keep[j] = T(~T{});
    over<T>(line.n, [&](auto v, size_t i) {
        using V = decltype(v);
        if constexpr (std::is_same_v<V, T>) {  // single samples
            const T none = 0, all = T(~T{});
            median_of_columns<V>(lo, mid, hi, k, i, out, alpha ? (i % k == k - 1 ? &all : &none) : nullptr);
        } else {
            median_of_columns<V>(lo, mid, hi, k, i, out, alpha ? &keep : nullptr);
        }
    });
}

// Samples above the depth (stray high bits in a container) count as the maximum, as when unpacking.
template <class T>
PELKORA_ROW_KERNEL void clamp_line(T* line, size_t n, T max) {
    for (size_t i = 0; i < n; ++i) line[i] = std::min(line[i], max);
}

// The median in place on lines of T samples (see median3x3_bytes). A Bayer mosaic is two series of lines,
// the rows of each parity, each line two series of samples; a colour image one series of lines, each line
// one series per channel. A line is worked on in pieces whose sorted columns stay in the first-level cache
// (a whole line's of a colour image would not); its raw samples and those of the line above are kept in
// copies, since its own results overwrite them while later pieces and the next line still read them.
template <class T>
void median3x3_lines(T* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered, bool bayer,
                     T max) {
    if (!width || !height || !channels) return;
    const Line shape{width * channels, bayer ? 2 : channels};
    const size_t n = shape.n, k = shape.k, ystep = bayer ? 2 : 1;
    const bool alpha = filtered < channels;
    // Whole pixels of one to four samples and whole vector steps, so every piece starts on a pixel; 9 KiB
    // of sorted columns.
    constexpr size_t kPiece = 96 * 32 / sizeof(T);
    const size_t span = std::min(kPiece, n) + 2 * k;
    std::vector<T> memory(3 * span + 2 * n);
    T* const sorted[3] = {memory.data(), memory.data() + span, memory.data() + 2 * span};
    T* saved[2] = {memory.data() + 3 * span, memory.data() + 3 * span + n};  // lines gy - 1 and gy, raw
    for (size_t p = 0; p < ystep && p < height; ++p) {
        const size_t h = (height - p + ystep - 1) / ystep;
        auto line = [&](size_t gy) { return data + (p + gy * ystep) * pitch; };
        // Each line is clamped before its first read: line 0 first, line gy + 1 at step gy.
        auto clamp = [&](size_t gy) {
            if (max < std::numeric_limits<T>::max()) clamp_line(line(gy), n, max);
        };
        clamp(0);
        for (size_t gy = 0; gy < h; ++gy) {
            if (gy + 1 < h) clamp(gy + 1);
            std::swap(saved[0], saved[1]);
            std::memcpy(saved[1], line(gy), n * sizeof(T));
            // A neighbour line above this one is a raw copy; one below is untouched.
            auto source = [&](ptrdiff_t at) -> const T* {
                const size_t r = reflect101(at, h);
                return r < gy ? saved[0] : r == gy ? saved[1] : line(r);
            };
            const T *above = source(ptrdiff_t(gy) - 1), *at = saved[1], *below = source(ptrdiff_t(gy) + 1);
            for (size_t x0 = 0; x0 < n; x0 += kPiece) {
                const size_t m = std::min(kPiece, n - x0);
                // Columns x0 - k to x0 + m + k; those outside the line are reflected ones inside it.
                const size_t from = x0 >= k ? x0 - k : 0, to = std::min(n, x0 + m + k);
                T* const here[3] = {sorted[0] + (from + k - x0), sorted[1] + (from + k - x0),
                                    sorted[2] + (from + k - x0)};
                sort_columns(above, at, below, from, to, here);
                for (T* col : sorted)
                    for (size_t j = 0; j < k; ++j) {
                        const ptrdiff_t left = ptrdiff_t(x0) - ptrdiff_t(k) + ptrdiff_t(j),
                                        right = ptrdiff_t(x0 + m + j);
                        if (left < 0) col[j] = col[size_t(shape.reflected(left) + ptrdiff_t(k) - ptrdiff_t(x0))];
                        if (right >= ptrdiff_t(n))
                            col[m + k + j] = col[size_t(shape.reflected(right) + ptrdiff_t(k) - ptrdiff_t(x0))];
                    }
                median_row(sorted, Line{m, k}, alpha, line(gy) + x0);
            }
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
        for_each_window_row(f, c,
                            [&](const Grid& g, size_t gy, const uint16_t* a, const uint16_t* b, const uint16_t* d) {
                                // Each column of the window sorted once, then the median of the nine is the median of
                                // the largest low, the middle middle and the smallest high of three neighbouring
                                // columns.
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
    NoiseReductionFilter()
        : CalibratingFilter(Tarvo::EZtFilterType_t::NoiseReduction, PELKORA_IFACE(IZtNoiseReductionFilter)) {
        set_features({EnumFeature(
                          "NoiseReductionMode", {{"Off", 0}, {"Simple", 1}, {"SubtractingLightShieldingImage", 2}},
                          [this] { return int64_t(GetNoiseReductionMode()); },
                          [this](int64_t v) { SetNoiseReductionMode(EZtNoiseReductionMode_t(v)); }),
                      calibration_feature()});
    }
    EZtNoiseReductionMode_t GetNoiseReductionMode() const override { return s_.Copy().mode; }
    void SetNoiseReductionMode(EZtNoiseReductionMode_t mode) override {
        CheckMember(PELKORA_OP(IZtNoiseReductionFilter, SetNoiseReductionMode), mode);
        s_.Update([&](NoiseSettings& s) { s.mode = mode; });
    }

    // An image of 8- or 16-bit containers is filtered straight on its lines: unpacking it into sample planes
    // and packing it back would cost several times the median itself. Everything else, and every refusal,
    // takes the shared path.
    void Filter(Tarvo::IZtImage* image) override {
        // One call spans both paths: a Release in between must not free the filter before the shared path runs.
        Call call(*this, PELKORA_OP(IZtNoiseReductionFilter, Filter));
        if (!filter_lines(image)) FilterCore::Filter(image);
    }

private:
    bool filter_lines(Tarvo::IZtImage* image) {
        const std::optional<LineImage> lines = line_image(image, info_, kMonoBayerColour);
        if (!lines) return false;
        if (s_.Copy().mode != EZtNoiseReductionMode_t::Simple || calibration_.enabled()) return false;
        const pixel::Format& f = *lines->format;
        const pixel::ImageView& view = lines->held.view;
        const uint8_t cls = lines->cls;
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
