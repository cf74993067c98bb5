// Bayer interpolation against straightforward per-pixel references written from each method's published
// definition (floating point, reflect-101 borders), on small frames of every tile and odd sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "ip/conversion/demosaic.h"

namespace {

using namespace pelkora_sdk::ip;
using Tarvo::EZtBayerInterpolationMethod_t;
using M = EZtBayerInterpolationMethod_t;

// A test mosaic of w by h samples stored row by row in v, one sample per site, with each site's
// colour taken from the 2 x 2 tile. Every reference reads samples only through at(), so every
// border rule lives there.
struct Frame {
    int w, h;
    BayerTile tile;
    std::vector<int> v;
    // Reads the sample at any integer coordinate, inside the frame or outside it.
    int at(int x, int y) const {
        // One pixel wide (high): the sites of the missing column (row) parity take the mean of their colour's
        // neighbours on the line, or, for a colour the line lacks, its green.
        if (w == 1 && h > 1 && (x & 1))
            return made([&](int i) { return v[static_cast<size_t>(Reflect101(i, h))]; },
                        [&](int i, int across) { return colour(across, i); }, y);
        if (h == 1 && w > 1 && (y & 1))
            return made([&](int i) { return v[static_cast<size_t>(Reflect101(i, w))]; },
                        [&](int i, int across) { return colour(i, across); }, x);
        // Every other site reads v after folding each coordinate with Reflect101. Under
        // reflect-101 an outside coordinate such as -1 lands on 1 and keeps its parity, so
        // colour() can be asked about the unfolded coordinate. On a line of length 1 folding
        // cannot reach the other parity, which the made() cases above cover.
        return v[static_cast<size_t>(Reflect101(y, h) * w + Reflect101(x, w))];
    }
    // Index into the tile: bit 1 is the row parity and bit 0 the column parity, so {0, 1, 1, 2} at
    // (1, 0) gives tile[1] = 1. The values 0, 1 and 2 are the red, green and blue channels, as Off
    // and ref_nearest use them.
    int colour(int x, int y) const { return tile[((y & 1) << 1) | (x & 1)]; }
    template <class A, class C>
    static int made(A along, C col, int i) {
        const int mean = (along(i - 1) + along(i + 1) + 1) / 2;
        // The missing site's colour sits at the line's neighbours, so the two neighbours are
        // averaged.
        if (col(i + 1, 0) == col(i, 1)) return mean;
        // A green site whose across colour the line lacks: the missing site takes that green.
        if (col(i, 0) == 1) return along(i);
        // What is left is a non-green site: it takes the neighbours' mean when the next site is
        // green, else the site's own value.
        return col(i + 1, 0) == 1 ? mean : along(i);
    }
};

// Rounds .5 away from zero, as std::round does: 2.5 gives 3 and -2.5 gives -3.
int round_half_away(double v) { return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }
// Rounds first, then limits to [0, max]; the gradient-corrected and cubic kernels can overshoot
// either end, e.g. -3.4 gives 0.
int clamp(double v, int max) {
    const int r = round_half_away(v);
    return r < 0 ? 0 : r > max ? max : r;
}

using Rgb = std::array<int, 3>;

// Bilinear: mean of the same-colour sites among the 8 neighbours.
Rgb ref_bilinear(const Frame& f, int x, int y, int) {
    // The pixel's own colour passes through. Every other colour is the rounded mean of the
    // matching sites in the 3 x 3 ring: green at a red site averages four greens, and blue there
    // averages four diagonal blues.
    Rgb out{};
    for (int c = 0; c < 3; ++c) {
        if (f.colour(x, y) == c) {
            out[c] = f.at(x, y);
            continue;
        }
        double sum = 0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dx || dy) && f.colour(x + dx, y + dy) == c) sum += f.at(x + dx, y + dy), ++n;
        out[c] = round_half_away(sum / n);
    }
    return out;
}

// Nearest neighbour: R and B of the 2 x 2 window, G of the window's site on the pixel's row.
Rgb ref_nearest(const Frame& f, int x0, int y0, int y) {
    // With the RG tile and the window at (0, 0): red comes from (0, 0) and blue from (1, 1). Green
    // comes from (1, 0) on row 0 but from (0, 1) on row 1, because each window holds two greens.
    Rgb out{};
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const int c = f.colour(x0 + dx, y0 + dy);
            if (c != 1 || y0 + dy == y) out[c] = f.at(x0 + dx, y0 + dy);
        }
    return out;
}

