// Filter kernels on plain frames, against references computed directly here on small seeded frames.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ip/filters/frame.h"

namespace ip = pelkora_sdk::ip;
using ip::Frame;
using ip::Layout;

namespace {

// These are the four sites of each 2 x 2 mosaic tile in reading order. kRG reads R G / G B, and
// kGB reads G B / R G.
constexpr std::array<uint8_t, 4> kRG = {ip::SiteR, ip::SiteGr, ip::SiteGb, ip::SiteB};
constexpr std::array<uint8_t, 4> kGB = {ip::SiteGb, ip::SiteB, ip::SiteR, ip::SiteGr};

// Every plane is filled, alpha included, with samples masked to the frame's maximum so they fit
// its bit depth.
Frame seeded(size_t w, size_t h, unsigned bits, Layout layout, uint32_t seed, bool alpha = false,
             std::array<uint8_t, 4> cfa = kRG) {
    Frame f = ip::make_frame(w, h, bits, layout, alpha, cfa);
    std::mt19937 rng(seed);
    for (auto& plane : f.ch)
        for (auto& v : plane) v = uint16_t(rng() & f.max());
    return f;
}

// Every plane is set to the same value. The frame has no alpha.
Frame flat(size_t w, size_t h, unsigned bits, Layout layout, uint16_t value, std::array<uint8_t, 4> cfa = kRG) {
    Frame f = ip::make_frame(w, h, bits, layout, false, cfa);
    for (auto& plane : f.ch) std::fill(plane.begin(), plane.end(), value);
    return f;
}

// Reference neighbourhood: the sub-grid copied into a reflect-101 padded array (the plain textbook way).
template <class Op>
Frame neighbourhood_reference(const Frame& src, Op op) {
    // The output starts as a copy, so planes past the colour planes, such as alpha, stay as they
    // are.
    Frame out = src;
    // On a Bayer frame the neighbours are same-colour sites two apart. Each phase (x0, y0) forms
    // its own sub-grid and is filtered alone.
    const size_t step = src.layout == Layout::Bayer ? 2 : 1;
    for (size_t c = 0; c < src.colour_planes(); ++c)
        for (size_t y0 = 0; y0 < step; ++y0)
            for (size_t x0 = 0; x0 < step; ++x0) {
                // This is the sub-grid size, rounded up. Width 7 with x0 = 1 gives (7 - 1 + 1) / 2
                // = 3 sites, at x = 1, 3 and 5.
                const size_t w = (src.width - x0 + step - 1) / step, h = (src.height - y0 + step - 1) / step;
                auto at = [&](long x, long y) {
                    // Reflect-101 mirrors without repeating the edge: -1 maps to 1, and with n =
                    // 3, index 3 maps to 2 * 3 - 2 - 3 = 1. An axis of one site always maps to 0.
                    auto mirror = [](long i, long n) { return n == 1 ? 0 : i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; };
                    return double(
                        src.ch[c][(y0 + mirror(y, long(h)) * step) * src.width + x0 + mirror(x, long(w)) * step]);
                };
                for (size_t y = 0; y < h; ++y)
                    for (size_t x = 0; x < w; ++x) {
                        // The window is filled in row order, so the centre sample is at index 4
                        // and the window includes it.
                        std::vector<double> win;
                        for (long dy = -1; dy <= 1; ++dy)
                            for (long dx = -1; dx <= 1; ++dx) win.push_back(at(long(x) + dx, long(y) + dy));
                        out.ch[c][(y0 + y * step) * src.width + x0 + x * step] =
                            op(at(long(x), long(y)), win, src.max());
                    }
            }
    return out;
}

struct Shape {
    const char* name;
    size_t w, h;
    unsigned bits;
    Layout layout;
    std::array<uint8_t, 4> cfa;
};
// The shapes add odd sizes: the 7 x 5 GB mosaic, a single pixel, and a 3 x 2 mosaic whose
// sub-grids are 2 x 1 and 1 x 1.
const Shape kShapes[] = {
    {"Mono8", 8, 6, 8, Layout::Mono, kRG},         {"Mono12", 8, 6, 12, Layout::Mono, kRG},
    {"BayerRG8", 8, 6, 8, Layout::Bayer, kRG},     {"BayerGB16", 7, 5, 16, Layout::Bayer, kGB},
    {"RGB10", 8, 6, 10, Layout::Colour, kRG},      {"Mono8_1x1", 1, 1, 8, Layout::Mono, kRG},
    {"BayerRG8_3x2", 3, 2, 8, Layout::Bayer, kRG},
};

}  // namespace

