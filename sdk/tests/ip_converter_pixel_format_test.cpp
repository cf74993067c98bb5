// The pixel-format converter: every source/destination pair against a per-pixel reference, byte-exact
// packing cases, settings and their refusals, the node map, and the rules every converter keeps (support
// table agrees with Convert, fresh result, source unchanged, nothing changes on failure).
#include <cmath>

#include "GenApi/GenApi.h"
#include "Tarvo/TestSupport.h"
#include "ip/conversion/demosaic.h"
#include "ip/conversion/pixel_format_converter.h"
#include "ip_converter_test_util.h"

namespace {

using namespace conv_test;
using Tarvo::EZtBayerInterpolationMethod_t;
using Tarvo::EZtConverterType_t;
using Tarvo::IZtPixelFormatConverter;
using Method = EZtBayerInterpolationMethod_t;

// Views a converter as the pixel-format kind; dynamic_cast on a reference throws std::bad_cast if
// the converter is the other kind.
IZtPixelFormatConverter& pfc(const Converter& c) { return dynamic_cast<IZtPixelFormatConverter&>(*c); }

// Every format value the pixel table knows, supported or not.
std::vector<uint32_t> every_format() {
    std::vector<uint32_t> out;
    for (const auto& f : px::all_formats()) out.push_back(f.value);
    return out;
}

// The sources the converter's info claims, in table order.
std::vector<uint32_t> supported_sources(const Converter& c) {
    std::vector<uint32_t> out;
    for (uint32_t f : every_format())
        if (c->GetIZtConverterInfo()->IsSupported(epf(f))) out.push_back(f);
    return out;
}

// The conversion written out per pixel from its definition; Bayer rows come from the demosaic kernels,
// which have their own references.
std::vector<uint16_t> reference(uint32_t src, size_t w, size_t h, const std::vector<uint16_t>& s, uint32_t dst,
                                Method method, double gamma, bool reverse_y) {
    // The reference reads canonical per-pixel samples and writes the destination's canonical
    // samples, never bytes, so packing is left to the codec on both sides.
    const px::Codec& sc = *px::Codec::find(src);
    const px::Codec& dc = *px::Codec::find(dst);
    const px::Format& sf = sc.format();
    const unsigned sd = sc.depth(), dd = dc.depth();
    // dmax is the destination's full scale, e.g. 255 for 8 bits.
    const int dmax = (1 << dd) - 1;
    std::vector<uint16_t> bayer_rgb;
    // A Bayer source under any method but Mono is demosaiced up front into bayer_rgb; under Mono
    // the raw mosaic value is read as grey.
    if (sf.layout == px::Layout::Bayer && method != Method::Mono) {
        pelkora_sdk::ip::PaddedMosaic m(w, h);
        for (size_t y = 0; y < h; ++y) std::copy_n(&s[y * w], w, m.fill_row(y));
        // Indexed by the format's mosaic value; indices 0 and 1 both give the RG tile.
        const pelkora_sdk::ip::BayerTile tiles[] = {
            {0, 1, 1, 2}, {0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
        m.Finish(tiles[int(sf.mosaic)]);
        // sc.max() bounds the kernels' clamping to the source depth, not the destination's.
        auto d = pelkora_sdk::ip::MakeDemosaicer(method, m, tiles[int(sf.mosaic)], sc.max());
        bayer_rgb.resize(3 * w * h);
        for (size_t y = 0; y < h; ++y) d->Row(y, &bayer_rgb[3 * w * y]);
    }
    // Depth changes by shifting, with no rescaling: 8 to 16 bits maps 255 to 65280, and 12 to 8
    // bits drops the low four bits. Gamma then applies t = dmax x (t / dmax)^(1 / gamma), rounded;
    // with gamma 2.2 and dmax 255, 64 becomes 136.
    auto tone = [&](int v) {
        int t = sd <= dd ? v << (dd - sd) : v >> (sd - dd);
        if (gamma != 1.0) t = static_cast<int>(std::round(dmax * std::pow(t / double(dmax), 1 / gamma)));
        return static_cast<uint16_t>(t);
    };
    std::vector<uint16_t> out;
    for (size_t oy = 0; oy < h; ++oy) {
        // With reverse_y the first output row reads the last source row.
        const size_t y = reverse_y ? h - 1 - oy : oy;
        for (size_t x = 0; x < w; ++x) {
            const size_t i = y * w + x;
            // Canonical samples are per pixel, so pixel i starts at i x channels.
            const uint16_t* p = &s[i * sc.channels()];
            // -1 marks a value the source layout did not supply; the later steps test for it.
            int rgb[3] = {-1, -1, -1}, mono = -1, alpha = -1;
            switch (sf.layout) {
                case px::Layout::Mono: mono = p[0]; break;
                case px::Layout::Bayer:
                    if (method == Method::Mono)
                        mono = p[0];
                    else
                        for (int c = 0; c < 3; ++c) rgb[c] = bayer_rgb[3 * i + c];
                    break;
                case px::Layout::Yuv444:
                case px::Layout::Yuv422:
                case px::Layout::Yuv411:
                case px::Layout::Yuv420Planar: {
                    // A one-channel destination from YCbCr takes Y as it is, without passing
                    // through RGB.
                    if (dc.channels() == 1) {
                        mono = p[0];
                        break;
                    }
                    // Full-range conversion with chroma centred on half the source scale (128 for
                    // 8 bits), clamped to the source's range. Y 100, Cb 128, Cr 228 gives R 240, G
                    // 29, B 100.
                    const double half = 1 << (sd - 1), cb = p[1] - half, cr = p[2] - half, max = (1 << sd) - 1;
                    const double v[3] = {p[0] + 1.402 * cr, p[0] - 0.344136 * cb - 0.714136 * cr, p[0] + 1.772 * cb};
                    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::clamp(std::round(v[c]), 0.0, max));
                    break;
                }
                default:
                    // The remaining layouts carry R, G, B in canonical order, with alpha as a
                    // fourth channel when there is one.
                    for (int c = 0; c < 3; ++c) rgb[c] = p[c];
                    if (sc.channels() == 4) alpha = p[3];
            }
            if (dc.channels() == 1) {
                // Luma in thousandths, rounded to nearest by adding 500: 100, 200, 50 gives 153500
                // / 1000 = 153.
                if (mono < 0) mono = (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000;
                out.push_back(tone(mono));
                continue;
            }
            // A mono source, whose rgb is still unset, is repeated into all three channels.
            for (int c = 0; c < 3; ++c) out.push_back(tone(rgb[0] < 0 ? mono : rgb[c]));
            if (dc.channels() == 4) {
                // Without source alpha the destination alpha is opaque. Source alpha is shifted to
                // the new depth but never gamma-corrected.
                const int a = alpha < 0 ? dmax : sd <= dd ? alpha << (dd - sd) : alpha >> (sd - dd);
                out.push_back(static_cast<uint16_t>(a));
            }
        }
    }
    return out;
}

TEST(IpConverterPixelFormat, EverySourceToEveryDestination) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    const size_t w = 8, h = 4;  // multiples of every format's increments
    const auto sources = supported_sources(c);
    ASSERT_GT(sources.size(), 40u);
    for (uint32_t src : sources) {
        const auto s = random_samples(src, w, h, src);
        auto image = make_image(src, w, h, s);
        const auto in = samples_of(image->GetIZtImage());  // the samples as stored (shared chroma averaged)
        // Only the destination changes between conversions; the other settings stay at their
        // defaults, which is why the reference is given BiLinear, gamma 1 and no flip.
        for (uint32_t dst : pelkora_sdk::ip::PixelFormatDestinations()) {
            pfc(c).SetDestinationPixelFormat(epf(dst));
            auto out = convert(*c, image->GetIZtImage());
            Tarvo::IZtImage* r = out->GetIZtImage();
            ASSERT_EQ(static_cast<uint32_t>(r->GetImagePixelFormat()), dst);
            ASSERT_EQ(r->GetImageWidth(), w);
            ASSERT_EQ(r->GetImageHeight(), h);
            // With the default alignment of 1, the line pitch is the tight pitch of the
            // destination format.
            EXPECT_EQ(r->GetImageLinePitch(), px::line_pitch(*px::find_format(dst), w));
            EXPECT_EQ(samples_of(r), reference(src, w, h, in, dst, Method::BiLinear, 1.0, false))
                << name_of(src) << " -> " << name_of(dst);
        }
    }
}

// The smallest frames each format allows and odd sizes, every method, for every source (the margins of the
// demosaic kernels, the group sizes of shared chroma, the partial groups of packed lines).
TEST(IpConverterPixelFormat, EverySourceOnTinyAndOddFrames) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    for (uint32_t src : supported_sources(c)) {
        const auto& f = *px::find_format(src);
        // The smallest frame the format's increments allow, and an odd multiple of them (3 by 5
        // increments).
        for (auto [w, h] :
             {std::pair<size_t, size_t>{f.increment_x, f.increment_y}, {3 * f.increment_x, 5 * f.increment_y}})
            for (int m = 0; m < int(Method::Count); ++m) {
                // The method changes only Bayer sources, so every other source runs once, with
                // BiLinear.
                if (!f.bayer && m != int(Method::BiLinear)) continue;
                const auto s = random_samples(src, w, h, 99);
                auto image = make_image(src, w, h, s);
                const auto in = samples_of(image->GetIZtImage());
                // RGBa8 covers colour with added alpha at 8 bits; Mono16 covers the luma path at
                // full depth.
                for (const char* dst : {"RGBa8", "Mono16"}) {
                    pfc(c).SetBayerInterpolationMethod(Method(m));
                    pfc(c).SetDestinationPixelFormat(epf(pf(dst)));
                    auto out = convert(*c, image->GetIZtImage());
                    EXPECT_EQ(samples_of(out->GetIZtImage()), reference(src, w, h, in, pf(dst), Method(m), 1.0, false))
                        << f.name << " " << w << "x" << h << " method " << m << " -> " << dst;
                }
            }
    }
}

TEST(IpConverterPixelFormat, EveryMethodGammaAndFlipOnBayer) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    const char* sources[] = {"BayerRG8", "BayerGR10", "BayerGB12p", "BayerBG16", "BayerRG10Packed"};
    const char* dests[] = {"RGB8", "Mono8", "BGRa8", "RGB16"};
    for (const char* src : sources) {
        // Bayer sources have no shared chroma, so the generated samples go to the reference
        // directly, without the samples_of reading the other tests use.
        const auto s = random_samples(pf(src), 16, 12, 11);
        auto image = make_image(pf(src), 16, 12, s);
        for (int m = 0; m < int(Method::Count); ++m)
            for (const char* dst : dests)
                for (auto [gamma, flip] : {std::pair{1.0, false}, std::pair{2.2, true}, std::pair{0.45, false}}) {
                    // Settings persist on the converter, so each iteration sets all four before
                    // converting.
                    pfc(c).SetBayerInterpolationMethod(Method(m));
                    pfc(c).SetDestinationPixelFormat(epf(pf(dst)));
                    pfc(c).SetGammaValue(gamma);
                    pfc(c).SetReverseY(flip);
                    auto out = convert(*c, image->GetIZtImage());
                    EXPECT_EQ(samples_of(out->GetIZtImage()),
                              reference(pf(src), 16, 12, s, pf(dst), Method(m), gamma, flip))
                        << src << " -> " << dst << " method " << m << " gamma " << gamma;
                }
    }
}

