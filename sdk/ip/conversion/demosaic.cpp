// demosaic.cpp — the Bayer interpolation methods. Each method is a kernel class with one function per site
// kind (R, green on a red row, green on a blue row, B) and column parity as template arguments; a row picks
// its pair of kinds once, so the pixel loop never branches on the pattern or the method.
#include "ip/conversion/demosaic.h"

#include "ip/cpu_level.h"
#include "ip/object.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pelkora_sdk::ip {

using Tarvo::EZtBayerInterpolationMethod_t;

// ---- PaddedMosaic ----

ptrdiff_t Reflect101(ptrdiff_t i, ptrdiff_t n) {
    if (n <= 1) return 0;
    const ptrdiff_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

PaddedMosaic::PaddedMosaic(size_t width, size_t height)
    : width_(width),
      height_(height),
      stride_(width + 2 * kMosaicMargin),
      data_(stride_ * (height + 2 * kMosaicMargin)) {}

void PaddedMosaic::Finish() {
    const auto w = static_cast<ptrdiff_t>(width_), h = static_cast<ptrdiff_t>(height_);
    const auto m = static_cast<ptrdiff_t>(kMosaicMargin);
    for (ptrdiff_t y = 0; y < h; ++y) {
        uint16_t* r = at(y);
        for (ptrdiff_t x = 1; x <= m; ++x) {
            r[-x] = r[Reflect101(-x, w)];
            r[w - 1 + x] = r[Reflect101(w - 1 + x, w)];
        }
    }
    for (ptrdiff_t y = 1; y <= m; ++y) {
        std::copy_n(at(Reflect101(-y, h)) - m, stride_, at(-y) - m);
        std::copy_n(at(Reflect101(h - 1 + y, h)) - m, stride_, at(h - 1 + y) - m);
    }
}

void PaddedMosaic::Finish(const BayerTile& tile) {
    Finish();
    const bool narrow = width_ == 1 && height_ > 1, flat = height_ == 1 && width_ > 1;
    if (!narrow && !flat) return;  // a single pixel has nothing else to give: every channel is that sample
    // The line of real samples runs along the long side; `along(i)` is sample i of it, `colour(i, across)` the
    // pattern's colour at position i of the line and at parity `across` of the missing side.
    const auto n = static_cast<ptrdiff_t>(narrow ? height_ : width_);
    auto along = [&](ptrdiff_t i) { return narrow ? at(Reflect101(i, n))[0] : at(0)[Reflect101(i, n)]; };
    auto colour = [&](ptrdiff_t i, int across) {
        const int p = static_cast<int>(Reflect101(i, n) & 1);
        return narrow ? tile[p * 2 + across] : tile[across * 2 + p];
    };
    auto mean = [](uint16_t a, uint16_t b) { return static_cast<uint16_t>((uint32_t{a} + b + 1) / 2); };
    // The sample a site of the missing parity takes, at position i of the line.
    auto made = [&](ptrdiff_t i) -> uint16_t {
        const uint8_t c = colour(i, 1);
        if (colour(i + 1, 0) == c) return mean(along(i - 1), along(i + 1));
        if (colour(i, 0) == 1) return along(i);  // colour absent: its green
        if (colour(i + 1, 0) == 1) return mean(along(i - 1), along(i + 1));
        return along(i);
    };
    const auto m = static_cast<ptrdiff_t>(kMosaicMargin);
    for (ptrdiff_t i = -m; i < n + m; ++i) {
        const uint16_t v = made(i);
        for (ptrdiff_t d = 1; d <= m; d += 2) {
            if (narrow) {
                at(i)[-d] = v;
                at(i)[d] = v;
            } else {
                at(-d)[i] = v;
                at(d)[i] = v;
            }
        }
    }
}

namespace {

enum Kind { KR = 0, KGr = 1, KGb = 2, KB = 3 };  // site kinds: green on a red row, green on a blue row

// Rows around the current one: r[k] is row y + k - 3.
struct Rows {
    const uint16_t* r[7];
    const uint16_t* operator[](int dy) const { return r[dy + 3]; }
};

inline uint16_t clamp_to(int32_t v, uint16_t max) { return static_cast<uint16_t>(v < 0 ? 0 : v > max ? max : v); }

// Non-negative numerators round half up (the same as away from zero); negative ones clamp to 0 afterwards.
inline int32_t rshift_round(int32_t v, int bits) {
    return v < 0 ? v >> bits : (v + (int32_t{1} << (bits - 1))) >> bits;
}

// Signed division rounded half away from zero.
inline int32_t div_round(int32_t n, int32_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

inline void put(uint16_t* o, int32_t r, int32_t g, int32_t b, uint16_t max) {
    o[0] = clamp_to(r, max);
    o[1] = clamp_to(g, max);
    o[2] = clamp_to(b, max);
}

// Runs a kernel over one row: even columns are kind K0, odd ones K1.
template <int K0, int K1, class Kernel>
void run_row(const Kernel& k, const Rows& rows, size_t width, uint16_t* out) {
    size_t x = 0;
    for (; x + 1 < width; x += 2) {
        k.template px<K0, 0>(rows, static_cast<ptrdiff_t>(x), out + 3 * x);
        k.template px<K1, 1>(rows, static_cast<ptrdiff_t>(x + 1), out + 3 * x + 3);
    }
    if (x < width) k.template px<K0, 0>(rows, static_cast<ptrdiff_t>(x), out + 3 * x);
}

// The shared frame: row gathering and the choice of kinds per row.
template <class Kernel>
class KernelDemosaicer : public Demosaicer {
public:
    KernelDemosaicer(const PaddedMosaic& m, BayerTile tile, Kernel k) : m_(m), k_(std::move(k)) {
        for (int parity = 0; parity < 2; ++parity) {
            const uint8_t a = tile[parity * 2], b = tile[parity * 2 + 1];
            const bool red_row = a == 0 || b == 0;
            kinds_[parity][0] = a == 0 ? KR : a == 2 ? KB : red_row ? KGr : KGb;
            kinds_[parity][1] = b == 0 ? KR : b == 2 ? KB : red_row ? KGr : KGb;
        }
    }
    void Row(size_t y, uint16_t* rgb) const override {
        Rows rows;
        for (int k = 0; k < 7; ++k) rows.r[k] = m_.row(static_cast<ptrdiff_t>(y) + k - 3);
        Kernel k = k_;  // a small copy carries the row's state, so Row stays const and re-entrant
        k.begin_row(y);
        const int* kinds = kinds_[y & 1];
        const size_t w = m_.width();
        switch (kinds[0] * 4 + kinds[1]) {
            case KR * 4 + KGr: return run_row<KR, KGr>(k, rows, w, rgb);
            case KGr * 4 + KR: return run_row<KGr, KR>(k, rows, w, rgb);
            case KGb * 4 + KB: return run_row<KGb, KB>(k, rows, w, rgb);
            default: return run_row<KB, KGb>(k, rows, w, rgb);
        }
    }

private:
    const PaddedMosaic& m_;
    Kernel k_;
    int kinds_[2][2];
};

struct KernelBase {
    uint16_t max;
    void begin_row(size_t) {}
};

// Off: each pixel keeps its own colour, the others are 0.
struct OffKernel : KernelBase {
    template <int K, int Odd>
    void px(const Rows& r, ptrdiff_t x, uint16_t* o) const {
        const uint16_t c = r[0][x];
        o[0] = K == KR ? c : 0;
        o[1] = (K == KGr || K == KGb) ? c : 0;
        o[2] = K == KB ? c : 0;
    }
};

// Bilinear: each missing colour is the mean of its 2 or 4 nearest same-colour neighbours.
struct BilinearKernel : KernelBase {
    static int32_t cross(const Rows& r, ptrdiff_t x) {
        return (r[-1][x] + r[1][x] + r[0][x - 1] + r[0][x + 1] + 2) >> 2;
    }
    static int32_t diag(const Rows& r, ptrdiff_t x) {
        return (r[-1][x - 1] + r[-1][x + 1] + r[1][x - 1] + r[1][x + 1] + 2) >> 2;
    }
    static int32_t horiz(const Rows& r, ptrdiff_t x) { return (r[0][x - 1] + r[0][x + 1] + 1) >> 1; }
    static int32_t vert(const Rows& r, ptrdiff_t x) { return (r[-1][x] + r[1][x] + 1) >> 1; }
    template <int K, int Odd>
    void px(const Rows& r, ptrdiff_t x, uint16_t* o) const {
        const uint16_t c = r[0][x];
        if constexpr (K == KR) put(o, c, cross(r, x), diag(r, x), max);
        if constexpr (K == KB) put(o, diag(r, x), cross(r, x), c, max);
        if constexpr (K == KGr) put(o, horiz(r, x), c, vert(r, x), max);
        if constexpr (K == KGb) put(o, vert(r, x), c, horiz(r, x), max);
    }
};

// Gradient-corrected linear interpolation (Malvar, He and Cutler, 2004): the bilinear estimate corrected by
// the Laplacian of the site's own colour, with the paper's 5 x 5 kernels (scaled to sixteenths).
struct MalvarKernel : KernelBase {
    // Green at a red or blue site.
    static int32_t g_at_rb(const Rows& r, ptrdiff_t x) {
        return 8 * r[0][x] + 4 * (r[-1][x] + r[1][x] + r[0][x - 1] + r[0][x + 1]) -
               2 * (r[-2][x] + r[2][x] + r[0][x - 2] + r[0][x + 2]);
    }
    // At a green site, the colour of the horizontal neighbours.
    static int32_t along_row(const Rows& r, ptrdiff_t x) {
        return 10 * r[0][x] + 8 * (r[0][x - 1] + r[0][x + 1]) - 2 * (r[0][x - 2] + r[0][x + 2]) -
               2 * (r[-1][x - 1] + r[-1][x + 1] + r[1][x - 1] + r[1][x + 1]) + (r[-2][x] + r[2][x]);
    }
    // At a green site, the colour of the vertical neighbours.
    static int32_t along_column(const Rows& r, ptrdiff_t x) {
        return 10 * r[0][x] + 8 * (r[-1][x] + r[1][x]) - 2 * (r[-2][x] + r[2][x]) -
               2 * (r[-1][x - 1] + r[-1][x + 1] + r[1][x - 1] + r[1][x + 1]) + (r[0][x - 2] + r[0][x + 2]);
    }
    // Red at a blue site, or blue at a red one.
    static int32_t opposite(const Rows& r, ptrdiff_t x) {
        return 12 * r[0][x] + 4 * (r[-1][x - 1] + r[-1][x + 1] + r[1][x - 1] + r[1][x + 1]) -
               3 * (r[-2][x] + r[2][x] + r[0][x - 2] + r[0][x + 2]);
    }
    template <int K, int Odd>
    void px(const Rows& r, ptrdiff_t x, uint16_t* o) const {
        const uint16_t c = r[0][x];
        if constexpr (K == KR) put(o, c, rshift_round(g_at_rb(r, x), 4), rshift_round(opposite(r, x), 4), max);
        if constexpr (K == KB) put(o, rshift_round(opposite(r, x), 4), rshift_round(g_at_rb(r, x), 4), c, max);
        if constexpr (K == KGr) put(o, rshift_round(along_row(r, x), 4), c, rshift_round(along_column(r, x), 4), max);
        if constexpr (K == KGb) put(o, rshift_round(along_column(r, x), 4), c, rshift_round(along_row(r, x), 4), max);
    }
};

// Nearest neighbour over a 2 x 2 window holding one site of each kind: the pattern's own cells (method 1)
// or the window whose top-left is the pixel (method 2). R and B come from the window, G from the window's
// site on the pixel's own row. Offsets relative to the pixel depend only on row and column parity.
struct NearestKernel : KernelBase {
    struct Offsets {
        int rx, ry, bx, by, gx;
    };
    Offsets off[2][2] = {};  // [row parity][column parity]
    const Offsets* row_off = off[0];

    NearestKernel(uint16_t m, bool anchored, BayerTile tile) : KernelBase{m} {
        for (int py = 0; py < 2; ++py)
            for (int px = 0; px < 2; ++px) {
                Offsets& o = off[py][px];
                // The window's top-left pixel relative to this one.
                const int wx = anchored ? 0 : -px, wy = anchored ? 0 : -py;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int col = wx + dx, row = wy + dy;
                        const uint8_t colour = tile[((py + row) & 1) * 2 + ((px + col) & 1)];
                        if (colour == 0) o.rx = col, o.ry = row;
                        if (colour == 2) o.bx = col, o.by = row;
                        if (colour == 1 && row == 0) o.gx = col;
                    }
            }
    }
    void begin_row(size_t y) { row_off = off[y & 1]; }
    template <int K, int Odd>
    void px(const Rows& r, ptrdiff_t x, uint16_t* o) const {
        const Offsets& w = row_off[Odd];
        o[0] = r[w.ry][x + w.rx];
        o[1] = r[0][x + w.gx];
        o[2] = r[w.by][x + w.bx];
    }
};

// Separable cubic convolution (Keys, 1981, a = −0.5) of each colour's sub-grid. A site of the sub-grid is
// either on the pixel's row or column (weight 1) or half a sub-grid step away, where the kernel's weights
// are (−1, 9, 9, −1) / 16 at −3, −1, +1, +3 pixels. Estimates are kept in 256ths.
struct CubicKernel : KernelBase {
    template <bool HX, bool HY>
    static int32_t est(const Rows& r, ptrdiff_t x) {
        auto h = [&](const uint16_t* row) -> int32_t {
            if constexpr (HX)
                return -row[x - 3] + 9 * row[x - 1] + 9 * row[x + 1] - row[x + 3];
            else
                return 16 * row[x];
        };
        if constexpr (HY)
            return -h(r[-3]) + 9 * h(r[-1]) + 9 * h(r[1]) - h(r[3]);
        else
            return 16 * h(r[0]);
    }
    template <int K, int Odd>
    void px(const Rows& r, ptrdiff_t x, uint16_t* o) const {
        // For each kind: is red, blue, green-on-red-rows, green-on-blue-rows half a step away in x, in y?
        constexpr bool rx = K == KGr || K == KB, ry = K == KGb || K == KB;
        constexpr bool bx = K == KGb || K == KR, by = K == KGr || K == KR;
        constexpr bool grx = K == KR || K == KGb, gry = K == KGb || K == KB;
        constexpr bool gbx = K == KB || K == KGr, gby = K == KGr || K == KR;
        const int32_t g = est<grx, gry>(r, x) + est<gbx, gby>(r, x);
        put(o, rshift_round(est<rx, ry>(r, x), 8), rshift_round(g, 9), rshift_round(est<bx, by>(r, x), 8), max);
    }
};

// Edge-directed interpolation (Hamilton and Adams, 1997): green at red and blue sites along the direction
// of the smaller gradient, corrected by the site colour's second difference; then red and blue as green
// plus the mean colour difference of the nearest sites of that colour.
struct HamiltonAdamsKernel : KernelBase {
    std::shared_ptr<PaddedMosaic> green;  // the full green plane, margin included
    const uint16_t* g[3] = {};            // green rows y − 1, y, y + 1

    void begin_row(size_t y) {
        for (int k = 0; k < 3; ++k) g[k] = green->row(static_cast<ptrdiff_t>(y) + k - 1);
    }
    int32_t diff(const Rows& r, int dy, ptrdiff_t x) const { return int32_t{r[dy][x]} - g[dy + 1][x]; }
    int32_t diag_diff(const Rows& r, ptrdiff_t x) const {
        return diff(r, -1, x - 1) + diff(r, -1, x + 1) + diff(r, 1, x - 1) + diff(r, 1, x + 1);
    }
    template <int K, int Odd>
    void px(const Rows& r, ptrdiff_t x, uint16_t* o) const {
        const int32_t c = r[0][x], gc = g[1][x];
        if constexpr (K == KR) put(o, c, gc, gc + div_round(diag_diff(r, x), 4), max);
        if constexpr (K == KB) put(o, gc + div_round(diag_diff(r, x), 4), gc, c, max);
        if constexpr (K == KGr)
            put(o, c + div_round(diff(r, 0, x - 1) + diff(r, 0, x + 1), 2), c,
                c + div_round(diff(r, -1, x) + diff(r, 1, x), 2), max);
        if constexpr (K == KGb)
            put(o, c + div_round(diff(r, -1, x) + diff(r, 1, x), 2), c,
                c + div_round(diff(r, 0, x - 1) + diff(r, 0, x + 1), 2), max);
    }

    static std::shared_ptr<PaddedMosaic> make_green(const PaddedMosaic& m, BayerTile tile, uint16_t max) {
        auto plane = std::make_shared<PaddedMosaic>(m.width(), m.height());
        for (size_t y = 0; y < m.height(); ++y) {
            const auto yy = static_cast<ptrdiff_t>(y);
            const uint16_t *n2 = m.row(yy - 2), *n1 = m.row(yy - 1), *c = m.row(yy), *s1 = m.row(yy + 1),
                           *s2 = m.row(yy + 2);
            uint16_t* out = plane->fill_row(y);
            // Green sites copy; the others take the estimate. The column phase of the greens is fixed per row.
            const size_t first_green = tile[(y & 1) * 2] == 1 ? 0 : 1;
            for (size_t x = 0; x < m.width(); ++x) out[x] = c[x];
            for (size_t x = 1 - first_green; x < m.width(); x += 2) {
                const auto i = static_cast<ptrdiff_t>(x);
                const int32_t lap_h = 2 * int32_t{c[i]} - c[i - 2] - c[i + 2];
                const int32_t lap_v = 2 * int32_t{c[i]} - n2[i] - s2[i];
                const int32_t dh = std::abs(int32_t{c[i - 1]} - c[i + 1]) + std::abs(lap_h);
                const int32_t dv = std::abs(int32_t{n1[i]} - s1[i]) + std::abs(lap_v);
                const int32_t h = 2 * (int32_t{c[i - 1]} + c[i + 1]) + lap_h;  // in quarters
                const int32_t v = 2 * (int32_t{n1[i]} + s1[i]) + lap_v;        // in quarters
                const int32_t both = h + v;                                    // in eighths
                const int32_t est = dh < dv ? div_round(h, 4) : dv < dh ? div_round(v, 4) : div_round(both, 8);
                out[x] = clamp_to(est, max);
            }
        }
        plane->Finish();
        return plane;
    }
};

}  // namespace

namespace {

// Two pixels per step, kinds fixed per row; sums in 32 bits, bytes out in the requested order.
template <int K0, int K1, bool Bgr>
[[gnu::always_inline]] inline void bilinear8_row(const uint8_t* __restrict n, const uint8_t* __restrict c,
                                                 const uint8_t* __restrict s, size_t width, uint8_t* __restrict out) {
    auto px = [&](auto kind, size_t x, uint8_t* o) {
        constexpr int K = decltype(kind)::value;
        const uint32_t cross = (n[x] + s[x] + c[x - 1] + c[x + 1] + 2) >> 2;
        const uint32_t diag = (n[x - 1] + n[x + 1] + s[x - 1] + s[x + 1] + 2) >> 2;
        const uint32_t horiz = (c[x - 1] + c[x + 1] + 1) >> 1, vert = (n[x] + s[x] + 1) >> 1;
        uint32_t r, g, b;
        if constexpr (K == KR) r = c[x], g = cross, b = diag;
        if constexpr (K == KB) r = diag, g = cross, b = c[x];
        if constexpr (K == KGr) r = horiz, g = c[x], b = vert;
        if constexpr (K == KGb) r = vert, g = c[x], b = horiz;
        o[0] = static_cast<uint8_t>(Bgr ? b : r);
        o[1] = static_cast<uint8_t>(g);
        o[2] = static_cast<uint8_t>(Bgr ? r : b);
    };
    size_t x = 0;
    for (; x + 1 < width; x += 2) {
        px(std::integral_constant<int, K0>{}, x, out + 3 * x);
        px(std::integral_constant<int, K1>{}, x + 1, out + 3 * x + 3);
    }
    if (x < width) px(std::integral_constant<int, K0>{}, x, out + 3 * x);
}

template <bool Bgr>
[[gnu::always_inline]] inline void bilinear8_dispatch(int k0, int k1, const uint8_t* n, const uint8_t* c,
                                                      const uint8_t* s, size_t w, uint8_t* out) {
    switch (k0 * 4 + k1) {
        case KR * 4 + KGr: return bilinear8_row<KR, KGr, Bgr>(n, c, s, w, out);
        case KGr * 4 + KR: return bilinear8_row<KGr, KR, Bgr>(n, c, s, w, out);
        case KGb * 4 + KB: return bilinear8_row<KGb, KB, Bgr>(n, c, s, w, out);
        default: return bilinear8_row<KB, KGb, Bgr>(n, c, s, w, out);
    }
}

}  // namespace

namespace {

enum Estimate { Own, Cross, Diag, Horiz, Vert };

// The estimate each site kind takes for R, G, B.
constexpr int kBilinearEstimate[4][3] = {
    {Own, Cross, Diag},  // R site
    {Horiz, Own, Vert},  // green on a red row
    {Vert, Own, Horiz},  // green on a blue row
    {Diag, Cross, Own},  // B site
};

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The interleave of three 16-byte channels into 48 bytes of pixels with one shuffle per channel: channel
// k's bytes are first moved to the places they take in whichever of the three output registers holds them
// (16 ≡ 1 mod 3, so for each place exactly one register wants channel k there), then each register picks
// every place's channel with bitwise selects.
struct Rotation {
    uint8_t shuffle[3][16];    // [channel in memory order][place]
    uint8_t select[3][3][16];  // [output register][channel in memory order][place]: 0xFF where it is taken
    constexpr Rotation() : shuffle{}, select{} {
        for (int ch = 0; ch < 3; ++ch)
            for (int j = 0; j < 16; ++j) {
                const int reg = ((ch - j) % 3 + 3) % 3;
                shuffle[ch][j] = static_cast<uint8_t>((16 * reg + j) / 3);
            }
        for (int reg = 0; reg < 3; ++reg)
            for (int j = 0; j < 16; ++j)
                for (int k = 0; k < 3; ++k) select[reg][k][j] = (reg + j) % 3 == k ? 0xFF : 0;
    }
};
constexpr Rotation kRotation;

// The kind one row down in the same column.
constexpr int below_kind(int k) { return k == KR ? KGb : k == KGr ? KB : k == KGb ? KR : KGr; }

// The vector paths share one body, demosaic.inc, compiled once for SSSE3 (16 pixels a step) and once for
// AVX2 (32); each namespace gives it the vector type, its pixels a step and its operations. The byte
// operations come from the intrinsics named P<op>_epi8/_epu8 and P<op>_S.
#define PELKORA_BYTE_OPS(V, LANES, P, S)                                                        \
    using Vec = V;                                                                              \
    constexpr size_t kLanes = LANES;                                                            \
    inline Vec load(const uint8_t* p) { return P##loadu_##S(reinterpret_cast<const Vec*>(p)); } \
    inline Vec avg(Vec a, Vec b) { return P##avg_epu8(a, b); }                                  \
    inline Vec bxor(Vec a, Vec b) { return P##xor_##S(a, b); }                                  \
    inline Vec band(Vec a, Vec b) { return P##and_##S(a, b); }                                  \
    inline Vec bor(Vec a, Vec b) { return P##or_##S(a, b); }                                    \
    inline Vec bandnot(Vec a, Vec b) { return P##andnot_##S(a, b); } /* ~a & b */               \
    inline Vec sub8(Vec a, Vec b) { return P##sub_epi8(a, b); }                                 \
    inline Vec splat8(char v) { return P##set1_epi8(v); }                                       \
    inline Vec splat16(short v) { return P##set1_epi16(v); }                                    \
    inline Vec shuffle(Vec a, Vec m) { return P##shuffle_epi8(a, m); }

#pragma GCC push_options
#pragma GCC target("ssse3")
namespace ssse3 {
PELKORA_BYTE_OPS(__m128i, 16, _mm_, si128)
inline Vec table(const uint8_t* p) { return load(p); }
inline void store3(uint8_t* o, const Vec (&piece)[3]) {
    for (int r = 0; r < 3; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * r), piece[r]);
}
#include "ip/conversion/demosaic.inc"
}  // namespace ssse3
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
PELKORA_BYTE_OPS(__m256i, 32, _mm256_, si256)
inline Vec table(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Byte shuffles stay inside 128-bit lanes, so piece r holds output bytes 16r .. 16r + 15 in its low lane and
// the bytes 48 further on in its high one; lane swaps put the six pieces in memory order.
inline void store3(uint8_t* o, const Vec (&piece)[3]) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(piece[0], piece[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(piece[2], piece[0], 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm256_permute2x128_si256(piece[1], piece[2], 0x31));
}
#include "ip/conversion/demosaic.inc"
}  // namespace avx2
#pragma GCC pop_options
#undef PELKORA_BYTE_OPS

// The vector path `Wide` (1 SSSE3, 2 AVX2) for a row's kinds and byte order.
template <int Wide, bool Bgr>
size_t bilinear8_simd(int k0, int k1, const uint8_t* const* src, int count, size_t w, uint8_t* const* out) {
    auto run = [&](auto k0c, auto k1c) {
        constexpr int K0 = decltype(k0c)::value, K1 = decltype(k1c)::value;
        return Wide == 2 ? avx2::rows<K0, K1, Bgr>(src, count, w, out) : ssse3::rows<K0, K1, Bgr>(src, count, w, out);
    };
    using std::integral_constant;
    switch (k0 * 4 + k1) {
        case KR * 4 + KGr: return run(integral_constant<int, KR>{}, integral_constant<int, KGr>{});
        case KGr * 4 + KR: return run(integral_constant<int, KGr>{}, integral_constant<int, KR>{});
        case KGb * 4 + KB: return run(integral_constant<int, KGb>{}, integral_constant<int, KB>{});
        default: return run(integral_constant<int, KB>{}, integral_constant<int, KGb>{});
    }
}

}  // namespace
#endif

bool Bilinear8PathAvailable(Bilinear8Path path) {
    switch (path) {
        case Bilinear8Path::Avx2: return cpu_level() >= CpuLevel::Avx2;
        case Bilinear8Path::Ssse3: return cpu_level() >= CpuLevel::Ssse3;
        default: return true;
    }
}

PELKORA_ROW_KERNEL void Bilinear8Rows(const uint8_t* const* src, int count, size_t width, BayerTile tile, size_t y,
                                      bool bgr, uint8_t* const* out, Bilinear8Path path) {
    int kinds[2][2] = {};  // [output row][column parity]
    for (int r = 0; r < count; ++r) {
        const size_t parity = (y + r) & 1;
        const uint8_t a = tile[parity * 2], b = tile[parity * 2 + 1];
        const bool red_row = a == 0 || b == 0;
        kinds[r][0] = a == 0 ? KR : a == 2 ? KB : red_row ? KGr : KGb;
        kinds[r][1] = b == 0 ? KR : b == 2 ? KB : red_row ? KGr : KGb;
    }
    size_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    const bool avx2 =
        (path == Bilinear8Path::Best || path == Bilinear8Path::Avx2) && Bilinear8PathAvailable(Bilinear8Path::Avx2);
    const bool ssse3 =
        (path == Bilinear8Path::Best || path == Bilinear8Path::Ssse3) && Bilinear8PathAvailable(Bilinear8Path::Ssse3);
    const int k0 = kinds[0][0], k1 = kinds[0][1];
    if (avx2)
        done = bgr ? bilinear8_simd<2, true>(k0, k1, src, count, width, out)
                   : bilinear8_simd<2, false>(k0, k1, src, count, width, out);
    else if (ssse3)
        done = bgr ? bilinear8_simd<1, true>(k0, k1, src, count, width, out)
                   : bilinear8_simd<1, false>(k0, k1, src, count, width, out);
#endif
    // The rest from an even column, so the kinds keep their parity.
    for (int r = 0; r < count; ++r) {
        const uint8_t *n = src[r] + done, *c = src[r + 1] + done, *s = src[r + 2] + done;
        uint8_t* o = out[r] + 3 * done;
        if (bgr)
            bilinear8_dispatch<true>(kinds[r][0], kinds[r][1], n, c, s, width - done, o);
        else
            bilinear8_dispatch<false>(kinds[r][0], kinds[r][1], n, c, s, width - done, o);
    }
}

void Bilinear8Row(const uint8_t* above, const uint8_t* row, const uint8_t* below, size_t width, BayerTile tile,
                  size_t y, bool bgr, uint8_t* out) {
    const uint8_t* src[3] = {above, row, below};
    Bilinear8Rows(src, 1, width, tile, y, bgr, &out);
}

std::unique_ptr<Demosaicer> MakeDemosaicer(EZtBayerInterpolationMethod_t method, const PaddedMosaic& mosaic,
                                           BayerTile tile, uint16_t max) {
    using M = EZtBayerInterpolationMethod_t;
    switch (method) {
        case M::Off: return std::make_unique<KernelDemosaicer<OffKernel>>(mosaic, tile, OffKernel{{max}});
        case M::NearestNeighbor:
            return std::make_unique<KernelDemosaicer<NearestKernel>>(mosaic, tile, NearestKernel(max, false, tile));
        case M::NearestNeighbor2:
            return std::make_unique<KernelDemosaicer<NearestKernel>>(mosaic, tile, NearestKernel(max, true, tile));
        case M::BiLinear:
            return std::make_unique<KernelDemosaicer<BilinearKernel>>(mosaic, tile, BilinearKernel{{max}});
        case M::BiLinear2: return std::make_unique<KernelDemosaicer<MalvarKernel>>(mosaic, tile, MalvarKernel{{max}});
        case M::BiCubic: return std::make_unique<KernelDemosaicer<CubicKernel>>(mosaic, tile, CubicKernel{{max}});
        case M::BiLinear3: {
            HamiltonAdamsKernel k{{max}, HamiltonAdamsKernel::make_green(mosaic, tile, max), {}};
            return std::make_unique<KernelDemosaicer<HamiltonAdamsKernel>>(mosaic, tile, std::move(k));
        }
        default: return nullptr;
    }
}

}  // namespace pelkora_sdk::ip
