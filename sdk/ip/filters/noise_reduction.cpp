// noise_reduction.cpp — NoiseReduction: 3 x 3 median per Bayer sub-grid, or subtraction of a dark frame.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include "ip/filters/filter_object.h"
#include "ip/filters/line_image.h"

namespace pelkora_sdk::ip {

namespace {

// The median of integer samples on image lines is a fixed network of minima and maxima, the same for every
// sample, so it runs on many samples at once, on vectors as wide as the instruction set's registers: 16 bytes
// for SSE2 (the baseline; 16-bit minima, an SSE4.1 instruction, are built from saturating subtraction) and
// NEON, 32 for AVX2, 64 for AVX-512. The same templates run one sample at a time at the ends of a line,
// where neighbours are reflected.
#if defined(__GNUC__)
// Every function taking or giving these vectors is inlined into the kernel of one instruction set, so no call
// passes one in an ABI that differs between them.
#pragma GCC diagnostic ignored "-Wpsabi"
template <class T, size_t Bytes>
struct VectorOf {
    typedef T type __attribute__((vector_size(Bytes)));
};
template <class T, size_t Bytes>
using Vector = typename VectorOf<T, Bytes>::type;
constexpr bool kVectors = true;
#else
template <class T, size_t Bytes>
using Vector = T;
constexpr bool kVectors = false;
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

template <class V>
struct Sorted {
    V lo, mid, hi;
};
// Samples l, i, r of a line, sorted.
template <class V, class T>
[[gnu::always_inline]] inline Sorted<V> sort3(const T* line, size_t l, size_t i, size_t r) {
    const V x = load<V>(line + l), y = load<V>(line + i), z = load<V>(line + r);
    const V p = low(x, y), q = high(x, y), u = high(p, z);
    return {low(p, z), low(q, u), high(q, u)};
}

// The median of nine samples is the median of the largest low, the middle middle and the smallest high of
// their three lines sorted on their own. Where `keep` is set, out keeps the raw sample (alpha).
template <class V, class T>
[[gnu::always_inline]] inline void put(T* out, size_t i, V lo, V mid, V hi, const T* raw, const V* keep) {
    V m = high(low(lo, mid), low(high(lo, mid), hi));
    if (keep) m = V((m & ~*keep) | (load<V>(raw + i) & *keep));
    store(out + i, m);
}

// The medians at positions l, i, r (whole vectors, or one sample) of `count` output lines from count + 2 raw
// lines (rows[j + 1] is out[j]'s own). Each raw line is sorted once at these positions; two output lines
// at a time share the largest low, smallest high and sorted middles of the two raw lines both see, so a
// median costs about 16 minima and maxima.
template <class V, class T>
[[gnu::always_inline]] inline void medians_at(const T* const* rows, size_t count, size_t l, size_t i, size_t r,
                                              T* const* out, const V* keep) {
    Sorted<V> a = sort3<V>(rows[0], l, i, r), b = sort3<V>(rows[1], l, i, r);
    size_t j = 0;
    for (; j + 2 <= count; j += 2) {
        const Sorted<V> c = sort3<V>(rows[j + 2], l, i, r), d = sort3<V>(rows[j + 3], l, i, r);
        const V lo = high(b.lo, c.lo), hi = low(b.hi, c.hi), mn = low(b.mid, c.mid), mx = high(b.mid, c.mid);
        put<V>(out[j], i, high(a.lo, lo), high(mn, low(mx, a.mid)), low(a.hi, hi), rows[j + 1], keep);
        put<V>(out[j + 1], i, high(lo, d.lo), high(mn, low(mx, d.mid)), low(hi, d.hi), rows[j + 2], keep);
        a = c, b = d;
    }
    if (j < count) {
        const Sorted<V> c = sort3<V>(rows[j + 2], l, i, r);
        const V mn = low(b.mid, c.mid), mx = high(b.mid, c.mid);
        put<V>(out[j], i, high(a.lo, high(b.lo, c.lo)), high(mn, low(mx, a.mid)), low(a.hi, low(b.hi, c.hi)),
               rows[j + 1], keep);
    }
}

// A line of n samples holds k interleaved series (the colour channels of a pixel, or the Bayer columns of
// each parity), so the neighbours of sample i in its series are i - k and i + k, reflected within the
// series at the line's ends (reflect-101).
struct Line {
    size_t n, k;
    // The sample standing for position s (-k <= s < 0 or n <= s < n + k) outside the line.
    size_t reflected(ptrdiff_t s) const {
        const size_t series = size_t(s + ptrdiff_t(k)) % k;
        const size_t count = (n - series + k - 1) / k;  // samples of that series
        if (count == 0) return 0;                       // a series with no sample: never asked for
        const ptrdiff_t x = s < 0 ? -1 : ptrdiff_t(count);
        return reflect101(x, count) * k + series;
    }
};

// The medians of positions [from, to) of `count` lines (see medians_at). Between the reflected ends, whole
// vectors of samples whose neighbours are i - k and i + k, the last one moved back to end at `to` (it
// writes some medians again, the same values). `from` starts on a pixel and a vector step is whole
// pixels, so with `alpha` the last of every k samples keeps its raw value through one mask.
template <class T, size_t Bytes>
[[gnu::always_inline]] inline void median_block(const T* const* rows, size_t count, Line line, bool alpha, size_t from,
                                                size_t to, T* const* out) {
    using V = Vector<T, Bytes>;
    constexpr size_t kStep = sizeof(V) / sizeof(T);
    const size_t n = line.n, k = line.k;
    auto sample = [&](size_t i) {
        const T all = T(~T{});
        const size_t l = i >= k ? i - k : line.reflected(ptrdiff_t(i) - ptrdiff_t(k));
        const size_t r = i + k < n ? i + k : line.reflected(ptrdiff_t(i + k));
        medians_at<T>(rows, count, l, i, r, out, alpha && i % k == k - 1 ? &all : nullptr);
    };
    if (!kVectors || n < kStep + 2 * k) {
        for (size_t i = from; i < to; ++i) sample(i);
        return;
    }
    for (size_t i = from; i < std::min(to, k); ++i) sample(i);
    V keep{};
    if constexpr (kStep > 1)
        for (size_t j = k - 1; j < kStep; j += k) keep[j] = T(~T{});
    const size_t begin = std::max(from, k), end = std::min(to, n - k);
    for (size_t i = begin; i < end; i += kStep) {
        if (i + kStep > end) i = std::max(k, end - kStep);
        medians_at<V>(rows, count, i - k, i, i + k, out, alpha ? &keep : nullptr);
    }
    for (size_t i = std::max(from, n - k); i < to; ++i) sample(i);
}

// Samples above the depth (stray high bits in a container) count as the maximum, as when unpacking.
template <class T>
[[gnu::always_inline]] inline void clamp_line(T* line, size_t n, T max) {
    for (size_t i = 0; i < n; ++i) line[i] = std::min(line[i], max);
}

// The kernels built for one instruction set; everything they call is inlined into them.
template <class T>
struct MedianKernels {
    void (*block)(const T* const*, size_t, Line, bool, size_t, size_t, T* const*);
    void (*clamp)(T*, size_t, T);
};
#define PELKORA_MEDIAN_KERNELS(name, bytes, attributes)                                                             \
    template <class T>                                                                                              \
    attributes void name##_block(const T* const* rows, size_t count, Line line, bool alpha, size_t from, size_t to, \
                                 T* const* out) {                                                                   \
        median_block<T, bytes>(rows, count, line, alpha, from, to, out);                                            \
    }                                                                                                               \
    template <class T>                                                                                              \
    attributes void name##_clamp(T* line, size_t n, T max) {                                                        \
        clamp_line(line, n, max);                                                                                   \
    }                                                                                                               \
    template <class T>                                                                                              \
    constexpr MedianKernels<T> name{name##_block<T>, name##_clamp<T>};
PELKORA_MEDIAN_KERNELS(baseline, 16, )
#if defined(__x86_64__) && defined(__GNUC__)
PELKORA_MEDIAN_KERNELS(avx2, 32, __attribute__((target("avx2"))))
PELKORA_MEDIAN_KERNELS(avx512, 64, __attribute__((target("avx512f,avx512bw"))))
#endif
#undef PELKORA_MEDIAN_KERNELS

template <class T>
MedianKernels<T> median_kernels(CpuLevel level) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (level >= CpuLevel::Avx512) return avx512<T>;
    if (level >= CpuLevel::Avx2) return avx2<T>;
#else
    (void)level;
#endif
    return baseline<T>;
}