// The 8-bit bilinear path to RGB8 and BGR8 has its own row loop: odd sizes, flips and every tile.
TEST(IpConverterPixelFormat, DirectBilinear8AgreesWithReference) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    // Every tile to both direct destinations, over odd widths and heights, a single column (1 x
    // 3), a single row (16 x 1) and the 2 x 2 minimum, each with and without the flip.
    for (const char* src : {"BayerRG8", "BayerGR8", "BayerGB8", "BayerBG8"})
        for (const char* dst : {"RGB8", "BGR8"})
            for (auto [w, h] : {std::pair<size_t, size_t>{7, 5}, {2, 2}, {1, 3}, {16, 1}, {67, 9}, {48, 4}})
                for (bool flip : {false, true}) {
                    const auto s = random_samples(pf(src), w, h, 21);
                    auto image = make_image(pf(src), w, h, s);
                    pfc(c).SetDestinationPixelFormat(epf(pf(dst)));
                    pfc(c).SetReverseY(flip);
                    auto out = convert(*c, image->GetIZtImage());
                    EXPECT_EQ(samples_of(out->GetIZtImage()),
                              reference(pf(src), w, h, s, pf(dst), Method::BiLinear, 1.0, flip))
                        << src << " -> " << dst << " " << w << "x" << h << " flip " << flip;
                }
}