TEST(IpFilterKernels, NeighbourhoodFiltersMatchPaddedReferences) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        const Frame src = seeded(s.w, s.h, s.bits, s.layout, 7, false, s.cfa);
        Frame median = src;
        ip::median3x3(median);
        const Frame median_ref = neighbourhood_reference(src, [](double, std::vector<double> w, uint32_t) {
            std::sort(w.begin(), w.end());
            return uint16_t(w[4]);
        });
        EXPECT_EQ(median.ch, median_ref.ch);

        for (auto [strength, threshold] : {std::pair{1.0, 0u}, {2.5, 3u}, {0.5, 40u}}) {
            Frame edge = src;
            ip::edge_enhance(edge, strength, threshold);
            const Frame edge_ref = neighbourhood_reference(src, [&](double v, std::vector<double> w, uint32_t max) {
                double sum = 0;
                for (double x : w) sum += x;
                // d9 is nine times the centre minus the window mean. The pixel changes only when
                // |centre - mean| exceeds the threshold. It then moves by strength times that
                // difference, rounded and clamped to the frame's maximum.
                const double d9 = 9 * v - sum;
                return std::fabs(d9) > 9.0 * threshold ? ip::round_clamp(v + strength * d9 / 9.0, max) : uint16_t(v);
            });
            EXPECT_EQ(edge.ch, edge_ref.ch) << strength << " " << threshold;
        }
    }
}

TEST(IpFilterKernels, GammaTable) {
    struct Case {
        unsigned bits;
        double gamma;
        uint32_t in, out;
    };
    // round(max (v / max)^(1 / g)), worked out by hand
    const Case cases[] = {{8, 2.0, 64, 128},       {8, 0.5, 128, 64}, {8, 1.0, 77, 77},    {12, 2.0, 1024, 2048},
                          {16, 2.0, 16384, 32768}, {8, 10.0, 0, 0},   {8, 10.0, 255, 255}, {10, 0.25, 512, 64}};
    // For example, 10 bits at gamma 0.25 give 1023 * (512 / 1023)^4 = 64.2, and 8 bits at gamma 2
    // give 255 * sqrt(64 / 255) = 127.75. Each result is accepted within 1.
    for (const Case& c : cases) {
        const auto t = ip::gamma_table(c.bits, c.gamma);
        // There is one entry per level of the bit depth.
        ASSERT_EQ(t.size(), size_t(1) << c.bits);
        EXPECT_NEAR(t[c.in], c.out, 1) << c.bits << " " << c.gamma << " " << c.in;
        // The table must never fall as the level rises.
        EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    }
    EXPECT_EQ(ip::gamma_table(8, 2.0)[64], uint16_t(std::round(255 * std::sqrt(64 / 255.0))));
    Frame f = seeded(8, 6, 8, Layout::Colour, 3, /*alpha=*/true);
    const Frame before = f;
    ip::apply_table(f, ip::gamma_table(8, 2.2));
    EXPECT_EQ(f.ch[ip::ChA], before.ch[ip::ChA]);  // alpha passes unchanged
    EXPECT_NE(f.ch[ip::ChR], before.ch[ip::ChR]);
}