// The median in place on lines of T samples (see median3x3_bytes). A Bayer mosaic is two series of lines,
// the rows of each parity, each line two series of samples; a colour image one series of lines, each line
// one series per channel.
//
// Lines go in blocks of up to kLines, each block across the line in pieces: a piece's raw samples of the
// block's lines are copied aside (medians overwrite them while the next piece and the next block still
// read them), then each position of the piece goes down the whole block, every raw line sorted once there.
// The copy of the last line of a block is the line above the next block. A piece is whole pixels and whole
// vector steps; of the sizes tried (4 to 32 lines, pieces of 768 bytes to 3 KiB), these were the quickest
// on every instruction set, and a piece of all the block's lines stays in the second-level cache.
template <class T>
void median3x3_lines(T* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered, bool bayer,
                     T max, CpuLevel level) {
    if (!width || !height || !channels) return;
    constexpr size_t kLines = 16, kPiece = 3072 / sizeof(T);
    const MedianKernels<T> kernels = median_kernels<T>(level);
    const Line shape{width * channels, bayer ? 2 : channels};
    const size_t n = shape.n, k = shape.k, ystep = bayer ? 2 : 1;
    const bool alpha = filtered < channels;
    const std::unique_ptr<T[]> memory(new T[(kLines + 1) * n]);  // every sample read is written first
    for (size_t p = 0; p < ystep && p < height; ++p) {
        const size_t h = (height - p + ystep - 1) / ystep;
        auto line = [&](size_t gy) { return data + (p + gy * ystep) * pitch; };
        // copies[0]: the line above the block; copies[1 + j]: the block's line j.
        T* copies[kLines + 1];
        for (size_t j = 0; j <= kLines; ++j) copies[j] = memory.get() + j * n;
        // Each line is clamped before its first read: the first block's lines and the line below it first,
        // then the next block's at the end of a block.
        auto clamp = [&](size_t from, size_t to) {
            if (max < std::numeric_limits<T>::max())
                for (size_t gy = from; gy < std::min(to, h); ++gy) kernels.clamp(line(gy), n, max);
        };
        clamp(0, kLines + 1);
        for (size_t y0 = 0; y0 < h; y0 += kLines) {
            const size_t count = std::min(kLines, h - y0);
            const T* rows[kLines + 2];
            T* out[kLines];
            for (size_t j = 0; j < count + 2; ++j) {
                // Lines above the block are copies, lines below it untouched.
                const size_t r = reflect101(ptrdiff_t(y0 + j) - 1, h);
                rows[j] = r < y0 ? copies[0] : r < y0 + count ? copies[1 + r - y0] : line(r);
            }
            for (size_t j = 0; j < count; ++j) out[j] = line(y0 + j);
            for (size_t x0 = 0; x0 < n; x0 += kPiece) {
                const size_t to = std::min(n, x0 + kPiece), copy_to = std::min(n, to + k);
                for (size_t j = 0; j < count; ++j)
                    std::memcpy(copies[1 + j] + x0, out[j] + x0, (copy_to - x0) * sizeof(T));
                kernels.block(rows, count, shape, alpha, x0, to, out);
            }
            std::swap(copies[0], copies[count]);
            clamp(y0 + kLines + 1, y0 + 2 * kLines + 1);
        }
    }
}

}  // namespace

void median3x3_bytes(uint8_t* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered,
                     bool bayer, CpuLevel level) {
    median3x3_lines(data, width, height, pitch, channels, filtered, bayer, uint8_t(255), level);
}

void median3x3_words(uint16_t* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered,
                     bool bayer, uint16_t max, CpuLevel level) {
    median3x3_lines(data, width, height, pitch, channels, filtered, bayer, max, level);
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