// Sources whose lines are longer than their pixels (a region of a larger image, a padded result) read the
// same as a tight copy of those pixels.
TEST(IpConverterSupport, SourcesWithPaddedLines) {
    // Both converter kinds; the reverse converter is set to rotate, so its output depends on where
    // each pixel sits.
    for (auto type : {EZtConverterType_t::PixelFormat, EZtConverterType_t::Reverse})
        for (const char* name : {"Mono8", "BayerRG8", "RGB8", "Mono12p", "BGRa16"}) {
            auto c = make_converter(type);
            if (type == EZtConverterType_t::Reverse) {
                if (std::string(name) == "Mono12p") continue;  // packed: not a source of this converter
                dynamic_cast<Tarvo::IZtReverseConverter&>(*c).SetRotationMode(Tarvo::EZtRotationMode_t::Clockwise90);
            }
            const uint32_t f = pf(name);
            const size_t ch = px::Codec::find(f)->channels();
            const auto s = random_samples(f, 8, 6, 17);
            auto whole = make_image(f, 8, 6, s);
            // The 4 x 3 region at (2, 2) of the 8 x 6 image, whose lines keep the whole image's
            // pitch.
            Tarvo::IZtImage* region = whole->GetIZtImage()->GetROIImage(2, 2, 4, 3);
            std::vector<uint16_t> inner;
            // The same pixels copied tight: rows 2 to 4 and columns 2 to 5, at ch samples per
            // pixel.
            for (size_t y = 2; y < 5; ++y) inner.insert(inner.end(), &s[(y * 8 + 2) * ch], &s[(y * 8 + 6) * ch]);
            auto tight = make_image(f, 4, 3, inner);
            EXPECT_EQ(samples_of(convert(*c, region)->GetIZtImage()),
                      samples_of(convert(*c, tight->GetIZtImage())->GetIZtImage()))
                << name << " region";
            // An alignment of 13 makes the result's lines longer than its pixels. Converting that
            // back at alignment 1 must read only the pixels, matching two tight conversions.
            c->SetLinePitchAlignment(13);
            auto padded = convert(*c, tight->GetIZtImage());
            c->SetLinePitchAlignment(1);
            auto again = convert(*c, padded->GetIZtImage());
            auto twice = convert(*c, convert(*c, tight->GetIZtImage())->GetIZtImage());
            EXPECT_EQ(samples_of(again->GetIZtImage()), samples_of(twice->GetIZtImage())) << name << " padded";
        }
}

