// Image buffers: creation and its memory fills, geometry limits, region views, copies, comparison, and the
// memory rules (a retained or replaced block stays readable until its holder lets go).
#include <cstdint>
#include <cstring>

#include "image_test_util.h"

namespace {

using namespace image_test;
using Init = Tarvo::EZtMemoryInitialization_t;

// One case of the fill test: the buffer to create and the bytes expected at the start of its
// memory, which covers the first pixels, or the whole image for the small sizes used.
struct FillCase {
    const char* format;
    size_t w, h;
    Init init;
    std::vector<uint8_t> bytes;  // the first bytes of the memory
};

// Chart_1 puts x + y in mono samples, so the 2 x 2 Mono8 case reads 0, 1, 1, 2. FilledWith1 sets
// every sample to its maximum: Mono10 stores 0x3FF as the little-endian pair FF 03, and three
// Mono12p pixels take 36 bits, so the fifth byte is 0x0F with its four spare bits left 0.
TEST(ImageBuffer, CreateBufferFillsAsAsked) {
    const FillCase cases[] = {
        {"Mono8", 4, 1, Init::DoNothing, {0xCD, 0xCD, 0xCD, 0xCD}},
        {"Mono8", 4, 1, Init::FilledWith0, {0, 0, 0, 0}},
        {"Mono8", 4, 1, Init::FilledWith1, {255, 255, 255, 255}},
        {"Mono8", 2, 2, Init::Chart_1, {0, 1, 1, 2}},
        {"Mono10", 2, 1, Init::FilledWith1, {0xFF, 0x03, 0xFF, 0x03}},
        {"Mono12p", 3, 1, Init::FilledWith1, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"BayerRG12p", 2, 2, Init::Chart_1, {0x00, 0x10, 0x00, 0x01, 0x20, 0x00}},
        {"RGBa8", 2, 1, Init::Chart_1, {0, 0, 0, 255, 1, 0, 0, 255}},
        {"BGR8", 2, 2, Init::Chart_1, {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1}},
        {"YCbCr422_8", 2, 1, Init::Chart_1, {0, 128, 1, 128}},
        {"RGB8_Planar", 2, 1, Init::Chart_1, {0, 1, 0, 0, 0, 0}},
        {"CJpeg", 2, 1, Init::FilledWith1, {0xFF, 0xFF}},
        {"CJpeg", 2, 1, Init::Chart_1, {0, 0}},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " init " + std::to_string(static_cast<int>(c.init)));
        Buffer b = make(c.w, c.h, c.format, c.init);
        Tarvo::IZtImage* image = b->GetIZtImage();
        EXPECT_EQ(image->GetImageWidth(), c.w);
        EXPECT_EQ(image->GetImageHeight(), c.h);
        EXPECT_EQ(static_cast<uint32_t>(image->GetImagePixelFormat()), pf(c.format));
        const auto* p = static_cast<const uint8_t*>(image->GetImageBuffer());
        // Every image memory block must start on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        // Only the listed leading bytes are compared; whatever follows them is not checked.
        EXPECT_EQ(std::vector<uint8_t>(p, p + c.bytes.size()), c.bytes);
    }
}

// Pitches are in bytes, with each line rounded up to a whole byte. Five Mono12p pixels take 60
// bits, so a line is 8 bytes and 3 lines make 24. For RGB12_Planar the line pitch is 6, which is 3
// samples of 2 bytes in one plane. Four YCbCr411_8 pixels take 6 bytes.
TEST(ImageBuffer, PitchesAndSizes) {
    const struct {
        const char* format;
        size_t w, h, line, plane;
    } cases[] = {
        {"Mono8", 5, 3, 5, 15}, {"Mono12p", 5, 3, 8, 24},      {"Mono10Packed", 3, 2, 5, 10},
        {"RGB8", 5, 2, 15, 30}, {"RGB12_Planar", 3, 2, 6, 12}, {"YCbCr411_8", 4, 1, 6, 6},
    };
    for (const auto& c : cases) {
        Buffer b = make(c.w, c.h, c.format);
        EXPECT_EQ(b->GetIZtImage()->GetImageLinePitch(), c.line) << c.format;
        EXPECT_EQ(b->GetIZtImage()->GetImagePlanePitch(), c.plane) << c.format;
    }
}