// Malvar–He–Cutler: the paper's 5 x 5 kernels, in eighths.
using K5 = std::array<std::array<double, 5>, 5>;
// Each kernel's weights sum to 8, so apply() maps a flat patch to itself: for kGatRB, 4 + 4 x 2 -
// 4 x 1 = 8.
const K5 kGatRB = {{{0, 0, -1, 0, 0}, {0, 0, 2, 0, 0}, {-1, 2, 4, 2, -1}, {0, 0, 2, 0, 0}, {0, 0, -1, 0, 0}}};
// Used at a green site for the colour found left and right of it on the row; kColNeighbour is its
// transpose, for the colour above and below.
const K5 kRowNeighbour = {
    {{0, 0, .5, 0, 0}, {0, -1, 0, -1, 0}, {-1, 4, 5, 4, -1}, {0, -1, 0, -1, 0}, {0, 0, .5, 0, 0}}};
const K5 kColNeighbour = {
    {{0, 0, -1, 0, 0}, {0, -1, 4, -1, 0}, {.5, 0, 5, 0, .5}, {0, -1, 4, -1, 0}, {0, 0, -1, 0, 0}}};
// Blue at a red site or red at a blue site, where the four diagonals carry the wanted colour.
const K5 kOpposite = {
    {{0, 0, -1.5, 0, 0}, {0, 2, 0, 2, 0}, {-1.5, 0, 6, 0, -1.5}, {0, 2, 0, 2, 0}, {0, 0, -1.5, 0, 0}}};

// Weights are indexed [row][column] around (x, y), and every tap is read through at(), so the
// two-site reach past the frame uses the folded border.
double apply(const Frame& f, int x, int y, const K5& k) {
    double s = 0;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) s += k[j][i] * f.at(x + i - 2, y + j - 2);
    return s / 8;
}

Rgb ref_malvar(const Frame& f, int x, int y, int max) {
    Rgb out{};
    // own is the pixel's colour. At a green site the row kernel is chosen when c's sites are the
    // right-hand neighbours, else the column kernel.
    const int own = f.colour(x, y);
    for (int c = 0; c < 3; ++c) {
        if (c == own)
            out[c] = f.at(x, y);
        else if (c == 1)
            out[c] = clamp(apply(f, x, y, kGatRB), max);
        else if (own != 1)
            out[c] = clamp(apply(f, x, y, kOpposite), max);
        else
            out[c] = clamp(apply(f, x, y, f.colour(x + 1, y) == c ? kRowNeighbour : kColNeighbour), max);
    }
    return out;
}

// Keys' cubic convolution weight with a = -0.5. It is 1 at t = 0, 0 at t = 1, and 0 from t = 2 on,
// so the interpolation passes through the samples.
double keys(double t) {
    const double a = -0.5;
    t = std::fabs(t);
    if (t < 1) return (a + 2) * t * t * t - (a + 3) * t * t + 1;
    if (t < 2) return a * t * t * t - 5 * a * t * t + 8 * a * t - 4 * a;
    return 0;
}

// Cubic convolution of the sub-grid of sites at (px + 2i, py + 2j).
double cubic(const Frame& f, int px, int py, int x, int y) {
    // u and v are positions in the sub-grid's own spacing of 2. With px = 1 and x = 4, u = 1.5 and
    // iu = 1, so the taps are x = 1, 3, 5, 7 with weights keys(1.5), keys(0.5), keys(-0.5),
    // keys(-1.5). A pixel left of its phase gives a negative u, and its taps outside the frame are
    // read folded.
    const double u = (x - px) / 2.0, v = (y - py) / 2.0;
    const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
    double s = 0;
    for (int j = iv - 1; j <= iv + 2; ++j)
        for (int i = iu - 1; i <= iu + 2; ++i) s += keys(u - i) * keys(v - j) * f.at(px + 2 * i, py + 2 * j);
    return s;
}

Rgb ref_cubic(const Frame& f, int x, int y, int max) {
    int site[4][2];  // R, Gr, Gb, B phases
    for (int k = 0; k < 4; ++k) {
        const int cx = k & 1, cy = k >> 1, c = f.tile[k];
        // A green on a tile row that also holds red goes in slot 1, the other green in slot 2.
        const bool red_row = f.tile[cy * 2] == 0 || f.tile[cy * 2 + 1] == 0;
        const int slot = c == 0 ? 0 : c == 2 ? 3 : red_row ? 1 : 2;
        site[slot][0] = cx, site[slot][1] = cy;
    }
    // Green is the mean of the two green phases, each interpolated on its own, before clamping.
    const double g = (cubic(f, site[1][0], site[1][1], x, y) + cubic(f, site[2][0], site[2][1], x, y)) / 2;
    return {clamp(cubic(f, site[0][0], site[0][1], x, y), max), clamp(g, max),
            clamp(cubic(f, site[3][0], site[3][1], x, y), max)};
}