// Memory order checked byte by byte, independent of the codec's reading.
TEST(IpConverterPixelFormat, BytesOfKnownCases) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    // Each case is a 2 x 1 image. Mono12 to Mono16 shifts left by 4, so 0xABC becomes 0xABC0 and
    // is stored low byte first. RGB8_Planar stores all red, then all green, then all blue. The
    // all-zero second BGRa8 pixel stays 0.
    const struct {
        const char *src, *dst;
        std::vector<uint16_t> samples;  // 2 x 1 pixels, canonical order
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"RGB8", "BGR8", {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {"Mono8", "RGBa8", {7, 9}, {7, 7, 7, 255, 9, 9, 9, 255}},
        {"Mono12", "Mono16", {0xABC, 0x123}, {0xC0, 0xAB, 0x30, 0x12}},
        {"Mono12p", "Mono16", {0xABC, 0x123}, {0xC0, 0xAB, 0x30, 0x12}},
        {"RGB8", "RGB8_Planar", {1, 2, 3, 4, 5, 6}, {1, 4, 2, 5, 3, 6}},
        {"BGRa8", "Mono8", {100, 200, 50, 9, 0, 0, 0, 0}, {153, 0}},  // luma 29.9 + 117.4 + 5.7
    };
    for (const auto& k : cases) {
        auto image = make_image(pf(k.src), 2, 1, k.samples);
        pfc(c).SetDestinationPixelFormat(epf(pf(k.dst)));
        auto out = convert(*c, image->GetIZtImage());
        EXPECT_EQ(bytes_of(out->GetIZtImage()), k.bytes) << k.src << " -> " << k.dst;
    }
}