// Each bad request must be refused before any memory is taken. SIZE_MAX x SIZE_MAX must be named
// in the message, not wrapped by a multiply. The RGBa16 case asks for 65535 * 65535 * 8 =
// 34358689800 bytes, which is over the 1 GiB cap. YCbCr422_8 needs an even width.
TEST(ImageBuffer, RefusesGeometryBeforeAllocating) {
    const struct {
        size_t w, h;
        uint32_t format;
        int init;
        const char* text;
    } cases[] = {
        {0, 1, pf("Mono8"), 0, "0 x 1 out of range [1, 65535]"},
        {65536, 1, pf("Mono8"), 0, "65536 x 1 out of range [1, 65535]"},
        {SIZE_MAX, SIZE_MAX, pf("Mono8"), 0, "18446744073709551615 x 18446744073709551615 out of range [1, 65535]"},
        {3, 2, pf("YCbCr422_8"), 0, "3 x 2 is not a multiple of 2 x 1 for YCbCr422_8"},
        {65535, 65535, pf("RGBa16"), 0, "65535 x 65535 RGBa16 needs 34358689800 bytes, more than 1 GiB"},
        {4, 4, pelkora_sdk::pixel::kUnknownFormat, 0, "pixel format 0xffffffff cannot hold an image"},
        {4, 4, 0x12345678u, 0, "pixel format 0x12345678 cannot hold an image"},
        {4, 4, pf("Mono8"), 4, "4 out of range [0, 3]"},
        {4, 4, pf("Mono8"), -1, "-1 out of range [0, 3]"},
    };
    for (const auto& c : cases) {
        // A fresh empty buffer for each case, so the check after the refusal can see whether
        // anything changed.
        Buffer b(Tarvo::CreateIZtImageBuffer(nullptr));
        EXPECT_EQ(refusal([&] {
                      b->CreateBuffer(c.w, c.h, static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(c.format),
                                      static_cast<Init>(c.init));
                  }),
                  std::string("IZtImageBuffer::CreateBuffer: ") + c.text + " [ErrInvalidParameter -1009]");
        // Width 0 shows that the buffer was left as new, with no partial geometry stored.
        EXPECT_EQ(b->GetIZtImage()->GetImageWidth(), 0u);  // a refusal changes nothing
    }
}