TEST(IpFilterKernels, ColourTransformation) {
    struct Case {
        const char* name;
        ip::ColourTransform t;
        std::array<uint16_t, 3> in, out;
    };
    ip::ColourTransform swap;
    swap.enabled = true;
    // As the cases show, the values are three rows, one per output R, G, B. Each row holds gains
    // for the R, G and B inputs and then an offset. This matrix takes R from B and B from R.
    swap.values = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    ip::ColourTransform offsets;
    offsets.enabled = true;
    // R = 250 + 10 = 260 clamps to 255, G = 2 * 200 - 5 = 395 clamps to 255, and B = 0.5 * 100 =
    // 50.
    offsets.values = {1, 0, 0, 10, 0, 2, 0, -5, 0, 0, 0.5, 0};
    ip::ColourTransform disabled = offsets;
    disabled.enabled = false;
    ip::ColourTransform grey;
    grey.saturation = -100;
    ip::ColourTransform half_turn;
    half_turn.hue = 180;
    // The half turn traces as 2 * 124.2 - 200 = 48.4, 248.4 - 100 = 148.4 and 248.4 - 50 = 198.4,
    // rounded down to 48, 148 and 198.
    const Case cases[] = {
        {"swap R and B", swap, {10, 20, 30}, {30, 20, 10}},
        {"gains and offsets, clamped", offsets, {250, 200, 100}, {255, 255, 50}},
        {"disabled matrix is ignored", disabled, {250, 200, 100}, {250, 200, 100}},
        // Saturation -100 leaves the luma: 0.299*200 + 0.587*100 + 0.114*50 = 124.2
        {"no chroma left", grey, {200, 100, 50}, {124, 124, 124}},
        {"grey has no hue", half_turn, {90, 90, 90}, {90, 90, 90}},
        // A half turn negates the chroma: 2Y - C per channel, Y = 124.2
        {"half turn", half_turn, {200, 100, 50}, {48, 148, 198}},
    };
    for (const Case& c : cases) {
        Frame f = ip::make_frame(1, 1, 8, Layout::Colour);
        for (int k = 0; k < 3; ++k) f.ch[k][0] = c.in[k];
        ip::colour_transform(f, c.t);
        EXPECT_EQ((std::array<uint16_t, 3>{f.ch[0][0], f.ch[1][0], f.ch[2][0]}), c.out) << c.name;
    }
}

TEST(IpFilterKernels, BalanceRatioAndGreyWorld) {
    ip::Balance b;
    // The before offset is added ahead of the gain and the after offset behind it. R gives (100 -
    // 10) * 2 + 1 = 181, and B gives (250 + 4) * 0.5 - 100 = 27. G, with gain 1 and no offsets,
    // stays 60, and alpha stays 7.
    b.ratio = {2.0, 1.0, 0.5, 1, 1, 1};
    b.before = {-10, 0, 4, 0, 0, 0};
    b.after = {1, 0, -100, 0, 0, 0};
    Frame colour = ip::make_frame(1, 1, 8, Layout::Colour, true);
    colour.ch = {{100}, {60}, {250}, {7}};
    ip::balance(colour, b);
    EXPECT_EQ(colour.ch, (std::vector<std::vector<uint16_t>>{{181}, {60}, {27}, {7}}));

    // BayerGB 2 x 2: G B / R G; both greens take the G ratio.
    Frame bayer = ip::make_frame(2, 2, 8, Layout::Bayer, false, kGB);
    // The sites are G 60 at (0, 0), B 250 at (1, 0), R 100 at (0, 1) and G 61 at (1, 1). Both
    // greens keep their values under the G ratio of 1.
    bayer.ch[0] = {60, 250, 100, 61};
    ip::balance(bayer, b);
    EXPECT_EQ(bayer.ch[0], (std::vector<uint16_t>{60, 27, 181, 61}));

    // Each ratio is the green mean over the colour's mean. The greens average (60 + 61) / 2 = 60.5
    // against R 181 and B 27.
    const std::array<double, 3> ratios = ip::grey_world_ratios(bayer);
    EXPECT_DOUBLE_EQ(ratios[0], 60.5 / 181);
    EXPECT_DOUBLE_EQ(ratios[1], 1.0);
    EXPECT_DOUBLE_EQ(ratios[2], 60.5 / 27);
    Frame dark = flat(2, 2, 8, Layout::Colour, 0);
    dark.ch[1] = {5, 5, 5, 5};
    EXPECT_EQ(ip::grey_world_ratios(dark), (std::array<double, 3>{1, 1, 1}));  // a zero mean gives 1
    dark.ch[0] = {1, 0, 0, 0};
    // The R mean is now 0.25 against a green mean of 5, giving a ratio of 20, which is held at 16.
    EXPECT_EQ(ip::grey_world_ratios(dark)[0], 16.0);  // clamped

    uint8_t ycbcr[] = {100, 128, 50, 200, 9, 9};
    ip::Balance yb;
    yb.ratio = {1, 1, 1, 2.0, 0.5, 1};
    yb.after = {0, 0, 0, 0, 0, 3};
    // Bytes 0 and 2 take ratio[3], byte 1 takes ratio[4], and byte 3 takes ratio[5] and after[5].
    // So 100 becomes 200, 128 becomes 64, 50 becomes 100 and 200 becomes 203. The two bytes past
    // the line's four stay 9.
    ip::balance_ycbcr422(ycbcr, 2, 1, 6, yb);
    EXPECT_EQ(std::vector<uint8_t>(ycbcr, ycbcr + 6), (std::vector<uint8_t>{200, 64, 100, 203, 9, 9}));
}