TEST(IpConverterPixelFormat, PackedSourceToMono16IsShifted) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    pfc(c).SetDestinationPixelFormat(epf(pf("Mono16")));
    for (const char* src : {"Mono10p", "Mono12p", "Mono10Packed", "Mono12Packed", "Mono10", "Mono14"}) {
        const auto s = random_samples(pf(src), 10, 3, 5);
        auto image = make_image(pf(src), 10, 3, s);
        auto out = convert(*c, image->GetIZtImage());
        // Mono16 from any lower depth is a plain left shift by 16 minus the depth, e.g. 6 for
        // Mono10p, whatever the packing.
        const unsigned shift = 16 - px::Codec::find(pf(src))->depth();
        std::vector<uint16_t> expect;
        for (uint16_t v : s) expect.push_back(static_cast<uint16_t>(v << shift));
        EXPECT_EQ(samples_of(out->GetIZtImage()), expect) << src;
    }
}

TEST(IpConverterPixelFormat, LinePitchFollowsAlignment) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    pfc(c).SetDestinationPixelFormat(epf(pf("RGB8")));
    auto image = make_image(pf("Mono8"), 5, 3, random_samples(pf("Mono8"), 5, 3, 1));
    const auto plain = samples_of(convert(*c, image->GetIZtImage())->GetIZtImage());
    for (size_t a : {1, 4, 7, 64, 4096}) {
        c->SetLinePitchAlignment(a);
        auto out = convert(*c, image->GetIZtImage());
        // Mono8 at width 5 becomes 15 bytes of RGB8 per line, rounded up to a multiple of a: 15,
        // 16, 21, 64 and 4096 for the five alignments, with the samples unchanged.
        EXPECT_EQ(out->GetIZtImage()->GetImageLinePitch(), (15 + a - 1) / a * a) << a;
        EXPECT_EQ(samples_of(out->GetIZtImage()), plain) << a;
    }
}

// A refused value names itself and leaves the setting as it was, through the typed setter and the node map.
TEST(IpConverterPixelFormat, RefusedSettingKeepsTheOld) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    auto& p = pfc(c);
    // The method range is [0, 7]; NaN is refused as out of range; a real format that is not a
    // destination is named; and a value outside the table is named Unknown.
    const struct {
        std::function<void()> set;
        std::string message;
    } cases[] = {
        {[&] { p.SetGammaValue(0.0); }, "IZtPixelFormatConverter::SetGammaValue: 0 out of range (0, 10]"},
        {[&] { p.SetGammaValue(10.5); }, "IZtPixelFormatConverter::SetGammaValue: 10.5 out of range (0, 10]"},
        {[&] { p.SetGammaValue(NAN); }, "IZtPixelFormatConverter::SetGammaValue: nan out of range (0, 10]"},
        {[&] { p.SetBayerInterpolationMethod(Method(8)); },
         "IZtPixelFormatConverter::SetBayerInterpolationMethod: 8 out of range [0, 7]"},
        {[&] { p.SetBayerInterpolationMethod(Method(-1)); },
         "IZtPixelFormatConverter::SetBayerInterpolationMethod: -1 out of range [0, 7]"},
        {[&] { p.SetDestinationPixelFormat(epf(pf("Mono10p"))); },
         "IZtPixelFormatConverter::SetDestinationPixelFormat: destination pixel format Mono10p not supported"},
        {[&] { p.SetDestinationPixelFormat(epf(0xFFFFFFFF)); },
         "IZtPixelFormatConverter::SetDestinationPixelFormat: destination pixel format Unknown not supported"},
        {[&] { c->SetLinePitchAlignment(0); }, "IZtConverter::SetLinePitchAlignment: 0 out of range [1, 4096]"},
        {[&] { c->SetLinePitchAlignment(4097); }, "IZtConverter::SetLinePitchAlignment: 4097 out of range [1, 4096]"},
    };
    // Non-default values are set first, so a refusal that reset a setting to its default would
    // show.
    p.SetGammaValue(1.5);
    p.SetBayerInterpolationMethod(Method::BiCubic);
    p.SetDestinationPixelFormat(epf(pf("RGB16")));
    c->SetLinePitchAlignment(8);
    for (const auto& k : cases) {
        // The expected text is the exception's class name, a colon, then the description.
        EXPECT_EQ(thrown(k.set), "InvalidArgumentException: " + k.message);
        EXPECT_EQ(p.GetGammaValue(), 1.5);
        EXPECT_EQ(p.GetBayerInterpolationMethod(), Method::BiCubic);
        EXPECT_EQ(static_cast<uint32_t>(p.GetDestinationPixelFormat()), pf("RGB16"));
        EXPECT_EQ(c->GetLinePitchAlignment(), 8u);
    }
    // The node map refuses the same value and leaves gamma as it was.
    GenApi::CPointer<GenApi::IFloat> gamma = c->GetINodeMap()->GetNode("GammaValue");
    EXPECT_THROW(gamma->SetValue(0.0), GenICam::GenericException);
    EXPECT_EQ(p.GetGammaValue(), 1.5);
}

