// The reverse converter: mirror, flip and rotation against index-by-index references (numpy's flip and
// rot90 written out), the Bayer renaming, settings and the node map.
#include "GenApi/GenApi.h"
#include "ip_converter_test_util.h"

namespace {

using namespace conv_test;
using Tarvo::EZtConverterType_t;
using Tarvo::EZtRotationMode_t;
using Tarvo::IZtReverseConverter;

// The dynamic_cast to a reference throws std::bad_cast instead of returning null, so a converter
// that lacks the reverse interface ends the test with an exception.
IZtReverseConverter& rev(const Converter& c) { return dynamic_cast<IZtReverseConverter&>(*c); }

// Samples as [y][x][channel]; the reference applies the steps one after another, each written as numpy does.
using Grid = std::vector<std::vector<std::vector<uint16_t>>>;

// Splits flat row-major samples into [y][x][channel]; s must hold w*h*ch values, so with w=2 and
// ch=3 the pixel at x=1, y=0 takes s[3..5].
Grid grid_of(const std::vector<uint16_t>& s, size_t w, size_t h, size_t ch) {
    Grid g(h, std::vector<std::vector<uint16_t>>(w));
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) g[y][x].assign(&s[(y * w + x) * ch], &s[(y * w + x) * ch] + ch);
    return g;
}

Grid flip_x(const Grid& g) {
    Grid o = g;
    for (auto& row : o) std::reverse(row.begin(), row.end());
    return o;
}
// Building the grid from reverse iterators reverses only the row order, leaving each row's pixels
// and channels as they were.
Grid flip_y(const Grid& g) { return Grid(g.rbegin(), g.rend()); }
// numpy.rot90(a, k=-1): out[i][j] = a[H - 1 - j][i].
Grid rot_cw(const Grid& g) {
    // The output has w rows of h pixels, so the sides swap; rows [a b c], [d e f] become [d a], [e
    // b], [f c]. Reading g[0] needs at least one row.
    const size_t h = g.size(), w = g[0].size();
    Grid o(w, std::vector<std::vector<uint16_t>>(h));
    for (size_t i = 0; i < w; ++i)
        for (size_t j = 0; j < h; ++j) o[i][j] = g[h - 1 - j][i];
    return o;
}
// numpy.rot90(a, k=1): out[i][j] = a[j][W - 1 - i].
Grid rot_ccw(const Grid& g) {
    // For rows [a b c], [d e f] this gives [c f], [b e], [a d], the opposite turn from rot_cw.
    const size_t h = g.size(), w = g[0].size();
    Grid o(w, std::vector<std::vector<uint16_t>>(h));
    for (size_t i = 0; i < w; ++i)
        for (size_t j = 0; j < h; ++j) o[i][j] = g[j][w - 1 - i];
    return o;
}

// Joins the grid back into row-major, channel-interleaved order, the same canonical order that
// make_image takes and samples_of returns, planar formats included.
std::vector<uint16_t> flat(const Grid& g) {
    std::vector<uint16_t> o;
    for (const auto& row : g)
        for (const auto& px : row) o.insert(o.end(), px.begin(), px.end());
    return o;
}

// Checks every combination of format, size, rotation and the two mirrors. The reference mirrors X,
// then Y, then rotates. The single-row and 1x1 sizes test the edges of the index arithmetic.
TEST(IpConverterReverse, MirrorFlipRotateMatchReferences) {
    auto c = make_converter(EZtConverterType_t::Reverse);
    const char* formats[] = {"Mono8", "Mono12", "Mono16", "BayerRG8",    "BayerGB16",   "RGB8",
                             "BGR16", "RGBa8",  "BGRa16", "RGB8_Planar", "RGB16_Planar"};
    for (const char* name : formats)
        for (auto [w, h] : {std::pair<size_t, size_t>{4, 6}, {5, 3}, {1, 1}, {7, 1}})
            for (int mode = 0; mode < 3; ++mode)
                for (int mx = 0; mx < 2; ++mx)
                    for (int my = 0; my < 2; ++my) {
                        // The one converter is reused across iterations, so all three settings are
                        // set each time and none carries over from the previous case.
                        const uint32_t f = pf(name);
                        const size_t ch = px::Codec::find(f)->channels();
                        // The fixed seed keeps the samples and any failure reproducible.
                        const auto s = random_samples(f, w, h, 3);
                        auto image = make_image(f, w, h, s);
                        rev(c).SetReverseX(mx);
                        rev(c).SetReverseY(my);
                        rev(c).SetRotationMode(EZtRotationMode_t(mode));
                        auto out = convert(*c, image->GetIZtImage());
                        Grid g = grid_of(s, w, h, ch);
                        if (mx) g = flip_x(g);
                        if (my) g = flip_y(g);
                        if (mode == 1) g = rot_cw(g);
                        if (mode == 2) g = rot_ccw(g);
                        Tarvo::IZtImage* r = out->GetIZtImage();
                        // Modes 1 and 2 swap the sides, so the sizes come from the reference grid.
                        // ASSERT stops before the sample compare would run on grids of different
                        // lengths.
                        ASSERT_EQ(r->GetImageHeight(), g.size());
                        ASSERT_EQ(r->GetImageWidth(), g[0].size());
                        EXPECT_EQ(samples_of(r), flat(g))
                            << name << " " << w << "x" << h << " mode " << mode << " x " << mx << " y " << my;
                    }
}