TEST(IpFilterKernels, CalibratedCorrections) {
    Frame d1 = flat(4, 2, 8, Layout::Mono, 10), d2 = flat(4, 2, 8, Layout::Mono, 13);
    d2.ch[0][3] = 40;
    ip::MeanFrame dark;
    dark.add(d1);
    dark.add(d2);
    Frame f = flat(4, 2, 8, Layout::Mono, 100);
    f.ch[0][0] = 5;
    ip::subtract_dark(f, dark);
    // The dark mean is (10 + 13) / 2 = 11.5 everywhere except index 3, where it is (10 + 40) / 2 =
    // 25, giving 75. At index 0, 5 - 11.5 is held at 0.
    EXPECT_EQ(f.ch[0], (std::vector<uint16_t>{0, 89, 89, 75, 89, 89, 89, 89}));  // 100 - 11.5 rounds away from 0

    // BayerRG 2 x 2 flat frame: R 100, greens 50 and 70, B 0 (which gives the maximum).
    Frame ff = ip::make_frame(2, 2, 8, Layout::Bayer);
    ff.ch[0] = {100, 50, 70, 0};
    ip::MeanFrame flat_frame;
    flat_frame.add(ff);
    struct Case {
        ip::FlatMode mode;
        uint32_t target;
        std::vector<uint16_t> out;
    };
    // Multiplication gives sample * target / flat: R 80 * 80 / 100 = 64, G 6400 / 50 = 128, the
    // other G 6400 / 70 = 91.4. A flat value of 0 gives the maximum, 255. Addition gives sample +
    // target - flat, so R is 80 + 80 - 100 = 60. With target 0 each colour uses its own flat mean.
    const Case cases[] = {
        {ip::FlatMode::Multiplication, 80, {64, 128, 91, 255}},
        {ip::FlatMode::Multiplication, 0, {80, 96, 69, 255}},  // targets: R 100, G 60, B 0
        {ip::FlatMode::Addition, 80, {60, 110, 90, 160}},
        {ip::FlatMode::Off, 80, {80, 80, 80, 80}},
    };
    for (const Case& c : cases) {
        Frame img = flat(2, 2, 8, Layout::Bayer, 80);
        ip::flat_field(img, flat_frame, c.mode, c.target);
        EXPECT_EQ(img.ch[0], c.out) << int(c.mode) << " " << c.target;
    }
}

TEST(IpFilterKernels, ChromaSuppression) {
    ip::ChromaParts p;
    p.suppression = {255, 102};  // dark parts lose all colour, bright parts keep 60 %
    struct Case {
        std::array<uint16_t, 3> in, out;
    };
    // In the bright case, Y is 0.299 * 255 + 0.587 * 240 + 0.114 * 120 = 230.8. R becomes 230.8 +
    // 0.6 * 24.2 = 245.3, G becomes 236.3, and B becomes 230.8 - 0.6 * 110.8 = 164.3.
    const Case cases[] = {
        {{40, 20, 10}, {25, 25, 25}},        // Y 24.7 <= 32
        {{120, 100, 80}, {120, 100, 80}},    // mid-tones unchanged
        {{255, 240, 120}, {245, 236, 164}},  // Y 230.8 >= 224: Y + 0.6 (C - Y)
    };
    for (const Case& c : cases) {
        Frame f = ip::make_frame(1, 1, 8, Layout::Colour);
        for (int k = 0; k < 3; ++k) f.ch[k][0] = c.in[k];
        ip::chroma_suppress(f, p);
        EXPECT_EQ((std::array<uint16_t, 3>{f.ch[0][0], f.ch[1][0], f.ch[2][0]}), c.out) << c.in[0];
    }
}