TEST(IpConverterPixelFormat, NodeMapIsTheTypedSettings) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    auto& p = pfc(c);
    GenApi::INodeMap* map = c->GetINodeMap();
    // The node map is one object; two calls return the same pointer.
    ASSERT_EQ(map, c->GetINodeMap());
    GenApi::CPointer<GenApi::IEnumeration> dest = map->GetNode("DestinationPixelFormat");
    GenApi::CPointer<GenApi::IEnumeration> method = map->GetNode("BayerInterpolationMethod");
    GenApi::CPointer<GenApi::IFloat> gamma = map->GetNode("GammaValue");
    GenApi::CPointer<GenApi::IBoolean> flip = map->GetNode("ReverseY");
    GenApi::CPointer<GenApi::IInteger> align = map->GetNode("LinePitchAlignment");
    ASSERT_TRUE(dest.IsValid() && method.IsValid() && gamma.IsValid() && flip.IsValid() && align.IsValid());
    // BGR8 is the default destination.
    EXPECT_STREQ(dest->ToString().c_str(), "BGR8");
    dest->FromString("Mono16");
    EXPECT_EQ(static_cast<uint32_t>(p.GetDestinationPixelFormat()), pf("Mono16"));
    method->FromString("BiLinear3");
    EXPECT_EQ(p.GetBayerInterpolationMethod(), Method::BiLinear3);
    gamma->SetValue(1.100000023841858);
    EXPECT_EQ(p.GetGammaValue(), 1.100000023841858);  // kept bit for bit
    p.SetGammaValue(2.5);
    EXPECT_EQ(gamma->GetValue(), 2.5);  // no cache between the two faces
    flip->SetValue(true);
    EXPECT_TRUE(p.GetReverseY());
    align->SetValue(16);
    EXPECT_EQ(c->GetLinePitchAlignment(), 16u);
    // The node refuses -1 just as the typed setter would, and the alignment stays 16.
    EXPECT_THROW(align->SetValue(-1), GenICam::GenericException);
    EXPECT_EQ(c->GetLinePitchAlignment(), 16u);
    // The lock makes the feature read-only; the typed setter still works.
    p.SetDestinationPixelFormatNodeLock(true);
    EXPECT_EQ(dest->GetAccessMode(), GenApi::EAccessMode::RO);
    EXPECT_THROW(dest->FromString("RGB8"), GenICam::GenericException);
    p.SetDestinationPixelFormat(epf(pf("RGB8")));
    EXPECT_STREQ(dest->ToString().c_str(), "RGB8");
    p.SetDestinationPixelFormatNodeLock(false);
    EXPECT_EQ(dest->GetAccessMode(), GenApi::EAccessMode::RW);
}

TEST(IpConverterPixelFormat, DefaultsAndInformation) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    auto d = make_converter(EZtConverterType_t::PixelFormat);
    auto& p = pfc(c);
    EXPECT_EQ(static_cast<uint32_t>(p.GetDestinationPixelFormat()), pf("BGR8"));
    EXPECT_EQ(p.GetBayerInterpolationMethod(), Method::BiLinear);
    EXPECT_EQ(p.GetGammaValue(), 1.0);
    EXPECT_FALSE(p.GetReverseY());
    EXPECT_FALSE(p.GetDestinationPixelFormatNodeLock());
    EXPECT_EQ(c->GetLinePitchAlignment(), 1u);
    const auto* info = c->GetIZtConverterInfo();
    EXPECT_EQ(info, d->GetIZtConverterInfo());  // static, one per kind
    EXPECT_EQ(info->GetConverterType(), EZtConverterType_t::PixelFormat);
    EXPECT_STREQ(info->GetConverterName().c_str(), "PixelFormatConverter");
    EXPECT_NE(c.get(), d.get());
}

