// Image operations: component values of a pixel, clear/export/import of a component, and computed images
// against a direct computation.
#include <algorithm>
#include <cmath>
#include <random>

#include "image_test_util.h"

namespace {

using namespace image_test;
using Init = Tarvo::EZtMemoryInitialization_t;
using Tarvo::EZtPixelComponent_t;

// Looks up a component's numeric value by its name with a linear search. An unknown name adds a
// test failure and returns 0, so the test goes on and reports the failure.
uint32_t component(const char* name) {
    for (const auto& c : pelkora_sdk::pixel::all_components())
        if (c.name == name) return c.value;
    ADD_FAILURE() << "no component " << name;
    return 0;
}

EZtPixelComponent_t pc(const char* name) { return static_cast<EZtPixelComponent_t>(component(name)); }

// The image is 4 x 2 with Chart_1. BayerRG8 lays out R G / G B, so (1,0) is Gr, (0,1) is Gb and
// (3,1) is a B site with value 3 + 1 = 4. Multi-component formats list their components in memory
// order, for example U, Y, V for YUV8_UYV.
TEST(ImageOperations, ComponentValuesOfOnePixel) {
    // Chart images: mono and Bayer x + y; colour R = x, G = y, B = 0; luma x + y with chroma 128.
    const struct {
        const char* format;
        size_t x, y;
        std::vector<std::pair<const char*, int64_t>> values;
    } cases[] = {
        {"Mono8", 3, 1, {{"Mono8", 4}}},
        {"Mono10p", 3, 1, {{"Mono10", 4}}},
        {"RGB8", 3, 1, {{"R8", 3}, {"G8", 1}, {"B8", 0}}},
        {"BGR8", 3, 1, {{"B8", 0}, {"G8", 1}, {"R8", 3}}},
        {"BGRa8", 3, 1, {{"B8", 0}, {"G8", 1}, {"R8", 3}}},
        {"RGB12_Planar", 2, 1, {{"R12", 2}, {"G12", 1}, {"B12", 0}}},
        {"BayerRG8", 0, 0, {{"R8", 0}}},
        {"BayerRG8", 1, 0, {{"Gr8", 1}}},
        {"BayerRG8", 0, 1, {{"Gb8", 1}}},
        {"BayerRG8", 3, 1, {{"B8", 4}}},
        {"BayerGB12p", 0, 0, {{"Gb12", 0}}},
        {"YCbCr422_8", 1, 0, {{"Y8", 1}, {"Cb8", 128}, {"Cr8", 128}}},
        {"YUV8_UYV", 1, 1, {{"U8", 128}, {"Y8", 2}, {"V8", 128}}},
        {"Pol1Mono8", 1, 0, {{"Mono8_POL_045", 1}}},
        {"Pol1MonoC10", 1, 1, {{"Mono10_POL_045", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Buffer b = make(4, 2, c.format, Init::Chart_1);
        Tarvo::IZtPixelComponentValue* v = b->GetIZtImage()->GetIZtPixelComponentValue(c.x, c.y);
        ASSERT_EQ(v->GetCount(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(static_cast<uint32_t>(v->GetPixelComponent(i)), component(c.values[i].first)) << i;
            EXPECT_EQ(v->GetValue(i), c.values[i].second) << i;
            // GetValueF must agree exactly with the integer value for these small whole numbers.
            EXPECT_EQ(v->GetValueF(i), static_cast<double>(c.values[i].second)) << i;
        }
        // Indices run over [0, count), so an index equal to the count is the first one refused.
        EXPECT_EQ(refusal([&] { v->GetValue(c.values.size()); }),
                  "IZtPixelComponentValue::GetValue: index " + std::to_string(c.values.size()) + " out of range [0, " +
                      std::to_string(c.values.size()) + ") [ErrInvalidIndex -1017]");
    }
    Buffer b = make(4, 2, "Mono8");
    // x 4 is one past the last column of a 4-wide image.
    EXPECT_EQ(refusal([&] { b->GetIZtImage()->GetIZtPixelComponentValue(4, 0); }),
              "IZtImage::GetIZtPixelComponentValue: pixel 4, 0 lies outside the 4 x 2 image [ErrInvalidIndex -1017]");
}

// Why: a program may keep a component-value object past its image; it must stay readable.
TEST(ImageOperations, ComponentValueOutlivesItsImage) {
    Tarvo::IZtPixelComponentValue* v;
    {
        Buffer b = make(4, 2, "Mono8", Init::Chart_1);
        v = b->GetIZtImage()->GetIZtPixelComponentValue(2, 1);
    }
    // The image is gone, yet the value object still reads pixel (2,1), which is 2 + 1 = 3. It must
    // therefore hold its own values.
    EXPECT_EQ(v->GetValue(0), 3);
}

// Each 2 x 2 chart is cleared in one component. RGB8 pixels are (x, y, 0), so clearing G leaves
// 0,0,0, 1,0,0, 0,0,0, 1,0,0. For BayerRG8 the Bayer values 0, 1, 1, 2 sit on R, Gr, Gb, B: G8
// clears both green sites, while Gb8 clears only (0,1). For BayerGR8, R sits at (1,0).
TEST(ImageOperations, ClearZeroesOneComponent) {
    const struct {
        const char* format;
        const char* component;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"RGB8", "G8", {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"BGR8", "R8", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}},
        {"BayerRG8", "G8", {0, 0, 0, 2}},
        {"BayerRG8", "Gb8", {0, 1, 0, 2}},
        {"BayerGR8", "R8", {0, 0, 1, 2}},
        {"Mono12p", "Mono12", {0, 0, 0, 0}},
        {"Pol1Mono8", "Mono8_POL_135", {0, 1, 0, 2}},
        {"YCbCr422_8", "Cb8", {0, 0, 128, 1, 0, 128, 1, 0, 128, 2, 0, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.component);
        Buffer b = make(2, 2, c.format, Init::Chart_1);
        b->GetIZtImage()->ClearComponentData(pc(c.component));
        EXPECT_EQ(samples(b->GetIZtImage()), c.expected);
    }
}

TEST(ImageOperations, ComponentsAFormatLacksAreRefused) {
    const struct {
        const char* format;
        const char* component;
        const char* op;
        const char* text;
    } cases[] = {
        {"Mono8", "R8", "ClearComponentData", "pixel format Mono8 has no component R8"},
        {"Mono12", "Mono10", "ClearComponentData", "pixel format Mono12 has no component Mono10"},
        {"RGB8", "Mono8", "ExportComponentData", "pixel format RGB8 has no component Mono8"},
        {"BayerRG8", "G8", "ExportComponentData", "component G8 of BayerRG8 lies on two sites; name one of them"},
        {"Mono8", "Mono8_POL_045", "ClearComponentData", "pixel format Mono8 has no component Mono8_POL_045"},
        {"CJpeg", "Mono8", "ClearComponentData", "pixel format CJpeg not supported"},
    };
    for (const auto& c : cases) {
        Buffer b = make(4, 2, c.format);
        Buffer out(Tarvo::CreateIZtImageBuffer(nullptr));
        // Only the part of the message before " [" is compared, so the error code is left out of
        // this comparison.
        const std::string text = refusal([&] {
            if (std::string(c.op) == "ClearComponentData")
                b->GetIZtImage()->ClearComponentData(pc(c.component));
            else
                b->GetIZtImage()->ExportComponentData(pc(c.component), out.get());
        });
        EXPECT_EQ(text.substr(0, text.find(" [")), std::string("IZtImage::") + c.op + ": " + c.text);
    }
    Buffer b = make(4, 2, "Mono8");
    // This value is not among the known components, and it is reported in hex without leading
    // zeros.
    EXPECT_EQ(refusal([&] { b->GetIZtImage()->ClearComponentData(static_cast<EZtPixelComponent_t>(0x01080005)); }),
              "IZtImage::ClearComponentData: unknown pixel component 0x1080005 [ErrInvalidParameter -1009]");
}

// A Bayer component gives one sample per 2 x 2 cell. In 5 x 3 BayerRG8, R lies at even x and even
// y, which gives columns 0, 2, 4 and rows 0, 2, so the values are 0, 2, 4 / 2, 4, 6. Gb8 lies on
// odd rows only, so it gives a single row 1, 3, 5. Packed sources export to the unpacked mono
// format, as 12p gives Mono12, except the 4-bit case.
TEST(ImageOperations, ExportGivesTheComponentAsAMonoImage) {
    const struct {
        const char* format;
        size_t w, h;
        const char* component;
        const char* mono;
        size_t ew, eh;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"RGB8", 3, 2, "R8", "Mono8", 3, 2, {0, 1, 2, 0, 1, 2}},
        {"BGRa8", 3, 2, "G8", "Mono8", 3, 2, {0, 0, 0, 1, 1, 1}},
        {"BayerRG8", 5, 3, "R8", "Mono8", 3, 2, {0, 2, 4, 2, 4, 6}},
        {"BayerRG8", 5, 3, "Gb8", "Mono8", 3, 1, {1, 3, 5}},
        {"BayerRG12p", 4, 2, "B12", "Mono12", 2, 1, {2, 4}},
        {"Mono10p", 3, 1, "Mono10", "Mono10", 3, 1, {0, 1, 2}},
        {"BayerGB4p", 2, 2, "Gb4", "Mono4p", 1, 1, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.component);
        Buffer b = make(c.w, c.h, c.format, Init::Chart_1);
        Buffer out(Tarvo::CreateIZtImageBuffer(nullptr));
        b->GetIZtImage()->ExportComponentData(pc(c.component), out.get());
        Tarvo::IZtImage* m = out->GetIZtImage();
        EXPECT_EQ(static_cast<uint32_t>(m->GetImagePixelFormat()), pf(c.mono));
        EXPECT_EQ(m->GetImageWidth(), c.ew);
        EXPECT_EQ(m->GetImageHeight(), c.eh);
        EXPECT_EQ(samples(m), c.expected);
    }
}

TEST(ImageOperations, ImportReplacesOneComponentOnly) {
    const struct {
        const char* format;
        const char* component;
    } cases[] = {
        {"RGB8", "B8"},
        {"BGR16", "R16"},
        {"BayerBG8", "Gr8"},
        {"BayerRG12p", "R12"},
        {"Mono12p", "Mono12"},
        {"YCbCr422_8", "Y8"},
        {"Pol1MonoY8", "Mono8_POL_135"},
        {"RGB10_Planar", "G10"},
    };
    // A fixed seed keeps the random values the same on every run.
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.component);
        Buffer b = make(6, 4, c.format, Init::Chart_1);
        Tarvo::IZtImage* image = b->GetIZtImage();
        Buffer exported(Tarvo::CreateIZtImageBuffer(nullptr));
        image->ExportComponentData(pc(c.component), exported.get());
        auto part = samples(exported->GetIZtImage());
        // Masking with 0xFF keeps every value valid for each component depth listed here, since
        // all are at least 8 bits.
        for (auto& v : part) v = static_cast<uint16_t>(rng() & 0xFF);
        set_samples(exported->GetIZtImage(), part);
        Buffer before(Tarvo::CreateIZtImageBuffer(nullptr));
        before->CopyImage(image);
        // Clearing the component in both images afterwards and then comparing them shows that only
        // this component changed.
        image->ImportComponentData(pc(c.component), exported->GetIZtImage());
        // Exporting again gives what was imported; clearing that component in both makes them equal again.
        Buffer again(Tarvo::CreateIZtImageBuffer(nullptr));
        image->ExportComponentData(pc(c.component), again.get());
        EXPECT_EQ(samples(again->GetIZtImage()), part);
        image->ClearComponentData(pc(c.component));
        before->GetIZtImage()->ClearComponentData(pc(c.component));
        EXPECT_TRUE(image->IsSameImage(before->GetIZtImage()));
    }
}

// The source must match the component's own size and depth. For R8 of a 4 x 2 RGB8 image that is a
// 4 x 2 image of 8 bits, and a Bayer image of that size does not qualify.
TEST(ImageOperations, ImportNeedsAMonoImageOfTheComponentsSize) {
    Buffer b = make(4, 2, "RGB8");
    const struct {
        size_t w, h;
        const char* format;
        const char* text;
    } cases[] = {
        {3, 2, "Mono8", "source must be a 4 x 2 mono image of 8 bits, not 3 x 2 Mono8"},
        {4, 2, "Mono10", "source must be a 4 x 2 mono image of 8 bits, not 4 x 2 Mono10"},
        {4, 2, "BayerRG8", "source must be a 4 x 2 mono image of 8 bits, not 4 x 2 BayerRG8"},
    };
    for (const auto& c : cases) {
        Buffer src = make(c.w, c.h, c.format);
        EXPECT_EQ(refusal([&] { b->GetIZtImage()->ImportComponentData(pc("R8"), src->GetIZtImage()); }),
                  std::string("IZtImage::ImportComponentData: ") + c.text + " [ErrInvalidParameter -1009]");
    }
    EXPECT_EQ(refusal([&] { b->GetIZtImage()->ImportComponentData(pc("R8"), nullptr); }),
              "IZtImage::ImportComponentData: null image [ErrInvalidParameter -1009]");
}

// Why: writing a region of a packed format must not change the pixels that share its last byte.
TEST(ImageOperations, ClearingAPackedRegionKeepsItsNeighbours) {
    Buffer b = make(8, 1, "Mono12p", Init::FilledWith1);
    // Region pixels 2..4 of Mono12p end inside byte 7, whose upper half belongs to pixel 5. That
    // half must be written back unchanged.
    b->GetIZtImage()->GetROIImage(2, 0, 3, 1)->ClearComponentData(pc("Mono12"));
    EXPECT_EQ(samples(b->GetIZtImage()), (std::vector<uint16_t>{0xFFF, 0xFFF, 0, 0, 0, 0xFFF, 0xFFF, 0xFFF}));
}

TEST(ImageOperations, ExportIntoTheSourcesOwnBuffer) {
    Buffer b = make(4, 2, "RGB8", Init::Chart_1);
    // The source's R channel must be read in full before this same buffer is replaced by the Mono8
    // result, whose values are R = x.
    b->GetIZtImage()->ExportComponentData(pc("R8"), b.get());
    EXPECT_EQ(samples(b->GetIZtImage()), (std::vector<uint16_t>{0, 1, 2, 3, 0, 1, 2, 3}));
}

// The operations computed directly, one sample at a time.
uint32_t direct(int op, uint32_t a, uint32_t b, uint32_t max) {
    // The test relies on ops 0..3 casting to the engine's operation types in this order. Op 0 is
    // the absolute difference, 1 subtracts down to a floor of 0, and 2 adds up to max. The default
    // case divides, scaling a by max / b and rounding half up: a 10, b 20, max 255 gives
    // floor(127.5 + 0.5) = 128. A zero divisor gives max.
    switch (op) {
        case 0: return a > b ? a - b : b - a;
        case 1: return a > b ? a - b : 0;
        case 2: return std::min(a + b, max);
        default:
            return b == 0 ? max : std::min<uint32_t>(max, static_cast<uint32_t>(std::floor(double(a) * max / b + 0.5)));
    }
}

TEST(ImageOperations, ComputedImagesMatchADirectComputation) {
    const struct {
        const char* a;
        const char* b;
        const char* to;
    } cases[] = {
        {"Mono8", "Mono8", "Mono8"}, {"Mono12p", "Mono12", "Mono8"},     {"Mono8", "Mono8", "Mono16"},
        {"RGB8", "BGR8", "BGRa8"},   {"RGBa16", "RGB16", "RGB8_Planar"}, {"BayerGR10p", "BayerGR10", "BayerGR16"},
    };
    std::mt19937 rng(11);
    for (int op = 0; op < 4; ++op)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(op) + " " + c.a + " " + c.b + " -> " + c.to);
            Buffer a = make(8, 6, c.a), b = make(8, 6, c.b);
            for (Buffer* x : {&a, &b}) {
                auto s = samples((*x)->GetIZtImage());
                const uint16_t max = pelkora_sdk::pixel::Codec::find(pf(x == &a ? c.a : c.b))->max();
                // About one sample in four is 0, so the tests hit zero divisors and equal or empty
                // sums. The rest are masked by max, which is the format's all-ones value.
                for (auto& v : s) v = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng() & max);
                set_samples((*x)->GetIZtImage(), s);
            }
            Buffer out(Tarvo::CreateIZtImageBuffer(nullptr));
            out->StoreComputedImage(static_cast<Tarvo::EZtOperationType_t>(op),
                                    static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(pf(c.to)), a->GetIZtImage(),
                                    b->GetIZtImage());
            const auto& ka = *pelkora_sdk::pixel::Codec::find(pf(c.a));
            const auto& kb = *pelkora_sdk::pixel::Codec::find(pf(c.b));
            const auto& kt = *pelkora_sdk::pixel::Codec::find(pf(c.to));
            const auto sa = samples(a->GetIZtImage()), sb = samples(b->GetIZtImage()), st = samples(out->GetIZtImage());
            // Only the first three channels of the source are computed. Any further channel of the
            // result is alpha and is expected at its maximum.
            const unsigned colours = std::min(3u, ka.channels());
            // 48 is the pixel count of the 8 x 6 images.
            for (size_t p = 0; p < 48; ++p)
                for (unsigned ch = 0; ch < kt.channels(); ++ch) {
                    uint32_t want = kt.max();  // alpha of the result
                    if (ch < colours) {
                        // The result is computed at the first source's depth and then shifted to
                        // the target depth. Mono12 into Mono8 drops 4 bits, and Mono8 into Mono16
                        // gains 8.
                        want = direct(op, sa[p * ka.channels() + ch], sb[p * kb.channels() + ch], ka.max());
                        want = kt.depth() >= ka.depth() ? want << (kt.depth() - ka.depth())
                                                        : want >> (ka.depth() - kt.depth());
                    }
                    ASSERT_EQ(st[p * kt.channels() + ch], want) << "pixel " << p << " channel " << ch;
                }
        }
}