// The accumulator's results are compared with a two-pass reference. The average is over every
// pixel of every frame. temporal_sd is the mean, over pixels, of each pixel's population deviation
// across frames. frame_sd is the mean, over frames, of each frame's spatial deviation.
TEST(IpFilterKernels, SignalToNoiseAgainstTwoPassStatistics) {
    struct Case {
        const char* name;
        Layout layout;
        unsigned bits;
        ip::Region region;
        uint64_t frames;
    };
    const Case cases[] = {{"Mono12 whole", Layout::Mono, 12, {0, 0, 8, 6}, 5},
                          {"BayerRG8 region", Layout::Bayer, 8, {1, 1, 5, 4}, 3},
                          {"RGB16 one frame", Layout::Colour, 16, {2, 0, 3, 6}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Frame> frames;
        ip::SNAccumulator acc;
        for (uint64_t n = 0; n < c.frames; ++n) {
            // Each frame gets its own seed. The frames are always 8 wide, which is the row stride
            // used when reading them below.
            frames.push_back(seeded(8, 6, c.bits, c.layout, uint32_t(100 + n)));
            acc.add(frames.back(), c.region);
        }
        const auto items = acc.result();
        const auto comps = ip::measured_components(frames[0]);
        ASSERT_EQ(items.size(), comps.size());
        for (size_t k = 0; k < comps.size(); ++k) {
            std::vector<std::vector<double>> px;  // per pixel, per frame
            for (size_t y = c.region.y; y < c.region.y + c.region.h; ++y)
                for (size_t x = c.region.x; x < c.region.x + c.region.w; ++x) {
                    // has() keeps only the pixels of component k, such as one Bayer colour's
                    // sites, inside the region.
                    if (!comps[k].has(frames[0], x, y)) continue;
                    px.emplace_back();
                    for (const Frame& f : frames) px.back().push_back(f.ch[comps[k].plane][y * 8 + x]);
                }
            auto sd = [](const std::vector<double>& v) {
                double m = 0, s = 0;
                for (double x : v) m += x / double(v.size());
                for (double x : v) s += (x - m) * (x - m) / double(v.size());
                return std::sqrt(s);
            };
            double mean = 0, temporal = 0, frame_sd = 0;
            for (const auto& p : px) {
                for (double v : p) mean += v / double(px.size() * frames.size());
                temporal += sd(p) / double(px.size());
            }
            for (size_t n = 0; n < frames.size(); ++n) {
                std::vector<double> one;
                for (const auto& p : px) one.push_back(p[n]);
                frame_sd += sd(one) / double(frames.size());
            }
            EXPECT_EQ(items[k].component, comps[k].id);
            EXPECT_EQ(items[k].pixel_count, px.size());
            // The tolerance is relative, since 16-bit averages run into the tens of thousands.
            EXPECT_NEAR(items[k].average, mean, 1e-9 * (1 + mean));
            EXPECT_NEAR(items[k].temporal_sd, temporal, 1e-9 * (1 + temporal));
            EXPECT_NEAR(items[k].frame_sd, frame_sd, 1e-9 * (1 + frame_sd));
        }
    }
    // Why: a variance from floating sums can come out a tiny negative; exact integers give exactly 0.
    ip::SNAccumulator constant;
    for (int n = 0; n < 4; ++n) constant.add(flat(5, 3, 16, Layout::Mono, 65535), {0, 0, 5, 3});
    const auto item = constant.result().at(0);
    EXPECT_EQ(item.temporal_sd, 0.0);
    EXPECT_EQ(item.frame_sd, 0.0);
    EXPECT_EQ(item.average, 65535.0);
    EXPECT_EQ(item.component, 0x01100000);
}

TEST(IpFilterKernels, GraphDataAgainstDirectCounts) {
    const Frame mono = seeded(8, 6, 8, Layout::Mono, 11);
    const ip::Region r{1, 2, 6, 3};
    const auto hist = ip::compute_graphs(mono, r, ip::GraphType::Histogram);
    ASSERT_EQ(hist.size(), 1u);
    std::vector<uint64_t> bins(256, 0);
    for (size_t y = 2; y < 5; ++y)
        for (size_t x = 1; x < 7; ++x) ++bins[mono.ch[0][y * 8 + x]];
    EXPECT_EQ(hist[0].values, bins);
    EXPECT_EQ(hist[0].value_bits, 32u);
    // This is the first bin with the largest count. info words 2 and 3 must hold its index and its
    // count, and 18 is the 6 x 3 pixel count of the region.
    const size_t top = size_t(std::max_element(bins.begin(), bins.end()) - bins.begin());
    EXPECT_EQ(hist[0].info, (std::array<uint32_t, 5>{0x01080000, 18, uint32_t(top), uint32_t(bins[top]), 18}));

    // Why: Bayer rows are counted every other column from a phase; odd region starts and widths included.
    const Frame gb = seeded(9, 7, 8, Layout::Bayer, 12, false, kGB);
    for (const ip::Region& br : {ip::Region{1, 1, 5, 3}, ip::Region{0, 0, 9, 7}, ip::Region{2, 3, 1, 1}}) {
        const auto per_colour = ip::compute_graphs(gb, br, ip::GraphType::Histogram);
        ASSERT_EQ(per_colour.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            std::vector<uint64_t> direct(256, 0);
            for (size_t y = br.y; y < br.y + br.h; ++y)
                for (size_t x = br.x; x < br.x + br.w; ++x)
                    if (gb.colour_of(0, x, y) == k) ++direct[gb.ch[0][y * 9 + x]];
            EXPECT_EQ(per_colour[k].values, direct) << k;
        }
    }

    // BayerRG 4 x 2: R G R G / G B G B. Vertical: per column, only the colour's sites.
    Frame bayer = ip::make_frame(4, 2, 10, Layout::Bayer);
    bayer.ch[0] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto vertical = ip::compute_graphs(bayer, {0, 0, 4, 2}, ip::GraphType::Vertical);
    ASSERT_EQ(vertical.size(), 3u);
    EXPECT_EQ(vertical[0].values, (std::vector<uint64_t>{1, 0, 3, 0}));  // R
    // The green column totals come from G 5 at (0, 1), G 2 at (1, 0), G 7 at (2, 1) and G 4 at (3,
    // 0). The largest is 7, at index 2, as the info below expects.
    EXPECT_EQ(vertical[1].values, (std::vector<uint64_t>{5, 2, 7, 4}));  // G, both greens
    EXPECT_EQ(vertical[2].values, (std::vector<uint64_t>{0, 6, 0, 8}));  // B
    EXPECT_EQ(vertical[1].info, (std::array<uint32_t, 5>{0x030A0000, 1023, 2, 7, 1}));
    const auto horizontal = ip::compute_graphs(bayer, {0, 0, 4, 2}, ip::GraphType::Horizontal);
    // The green row totals are 2 + 4 = 6 for row 0 and 5 + 7 = 12 for row 1. Row sums are reported
    // 64 bits wide.
    EXPECT_EQ(horizontal[1].values, (std::vector<uint64_t>{6, 12}));
    EXPECT_EQ(horizontal[1].info, (std::array<uint32_t, 5>{0x030A0000, 2046, 1, 12, 2}));
    EXPECT_EQ(horizontal[1].value_bits, 64u);
}

TEST(IpFilterKernels, PlantedDefectsFoundExactly) {
    struct Plant {
        uint64_t x, y;
        uint16_t value;
    };
    struct Case {
        const char* name;
        Layout layout;
        bool whole_image;
        std::vector<Plant> plants;
    };
    const Case cases[] = {
        {"mono around", Layout::Mono, false, {{3, 2, 255}, {10, 7, 0}}},
        {"mono whole", Layout::Mono, true, {{0, 0, 250}, {11, 7, 0}}},
        {"Bayer around", Layout::Bayer, false, {{4, 4, 255}, {7, 1, 0}, {0, 7, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f = flat(12, 8, 8, c.layout, 128);
        // The frame is 12 wide, so each planted pixel sits at y * 12 + x of the single plane.
        for (const Plant& p : c.plants) f.ch[0][p.y * 12 + p.x] = p.value;
        ip::DefectSettings s;
        s.whole_image = c.whole_image;
        std::vector<ip::DefectRecord> found;
        std::unordered_set<uint64_t> seen;
        bool overflow = false;
        // The seen set keeps positions already recorded, which is why the repeat call below adds
        // none. 1000 is the record limit.
        ip::detect_defects(f, s, found, seen, 1000, overflow);
        ASSERT_EQ(found.size(), c.plants.size());
        EXPECT_FALSE(overflow);
        std::vector<Plant> sorted = c.plants;
        // Found records are expected in row order, then column, so the planted list is sorted the
        // same way before comparing.
        std::sort(sorted.begin(), sorted.end(),
                  [](auto& a, auto& b) { return std::pair(a.y, a.x) < std::pair(b.y, b.x); });
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].x, sorted[i].x);
            EXPECT_EQ(found[i].y, sorted[i].y);
            EXPECT_EQ(found[i].evaluation, sorted[i].value);
            if (!c.whole_image) {
                EXPECT_EQ(found[i].reference, 128.0);  // the pixel itself is left out of its window
                // For example, 255 against a reference of 128 gives 127 / 255, about 0.498.
                EXPECT_DOUBLE_EQ(found[i].delta_ratio, (sorted[i].value - 128.0) / 255.0);
            }
        }
        // A second frame adds nothing at positions already found; a limit of 1 overflows.
        ip::detect_defects(f, s, found, seen, 1000, overflow);
        EXPECT_EQ(found.size(), c.plants.size());
        std::vector<ip::DefectRecord> few;
        std::unordered_set<uint64_t> seen_few;
        // With a limit of 1 and fresh containers, the first defect is kept and overflow is raised.
        ip::detect_defects(f, s, few, seen_few, 1, overflow);
        EXPECT_EQ(few.size(), 1u);
        EXPECT_TRUE(overflow);
    }
}

TEST(IpFilterKernels, LevelCurvesAgainstInterpolationReferences) {
    // Tables every 17th level, from numpy.interp and scipy PchipInterpolator (clamped ends); level 153 is
    // the point (0.6, 0.7) itself, 178.5, which rounds away from zero here where numpy rounds to even.
    const std::vector<ip::CurvePoint> knee = {{0, 0}, {0.25, 0.5}, {0.6, 0.7}, {1, 1}};
    const std::vector<uint16_t> linear = {0, 34, 68, 102, 130, 140, 149, 159, 169, 179, 191, 204, 217, 230, 242, 255};
    const std::vector<uint16_t> pchip = {0, 43, 82, 112, 131, 144, 153, 161, 169, 179, 190, 202, 214, 227, 241, 255};
    const std::vector<ip::CurvePoint> hump = {{0.2, 0.1}, {0.5, 0.9}, {0.9, 0.6}};
    // Levels below the first point hold at 0.1 * 255 = 25.5, which rounds to 26. Levels above the
    // last point hold at 0.6 * 255 = 153.
    const std::vector<uint16_t> hump_pchip = {26,  26,  26,  26,  94,  154, 200, 226,
                                              229, 228, 224, 214, 197, 171, 153, 153};
    struct Case {
        const char* name;
        const std::vector<ip::CurvePoint>* points;
        ip::Interpolation how;
        const std::vector<uint16_t>* expected;
    };
    const Case cases[] = {{"linear", &knee, ip::Interpolation::Linear, &linear},
                          {"pchip", &knee, ip::Interpolation::Curve, &pchip},
                          {"pchip non-monotone", &hump, ip::Interpolation::Curve, &hump_pchip}};
    for (const Case& c : cases) {
        const auto t = ip::curve_table(8, *c.points, c.how);
        std::vector<uint16_t> every17;
        for (size_t v = 0; v < 256; v += 17) every17.push_back(t[v]);
        EXPECT_EQ(every17, *c.expected) << c.name;
    }
    // With no points, the curve is the identity.
    EXPECT_EQ(ip::curve_table(12, {}, ip::Interpolation::Curve)[1234], 1234);

    const std::vector<uint16_t> plane = {10, 20, 20, 30, 30, 30, 60, 60};
    // The range table stretches the plane's minimum to maximum onto 0 to 255: (20 - 10) / (60 -
    // 10) * 255 = 51.
    const auto range = ip::range_table(plane, 8);
    EXPECT_EQ(range[10], 0);
    EXPECT_EQ(range[20], 51);
    EXPECT_EQ(range[60], 255);
    const auto eq = ip::equalize_table(plane, 8);  // cdf 1, 3, 6, 8; cdf_min 1, P 8
    EXPECT_EQ(eq[10], 0);
    EXPECT_EQ(eq[20], 73);   // 2 / 7 * 255 = 72.86
    EXPECT_EQ(eq[30], 182);  // 5 / 7 * 255 = 182.14
    EXPECT_EQ(eq[60], 255);
    const std::vector<uint16_t> constant(5, 42);
    // A constant plane has no spread to stretch, so both tables leave its value where it is.
    EXPECT_EQ(ip::range_table(constant, 8)[42], 42);
    EXPECT_EQ(ip::equalize_table(constant, 8)[42], 42);
}