// The pattern name follows the 2x2 colour at the top-left after the transform. On BayerRG8 4x4,
// clockwise rotation takes the bottom-left column upward: row 3 is G B and row 0 is R G, so the
// new top row starts G R, giving BayerGR8.
TEST(IpConverterReverse, BayerPatternRenamed) {
    auto c = make_converter(EZtConverterType_t::Reverse);
    const struct {
        const char* src;
        size_t w, h;
        bool mx, my;
        int mode;
        const char* expect;
    } cases[] = {
        {"BayerRG8", 4, 4, true, false, 0, "BayerGR8"},   {"BayerRG8", 4, 4, false, true, 0, "BayerGB8"},
        {"BayerRG8", 4, 4, true, true, 0, "BayerBG8"},    {"BayerRG8", 4, 4, false, false, 1, "BayerGR8"},
        {"BayerRG8", 4, 4, false, false, 2, "BayerGB8"},  {"BayerRG8", 4, 4, false, false, 0, "BayerRG8"},
        {"BayerRG8", 5, 3, true, false, 0, "BayerRG8"},  // odd width: the mirrored row starts with R again
        {"BayerRG8", 5, 3, false, true, 0, "BayerRG8"},  // odd height
        {"BayerGB12", 4, 6, true, false, 1, "BayerGB12"}, {"BayerBG16", 6, 4, false, true, 2, "BayerRG16"},
    };
    for (const auto& k : cases) {
        // Only the output format name is checked, so the sample values do not matter.
        auto image = make_image(pf(k.src), k.w, k.h, random_samples(pf(k.src), k.w, k.h, 1));
        rev(c).SetReverseX(k.mx);
        rev(c).SetReverseY(k.my);
        rev(c).SetRotationMode(EZtRotationMode_t(k.mode));
        auto out = convert(*c, image->GetIZtImage());
        // name_of falls back to the numeric value, so an unknown result format still prints in the
        // failure message.
        EXPECT_EQ(name_of(static_cast<uint32_t>(out->GetIZtImage()->GetImagePixelFormat())), k.expect)
            << k.src << " " << k.w << "x" << k.h << " " << k.mx << k.my << k.mode;
    }
}

TEST(IpConverterReverse, SettingsNodeMapAndRefusals) {
    auto c = make_converter(EZtConverterType_t::Reverse);
    auto& r = rev(c);
    EXPECT_FALSE(r.GetReverseX());
    EXPECT_FALSE(r.GetReverseY());
    EXPECT_EQ(r.GetRotationMode(), EZtRotationMode_t::Off);
    // Starts from a non-default mode, so the checks below can tell that a refused value keeps the
    // prior setting rather than resetting it to Off.
    r.SetRotationMode(EZtRotationMode_t::Clockwise90);
    // These values lie outside [0, 2] on both sides, and each must raise the exact description
    // checked here.
    for (int bad : {3, 7, -1}) {
        EXPECT_EQ(thrown([&] { r.SetRotationMode(EZtRotationMode_t(bad)); }),
                  "InvalidArgumentException: IZtReverseConverter::SetRotationMode: " + std::to_string(bad) +
                      " out of range [0, 2]");
        EXPECT_EQ(r.GetRotationMode(), EZtRotationMode_t::Clockwise90);
    }
    // A CPointer holding a node of another interface reports IsValid false, so the assert also
    // checks each node's type.
    GenApi::INodeMap* map = c->GetINodeMap();
    GenApi::CPointer<GenApi::IBoolean> x = map->GetNode("ReverseX");
    GenApi::CPointer<GenApi::IBoolean> y = map->GetNode("ReverseY");
    GenApi::CPointer<GenApi::IEnumeration> mode = map->GetNode("RotationMode");
    GenApi::CPointer<GenApi::IInteger> align = map->GetNode("LinePitchAlignment");
    ASSERT_TRUE(x.IsValid() && y.IsValid() && mode.IsValid() && align.IsValid());
    // The node map and the interface share one state: a value set through either side shows
    // through the other.
    EXPECT_STREQ(mode->ToString().c_str(), "Clockwise90");
    x->SetValue(true);
    y->SetValue(true);
    mode->FromString("Counterclockwise90");
    EXPECT_TRUE(r.GetReverseX());
    EXPECT_TRUE(r.GetReverseY());
    EXPECT_EQ(r.GetRotationMode(), EZtRotationMode_t::Counterclockwise90);
    EXPECT_EQ(align->GetValue(), 1);

    auto d = make_converter(EZtConverterType_t::Reverse);
    // The copy includes the reverse flags and the rotation mode.
    d->CopySettings(c.get());
    EXPECT_TRUE(rev(d).GetReverseX());
    EXPECT_EQ(rev(d).GetRotationMode(), EZtRotationMode_t::Counterclockwise90);
    auto p = make_converter(EZtConverterType_t::PixelFormat);
    // Copying from a converter of another type is refused with InvalidArgumentException.
    EXPECT_THROW(d->CopySettings(p.get()), GenICam::InvalidArgumentException);
}

}  // namespace