// Hamilton–Adams green, then colour differences.
std::vector<int> ha_green(const Frame& f, int max) {
    // Green sites keep their sample. At a red or blue site, each direction's cost is the green
    // difference across the site plus the second difference of its own colour two sites away. The
    // cheaper direction's green mean, corrected by a quarter of that second difference, is kept; a
    // tie takes the average of both directions.
    std::vector<int> g(static_cast<size_t>(f.w * f.h));
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            double v = f.at(x, y);
            if (f.colour(x, y) != 1) {
                const double c = f.at(x, y);
                const double lh = 2 * c - f.at(x - 2, y) - f.at(x + 2, y), lv = 2 * c - f.at(x, y - 2) - f.at(x, y + 2);
                const double dh = std::fabs(f.at(x - 1, y) - f.at(x + 1, y)) + std::fabs(lh);
                const double dv = std::fabs(f.at(x, y - 1) - f.at(x, y + 1)) + std::fabs(lv);
                const double h = (f.at(x - 1, y) + f.at(x + 1, y)) / 2.0 + lh / 4;
                const double vv = (f.at(x, y - 1) + f.at(x, y + 1)) / 2.0 + lv / 4;
                v = dh < dv ? h : dv < dh ? vv : (h + vv) / 2;
            }
            // The whole green plane is rounded and clamped here, before ref_ha takes colour
            // differences from it.
            g[static_cast<size_t>(y * f.w + x)] = clamp(v, max);
        }
    return g;
}

Rgb ref_ha(const Frame& f, const std::vector<int>& g, int x, int y, int max) {
    auto G = [&](int xx, int yy) { return g[static_cast<size_t>(Reflect101(yy, f.h) * f.w + Reflect101(xx, f.w))]; };
    Rgb out{};
    out[1] = G(x, y);
    for (int c : {0, 2}) {
        if (f.colour(x, y) == c) {
            out[c] = f.at(x, y);
            continue;
        }
        double sum = 0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dx || dy) && f.colour(x + dx, y + dy) == c) sum += f.at(x + dx, y + dy) - G(x + dx, y + dy), ++n;
        // The mean of (colour - green) over the matching ring sites is rounded first, then green
        // is added and the sum is clamped.
        out[c] = clamp(G(x, y) + round_half_away(sum / n), max);
    }
    return out;
}

std::vector<Rgb> reference(M method, const Frame& f, int max) {
    std::vector<Rgb> out;
    // Only the Hamilton–Adams reference needs the green plane, so it is built once per frame and
    // only for BiLinear3.
    const auto g = method == M::BiLinear3 ? ha_green(f, max) : std::vector<int>{};
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const int c = f.colour(x, y), v = f.at(x, y);
            switch (method) {
                // Off keeps each sample in its own colour's channel and zeroes the other two.
                case M::Off: out.push_back({c == 0 ? v : 0, c == 1 ? v : 0, c == 2 ? v : 0}); break;
                // NearestNeighbor uses the aligned 2 x 2 block holding the pixel; NearestNeighbor2
                // uses the window that starts at the pixel itself.
                case M::NearestNeighbor: out.push_back(ref_nearest(f, x & ~1, y & ~1, y)); break;
                case M::NearestNeighbor2: out.push_back(ref_nearest(f, x, y, y)); break;
                case M::BiLinear: out.push_back(ref_bilinear(f, x, y, max)); break;
                case M::BiLinear2: out.push_back(ref_malvar(f, x, y, max)); break;
                case M::BiCubic: out.push_back(ref_cubic(f, x, y, max)); break;
                case M::BiLinear3: out.push_back(ref_ha(f, g, x, y, max)); break;
                default: break;
            }
        }
    return out;
}

std::vector<Rgb> run(M method, const Frame& f, int max) {
    // The kernel's input is built in order: each row is filled, the mosaic is finished with the
    // tile, and only then is the demosaicer made from it. Row then writes one output row as
    // interleaved R, G, B for the given y.
    PaddedMosaic m(static_cast<size_t>(f.w), static_cast<size_t>(f.h));
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) m.fill_row(static_cast<size_t>(y))[x] = static_cast<uint16_t>(f.at(x, y));
    m.Finish(f.tile);
    auto d = MakeDemosaicer(method, m, f.tile, static_cast<uint16_t>(max));
    std::vector<uint16_t> row(static_cast<size_t>(3 * f.w));
    std::vector<Rgb> out;
    for (int y = 0; y < f.h; ++y) {
        d->Row(static_cast<size_t>(y), row.data());
        for (int x = 0; x < f.w; ++x) out.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    }
    return out;
}