TEST(IpConverterFactory, KindsAndRefusals) {
    auto pfmt = make_converter(EZtConverterType_t::PixelFormat);
    auto rev = make_converter(EZtConverterType_t::Reverse);
    EXPECT_NE(dynamic_cast<IZtPixelFormatConverter*>(pfmt.get()), nullptr);
    EXPECT_EQ(dynamic_cast<Tarvo::IZtReverseConverter*>(pfmt.get()), nullptr);
    EXPECT_NE(dynamic_cast<Tarvo::IZtReverseConverter*>(rev.get()), nullptr);
    EXPECT_STREQ(rev->GetIZtConverterInfo()->GetConverterName().c_str(), "ReverseConverter");
    // Only types 0 and 1 exist; 2, -1 and 1000 are refused under the factory's name.
    for (int bad : {2, -1, 1000})
        EXPECT_EQ(
            thrown([&] { Tarvo::CreateIZtConverter(EZtConverterType_t(bad)); }),
            "InvalidArgumentException: Tarvo_IP::CreateIZtConverter: " + std::to_string(bad) + " out of range [0, 1]");
}

// The test controls reach the converter's entry points, for the module's null, other-kind and error paths.
TEST(IpConverterFactory, TestControls) {
    namespace t = Tarvo::testing;
    // Each control affects only the next matching call: the null return, the other kind (a reverse
    // converter for a pixel-format request), the raw type 7 and the injected failure each hold
    // once, as the call right after each one shows.
    t::ReturnNextNull("CreateIZtConverter");
    EXPECT_EQ(Tarvo::CreateIZtConverter(EZtConverterType_t::PixelFormat), nullptr);
    t::ReturnNextOtherKind("CreateIZtConverter");
    auto other = Converter(Tarvo::CreateIZtConverter(EZtConverterType_t::PixelFormat));
    EXPECT_EQ(dynamic_cast<IZtPixelFormatConverter*>(other.get()), nullptr);
    EXPECT_NE(dynamic_cast<Tarvo::IZtReverseConverter*>(other.get()), nullptr);
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    t::ReturnNextRaw("IZtConverterInfo::GetConverterType", 7);
    EXPECT_EQ(static_cast<int>(c->GetIZtConverterInfo()->GetConverterType()), 7);
    EXPECT_EQ(c->GetIZtConverterInfo()->GetConverterType(), EZtConverterType_t::PixelFormat);
    auto image = make_image(pf("Mono8"), 2, 2, {1, 2, 3, 4});
    t::FailNextWithGenICam("IZtConverter::Convert", "injected");
    EXPECT_EQ(thrown([&] { convert(*c, image->GetIZtImage()); }).find("injected") != std::string::npos, true);
    EXPECT_EQ(thrown([&] { convert(*c, image->GetIZtImage()); }), "");
    // After the counters are reset, destroying c must count exactly one release.
    t::ResetCounters();
    c.reset();
    EXPECT_EQ(t::GetCounters().release, 1u);
}

TEST(IpConverterPixelFormat, CopySettingsSameKindOnly) {
    auto a = make_converter(EZtConverterType_t::PixelFormat);
    auto b = make_converter(EZtConverterType_t::PixelFormat);
    auto r = make_converter(EZtConverterType_t::Reverse);
    pfc(a).SetGammaValue(3.0);
    pfc(a).SetDestinationPixelFormat(epf(pf("Mono12")));
    pfc(a).SetReverseY(true);
    a->SetLinePitchAlignment(32);
    // CopySettings carries gamma, destination, flip and alignment; copying a converter from itself
    // must not throw.
    b->CopySettings(a.get());
    EXPECT_EQ(pfc(b).GetGammaValue(), 3.0);
    EXPECT_EQ(static_cast<uint32_t>(pfc(b).GetDestinationPixelFormat()), pf("Mono12"));
    EXPECT_TRUE(pfc(b).GetReverseY());
    EXPECT_EQ(b->GetLinePitchAlignment(), 32u);
    b->CopySettings(b.get());
    // A converter of the other kind and a null source are each refused with their own message.
    EXPECT_EQ(
        thrown([&] { b->CopySettings(r.get()); }),
        "InvalidArgumentException: IZtConverter::CopySettings: cannot copy the settings of a ReverseConverter into a "
        "PixelFormatConverter");
    EXPECT_EQ(thrown([&] { b->CopySettings(nullptr); }),
              "InvalidArgumentException: IZtConverter::CopySettings: source converter is null");
}