TEST(ImageOperations, ComputedImageChecksBeforeWriting) {
    Buffer out = make(4, 2, "Mono8", Init::Chart_1);
    Buffer mono = make(4, 2, "Mono8"), small = make(2, 2, "Mono8"), rgb = make(4, 2, "RGB8"),
           m10 = make(4, 2, "Mono10");
    Buffer yuv = make(4, 2, "YCbCr422_8");
    auto compute = [&](int op, const char* to, Buffer& a, Buffer& b) {
        return refusal([&] {
            out->StoreComputedImage(static_cast<Tarvo::EZtOperationType_t>(op),
                                    static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(pf(to)), a->GetIZtImage(),
                                    b->GetIZtImage());
        });
    };
    const std::string where = "IZtImageBuffer::StoreComputedImage: ";
    // Every refusal here must happen before out is written, as the check at the end confirms.
    EXPECT_EQ(compute(4, "Mono8", mono, mono), where + "4 out of range [0, 3] [ErrInvalidParameter -1009]");
    EXPECT_EQ(compute(0, "Mono8", mono, small),
              where + "images of 4 x 2 and 2 x 2 differ in size [ErrInvalidParameter -1009]");
    EXPECT_EQ(compute(0, "Mono8", mono, rgb),
              where + "cannot compute Mono8 from Mono8 and RGB8 [ErrInvalidParameter -1009]");
    EXPECT_EQ(compute(0, "RGB8", mono, mono),
              where + "cannot compute RGB8 from Mono8 and Mono8 [ErrInvalidParameter -1009]");
    EXPECT_EQ(compute(0, "Mono8", mono, m10),
              where + "cannot compute Mono8 from Mono8 and Mono10 [ErrInvalidParameter -1009]");
    // YCbCr422_8 is refused even when all three formats agree.
    EXPECT_EQ(compute(0, "YCbCr422_8", yuv, yuv),
              where + "cannot compute YCbCr422_8 from YCbCr422_8 and YCbCr422_8 [ErrInvalidParameter -1009]");
    // The untouched chart is still x + y for the 4 x 2 image.
    EXPECT_EQ(samples(out->GetIZtImage()), (std::vector<uint16_t>{0, 1, 2, 3, 1, 2, 3, 4}));  // untouched
}

// Why: a source that lies in the destination's own memory must be read before it is overwritten.
TEST(ImageOperations, ComputedImageFromItsOwnBuffer) {
    Buffer b = make(4, 2, "Mono8", Init::Chart_1);
    Buffer ones = make(4, 2, "Mono8", Init::FilledWith1);
    // The second operand is the destination itself, so each of its samples must be read before the
    // result overwrites it. The result is 255 - (x + y).
    b->StoreComputedImage(Tarvo::EZtOperationType_t::Subtraction, Tarvo::EZtPixelFormatNamingConvention_t(pf("Mono8")),
                          ones->GetIZtImage(), b->GetIZtImage());
    EXPECT_EQ(samples(b->GetIZtImage()), (std::vector<uint16_t>{255, 254, 253, 252, 254, 253, 252, 251}));
}

}  // namespace