// Tiles are row-major over the 2 x 2 block: {0, 1, 1, 2} has red at the top left and blue at the
// bottom right.
const BayerTile kTiles[] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};  // RG, GR, GB, BG
const M kInterpolating[] = {M::NearestNeighbor, M::NearestNeighbor2, M::BiLinear,
                            M::BiLinear2,       M::BiCubic,          M::BiLinear3};
const M kAll[] = {M::Off, M::NearestNeighbor, M::NearestNeighbor2, M::BiLinear, M::BiLinear2, M::BiCubic, M::BiLinear3};

TEST(IpConverterDemosaic, EveryMethodMatchesItsReference) {
    std::mt19937 rng(7);
    // Even and odd sizes, the 2 x 2 minimum, a single column (1 x 4) and a single row (6 x 1) for
    // the made() cases, at depths from 8 to 16 bits. At 16 bits max is 65535, the top of uint16_t.
    const struct {
        int w, h, bits;
    } sizes[] = {{8, 6, 8}, {16, 12, 12}, {7, 5, 8}, {9, 11, 16}, {2, 2, 10}, {1, 4, 8}, {6, 1, 8}};
    for (auto method : kAll)
        for (const auto& tile : kTiles)
            for (const auto& s : sizes) {
                const int max = (1 << s.bits) - 1;
                Frame f{s.w, s.h, tile, {}};
                std::uniform_int_distribution<int> d(0, max);
                for (int i = 0; i < s.w * s.h; ++i) f.v.push_back(d(rng));
                EXPECT_EQ(run(method, f, max), reference(method, f, max))
                    << "method " << int(method) << " tile " << int(tile[0]) << int(tile[1]) << " size " << s.w << "x"
                    << s.h;
            }
}

// A frame whose red, green and blue sites hold 200, 90 and 17 must come back as that triple at
// every pixel, borders included. Off is left out because it zeroes the missing channels.
TEST(IpConverterDemosaic, FlatColourStaysFlatAtEveryBorder) {
    for (auto method : kInterpolating)
        for (const auto& tile : kTiles)
            for (auto [w, h] : {std::pair{8, 6}, std::pair{5, 7}, std::pair{3, 3}}) {
                const int rgb[3] = {200, 90, 17};
                Frame f{w, h, tile, {}};
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) f.v.push_back(rgb[f.colour(x, y)]);
                for (const auto& px : run(method, f, 255))
                    ASSERT_EQ(px, (Rgb{200, 90, 17})) << "method " << int(method) << " " << w << "x" << h;
            }
}

// Bilinear and the gradient-corrected method reproduce planes a + b x + c y away from a two-pixel border.
TEST(IpConverterDemosaic, LinearMethodsExactOnRamps) {
    // Per-channel planes whose values stay within 0 to 255 on the 16 x 12 frame; green, for
    // example, runs from 107 at (0, 11) to 170 at (15, 0).
    auto plane = [](int c, int x, int y) {
        return std::array{40 + 3 * x + 2 * y, 100 + 2 * x - 3 * y + 40, 30 + x + 4 * y}[c];
    };
    for (auto method : {M::BiLinear, M::BiLinear2})
        for (const auto& tile : kTiles) {
            Frame f{16, 12, tile, {}};
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x) f.v.push_back(plane(f.colour(x, y), x, y));
            const auto out = run(method, f, 255);
            // The two-pixel margin is skipped because the 5 x 5 kernel reaches two sites out, and
            // folding breaks the plane there.
            for (int y = 2; y < f.h - 2; ++y)
                for (int x = 2; x < f.w - 2; ++x)
                    ASSERT_EQ(out[static_cast<size_t>(y * f.w + x)],
                              (Rgb{plane(0, x, y), plane(1, x, y), plane(2, x, y)}))
                        << int(method) << " at " << x << "," << y;
        }
}

// One random 8 x 6 RG frame; every pair of methods must differ in some pixel, so no two methods
// share an output.
TEST(IpConverterDemosaic, MethodsAreDistinct) {
    std::mt19937 rng(3);
    Frame f{8, 6, kTiles[0], {}};
    for (int i = 0; i < 48; ++i) f.v.push_back(std::uniform_int_distribution<int>(0, 255)(rng));
    for (size_t i = 0; i < std::size(kAll); ++i)
        for (size_t j = i + 1; j < std::size(kAll); ++j)
            EXPECT_NE(run(kAll[i], f, 255), run(kAll[j], f, 255)) << int(kAll[i]) << " vs " << int(kAll[j]);
}

}  // namespace