// is_supported answers from the table that dispatches Convert: for every format the two agree.
TEST(IpConverterSupport, IsSupportedAgreesWithConvertForEveryFormat) {
    for (auto type : {EZtConverterType_t::PixelFormat, EZtConverterType_t::Reverse}) {
        auto c = make_converter(type);
        for (uint32_t f : every_format()) {
            const auto& fmt = *px::find_format(f);
            Buffer image = new_buffer();
            // A frame of 4 by 2 increments meets every format's size rules. A format the buffer
            // cannot be created in must not be reported as supported.
            const size_t w = 4 * fmt.increment_x, h = 2 * fmt.increment_y;
            const bool made = thrown([&] {
                                  image->CreateBuffer(w, h, epf(f), Tarvo::EZtMemoryInitialization_t::FilledWith0);
                              }).empty();
            const bool supported = c->GetIZtConverterInfo()->IsSupported(epf(f));
            if (!made) {
                EXPECT_FALSE(supported) << fmt.name;
                continue;
            }
            const std::string error = thrown([&] { convert(*c, image->GetIZtImage()); });
            // Convert succeeds exactly when IsSupported says so, and a refusal names the format.
            EXPECT_EQ(error.empty(), supported) << fmt.name << ": " << error;
            if (!supported) {
                EXPECT_EQ(error, "InvalidArgumentException: IZtConverter::Convert: pixel format " +
                                     std::string(fmt.name) + " not supported");
            }
        }
        // A value outside the table is unsupported for both kinds.
        EXPECT_FALSE(c->GetIZtConverterInfo()->IsSupported(epf(0x12345678)));
    }
}

// The result is a new block of the destination buffer; the source, even when it is the destination's own
// image, reads the same afterwards, and a failed conversion leaves the destination as it was.
TEST(IpConverterSupport, FreshResultSourceUnchangedNothingOnFailure) {
    for (auto type : {EZtConverterType_t::PixelFormat, EZtConverterType_t::Reverse}) {
        auto c = make_converter(type);
        // ReverseX makes the reverse converter's output differ from its input.
        if (type == EZtConverterType_t::Reverse) dynamic_cast<Tarvo::IZtReverseConverter&>(*c).SetReverseX(true);
        const auto s = random_samples(pf("RGB8"), 6, 4, 9);
        auto image = make_image(pf("RGB8"), 6, 4, s);
        const auto before = bytes_of(image->GetIZtImage());
        void* memory = image->GetIZtImage()->GetImageBuffer();
        auto out = convert(*c, image->GetIZtImage());
        // The result lives in new memory, and the source bytes are untouched.
        EXPECT_NE(out->GetIZtImage()->GetImageBuffer(), memory);
        EXPECT_EQ(bytes_of(image->GetIZtImage()), before);

        // Into the source's own buffer: the old block stays readable until the buffer's release.
        auto expect = bytes_of(out->GetIZtImage());
        // image is both source and destination here; the result must equal the earlier one and
        // land in a new block.
        c->Convert(image->GetIZtImage(), image.get());
        EXPECT_EQ(bytes_of(image->GetIZtImage()), expect);
        EXPECT_NE(image->GetIZtImage()->GetImageBuffer(), memory);

        auto keep = bytes_of(out->GetIZtImage());
        const void* kept_memory = out->GetIZtImage()->GetImageBuffer();
        auto bad = make_image(pf("Mono8"), 2, 2, {1, 2, 3, 4});
        // bad is recreated in place as a 4 x 2 YCbCr422_8 image.
        bad->CreateBuffer(4, 2, epf(pf("YCbCr422_8")), Tarvo::EZtMemoryInitialization_t::FilledWith0);
        if (type == EZtConverterType_t::Reverse) {  // YCbCr is a source of the other converter only
            EXPECT_THROW(c->Convert(bad->GetIZtImage(), out.get()), GenICam::GenericException);
        }
        // A null source or a null destination is an invalid argument.
        EXPECT_THROW(c->Convert(nullptr, out.get()), GenICam::InvalidArgumentException);
        EXPECT_THROW(c->Convert(image->GetIZtImage(), nullptr), GenICam::InvalidArgumentException);
        // After all these failures, out still holds the same block with the same bytes.
        EXPECT_EQ(out->GetIZtImage()->GetImageBuffer(), kept_memory);
        EXPECT_EQ(bytes_of(out->GetIZtImage()), keep);
    }
}

}  // namespace