TEST(ImageBuffer, NewBufferIsEmpty) {
    Buffer b(Tarvo::CreateIZtImageBuffer(nullptr));
    Tarvo::IZtImage* image = b->GetIZtImage();
    EXPECT_EQ(image->GetImageWidth(), 0u);
    EXPECT_EQ(image->GetImageHeight(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(image->GetImagePixelFormat()), pelkora_sdk::pixel::kUnknownFormat);
    EXPECT_EQ(image->GetImageBuffer(), nullptr);
    // With no memory there is nothing to retain, so RetainMemory gives null rather than a holder.
    EXPECT_EQ(image->RetainMemory(), nullptr);
    int reserved = 0;
    // The reserved argument must be null, and any other value is refused.
    EXPECT_EQ(refusal([&] { Tarvo::CreateIZtImageBuffer(&reserved); }),
              "CreateIZtImageBuffer: reserved argument must be null [ErrInvalidParameter -1009]");
}

TEST(ImageBuffer, RegionViewSharesMemory) {
    Buffer b = make(8, 6, "Mono8", Init::Chart_1);
    Tarvo::IZtImage* image = b->GetIZtImage();
    // The region is 4 x 3 pixels from x 2, y 1.
    Tarvo::IZtImage* roi = image->GetROIImage(2, 1, 4, 3);
    // Asking again returns the same object, moved to the new region, so a program cannot collect
    // region views per call.
    EXPECT_EQ(image->GetROIImage(2, 1, 4, 3), roi);  // one region view per image, re-pointed
    EXPECT_EQ(roi->GetImageWidth(), 4u);
    EXPECT_EQ(roi->GetImageLinePitch(), 8u);
    EXPECT_EQ(roi->GetImageBuffer(), static_cast<uint8_t*>(image->GetImageBuffer()) + 8 + 2);
    // These are Chart_1 values x + y: row 1 gives 3..6, row 2 gives 4..7, row 3 gives 5..8.
    EXPECT_EQ(samples(roi), (std::vector<uint16_t>{3, 4, 5, 6, 4, 5, 6, 7, 5, 6, 7, 8}));
    // A write through the view lands in the parent's memory at sample 10, because the view shares
    // that memory and has no copy of its own.
    static_cast<uint8_t*>(roi->GetImageBuffer())[0] = 99;
    EXPECT_EQ(samples(image)[8 + 2], 99);
}

// Zero size, 5 + 4 > 8, and y 6 in a 6-line image are all outside. SIZE_MAX + 2 would wrap to 1 if
// the check added before comparing. For Mono12p an odd x starts in the middle of a byte. For
// YCbCr422_8 an odd x splits a pixel pair.
TEST(ImageBuffer, RegionOutsideOrOffPixelsIsRefused) {
    Buffer mono = make(8, 6, "Mono8");
    Buffer packed = make(8, 2, "Mono12p");
    Buffer yuv = make(8, 2, "YCbCr422_8");
    const struct {
        Buffer* b;
        size_t x, y, w, h;
        const char* text;
    } cases[] = {
        {&mono, 0, 0, 0, 1, "region 0, 0, 0 x 1 lies outside the 8 x 6 image"},
        {&mono, 5, 0, 4, 1, "region 5, 0, 4 x 1 lies outside the 8 x 6 image"},
        {&mono, 0, 6, 1, 1, "region 0, 6, 1 x 1 lies outside the 8 x 6 image"},
        {&mono, SIZE_MAX, 0, 2, 1, "region 18446744073709551615, 0, 2 x 1 lies outside the 8 x 6 image"},
        {&packed, 1, 0, 2, 1, "region 1, 0, 2 x 1 does not start on whole pixels of Mono12p"},
        {&yuv, 1, 0, 2, 1, "region 1, 0, 2 x 1 does not start on whole pixels of YCbCr422_8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { (*c.b)->GetIZtImage()->GetROIImage(c.x, c.y, c.w, c.h); }),
                  std::string("IZtImage::GetROIImage: ") + c.text + " [ErrInvalidIndex -1017]");
}

TEST(ImageBuffer, CopyIsDeepAndDropsTheRegionsNeighbours) {
    Buffer b = make(8, 2, "Mono12p", Init::FilledWith1);
    // Mono12p pixel 2 starts at bit 24, which is byte 3. Three pixels then end at bit 60, in the
    // middle of a byte, and that byte is shared with pixel 5.
    Tarvo::IZtImage* roi = b->GetIZtImage()->GetROIImage(2, 0, 3, 2);  // its lines end inside a byte
    Buffer copy(Tarvo::CreateIZtImageBuffer(nullptr));
    // The copy is repacked into its own memory.
    copy->CopyImage(roi);
    Tarvo::IZtImage* c = copy->GetIZtImage();
    // The copy's pitch is 5 bytes, for 36 bits, not the parent's 12 bytes.
    EXPECT_EQ(c->GetImageLinePitch(), 5u);
    EXPECT_EQ(samples(c), std::vector<uint16_t>(6, 0xFFF));
    // Byte 4 holds the last nibble of pixel 4 only, and the neighbour's bits that shared that byte
    // in the source are not copied.
    EXPECT_EQ(static_cast<uint8_t*>(c->GetImageBuffer())[4], 0x0F);  // padding bits are 0
    EXPECT_TRUE(c->IsSameImage(roi));
    // Byte 3 of the parent is the first byte of the region's first pixel, so the region's samples
    // change here.
    static_cast<uint8_t*>(b->GetIZtImage()->GetImageBuffer())[3] = 0;
    EXPECT_FALSE(c->IsSameImage(roi));  // the copy does not follow its source
    EXPECT_EQ(refusal([&] { copy->CopyImage(nullptr); }),
              "IZtImageBuffer::CopyImage: null image [ErrInvalidParameter -1009]");
}

// Two 3 x 2 Mono12p images have 5-byte lines, each ending in four padding bits that IsSameImage
// must ignore.
TEST(ImageBuffer, SameImageComparesSamplesOnly) {
    Buffer a = make(3, 2, "Mono12p", Init::Chart_1);
    Buffer b = make(3, 2, "Mono12p", Init::Chart_1);
    EXPECT_TRUE(a->GetIZtImage()->IsSameImage(b->GetIZtImage()));
    // This sets the padding nibble of byte 4, which holds no sample bits.
    static_cast<uint8_t*>(b->GetIZtImage()->GetImageBuffer())[4] |= 0xF0;  // padding bits of line 0
    EXPECT_TRUE(a->GetIZtImage()->IsSameImage(b->GetIZtImage()));
    auto s = samples(b->GetIZtImage());
    s[4] ^= 1;
    set_samples(b->GetIZtImage(), s);
    EXPECT_FALSE(a->GetIZtImage()->IsSameImage(b->GetIZtImage()));
    Buffer other_format = make(3, 2, "Mono12", Init::Chart_1);
    // The sample values are equal here, yet a different format alone makes the images differ, and
    // so does a different height just below.
    EXPECT_FALSE(a->GetIZtImage()->IsSameImage(other_format->GetIZtImage()));
    Buffer other_size = make(3, 1, "Mono12p", Init::Chart_1);
    EXPECT_FALSE(a->GetIZtImage()->IsSameImage(other_size->GetIZtImage()));
}

// Why: a memory view a program holds must never show freed memory (run under the sanitizers).
TEST(ImageBuffer, RetainedAndReplacedBlocksOutliveTheirUse) {
    Buffer b = make(16, 4, "Mono8", Init::Chart_1);
    const auto* first = static_cast<const uint8_t*>(b->GetIZtImage()->GetImageBuffer());
    // The holder keeps the current memory block alive, whatever later happens to the buffer.
    Tarvo::IZtReleasable* hold = b->GetIZtImage()->RetainMemory();
    ASSERT_NE(hold, nullptr);
    // The new size needs a new block. The old one stays mapped because the holder still holds it.
    b->CreateBuffer(32, 4, Tarvo::EZtPixelFormatNamingConvention_t(pf("Mono8")), Init::FilledWith0);  // new block
    // Byte 17 is row 1, x 1 of the 16-wide chart, so it reads 1 + 1 = 2.
    EXPECT_EQ(first[17], 2);  // the old block is parked until Release
    const auto* second = static_cast<const uint8_t*>(b->GetIZtImage()->GetImageBuffer());
    b->CreateBuffer(32, 4, Tarvo::EZtPixelFormatNamingConvention_t(pf("Mono8")), Init::FilledWith1);
    // Nothing holds the second block, so a request of the same size writes into it in place.
    EXPECT_EQ(b->GetIZtImage()->GetImageBuffer(), second);  // same size: the block is reused
    // Dropping the buffer itself must not free a block that is still held.
    b.reset();
    EXPECT_EQ(first[17], 2);  // still held
    // Only this Release ends the last use of the first block.
    hold->Release();
}

}  // namespace
