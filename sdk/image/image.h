// image.h — the library's one image class and its image buffer. A stream buffer shows its frame through an
// Image attached to the stream's block; an ImageBuffer owns its block and the Image over it. Image processing
// reads sources through view_of() and installs results with ImageBuffer::install(), so every image the
// library hands out follows the same memory rules (pixel/block.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <vector>

#include "Tarvo/IZtImage.h"
#include "pixel/block.h"
#include "pixel/codec.h"
#include "pixel/formats.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::image {

// A snapshot of the components of one pixel (Image::GetIZtPixelComponentValue). Snapshots come from one
// process-wide ring of 4096 that is never freed, so a pointer a program kept stays valid after its image is
// gone; the 4097th snapshot reuses the oldest (its values change). Fields are atomic: a snapshot being
// reused on one thread may be read on another.
class PixelComponentValue final : public Tarvo::IZtPixelComponentValue {
public:
    size_t GetCount() override { return count_.load(std::memory_order_acquire); }
    int64_t GetValue(size_t index) override;
    Tarvo::EZtPixelComponent_t GetPixelComponent(size_t index) override;
    double GetValueF(size_t index) override;

    // The next snapshot of the ring, filled with count components and their values.
    static PixelComponentValue* take(size_t count, const uint32_t* components, const uint16_t* values);

private:
    size_t checked(size_t index, const char* where);
    std::atomic<size_t> count_{0};
    std::atomic<uint32_t> components_[4] = {};
    std::atomic<uint16_t> values_[4] = {};
};

// Owns only memory: a child made by fork() may go on using one the parent made (pelkora_sdk::ForkKept).
class Image : public Tarvo::IZtImage, public pelkora_sdk::ForkKept {
public:
    Image();
    // A view that is part of `owner` (the region view of an image): its lock is the owner's to report at a fork.
    explicit Image(pelkora_sdk::ForkKept& owner);
    ~Image() override;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Shows width × height pixels of format at offset bytes into block, lines line_pitch apart (planes
    // line_pitch × height apart). The caller has checked that they fit the block.
    void attach(pixel::BlockRef block, size_t offset, size_t width, size_t height, uint32_t format, size_t line_pitch,
                size_t plane_pitch = 0 /* 0: line_pitch × height */);
    // Forgets the memory: GetImageBuffer then throws LogicalErrorException "<what>" (a released buffer).
    void detach(const char* why = "image memory was released");
    // An empty image: 0 × 0, format Unknown, no memory, GetImageBuffer returns nullptr.
    void clear();

    pixel::BlockRef block() const;
    // The memory as the codec sees it; LogicalErrorException "<where>: ..." when there is none.
    pixel::ImageView view(const char* where) const;
    // The same, with a reference that keeps the memory while the caller works on it. A call that runs
    // without the interpreter lock uses it: a result stored into the image meanwhile gives the old memory
    // back only when this hold ends.
    struct HeldView {
        pixel::ImageView view;
        pixel::BlockRef hold;
    };
    HeldView held_view(const char* where) const;

    // The Image behind an interface pointer of this library; InvalidArgumentException "<where>: null image"
    // for nullptr and "<where>: image of another library" for a foreign object.
    static const Image& from(const Tarvo::IZtImage* image, const char* where);
    static Image& from(Tarvo::IZtImage* image, const char* where);

    // IZtImage
    size_t GetImageWidth() const override { return width_; }
    size_t GetImageHeight() const override { return height_; }
    size_t GetImageLinePitch() const override { return line_pitch_; }
    size_t GetImagePlanePitch() const override { return plane_pitch_; }
    Tarvo::EZtPixelFormatNamingConvention_t GetImagePixelFormat() const override;
    void* GetImageBuffer() override;
    size_t GetImageSize() const override;
    Tarvo::IZtImage* GetROIImage(size_t x, size_t y, size_t width, size_t height) override;
    Tarvo::IZtPixelComponentValue* GetIZtPixelComponentValue(size_t x, size_t y) override;
    void ClearComponentData(Tarvo::EZtPixelComponent_t component) override;
    void ImportComponentData(Tarvo::EZtPixelComponent_t component, const Tarvo::IZtImage* source) override;
    void ExportComponentData(Tarvo::EZtPixelComponent_t component, Tarvo::IZtImageBuffer* destination) override;
    bool IsSameImage(const Tarvo::IZtImage* other) const override;
    Tarvo::IZtReleasable* RetainMemory() override;

private:
    pixel::ImageView view_locked(const char* where) const;
    // The memory and its geometry change together (attach, detach, clear).
    mutable pelkora_sdk::ForkFresh<std::mutex> m_;
    pixel::BlockRef block_;
    size_t offset_ = 0, width_ = 0, height_ = 0, line_pitch_ = 0, plane_pitch_ = 0;
    uint32_t format_ = pixel::kUnknownFormat;
    const char* detached_ = nullptr;  // why there is no memory, when it was taken away
    std::unique_ptr<Image> roi_;      // the one region view, re-pointed by each GetROIImage
};

// Owns pixel memory and the image over it. A block it replaces is given back at once unless something else
// holds it (a memory view a program was handed, a region image, a call at work on it), which then frees it
// with its last hold; so a loop storing results into one buffer does not grow.
class ImageBuffer final : public Tarvo::IZtImageBufferReleasable {
public:
    ImageBuffer() = default;

    // The ImageBuffer behind an interface pointer; InvalidArgumentException as Image::from.
    static ImageBuffer& from(Tarvo::IZtImageBuffer* buffer, const char* where);

    // Makes this buffer show a finished result: block (from pixel::Block::create with one spare line)
    // holding width × height pixels of format, lines line_pitch apart. The old block is let go.
    void install(pixel::BlockRef block, size_t width, size_t height, uint32_t format, size_t line_pitch);
    // A block for a result of that geometry: the current one when it is not shared with any source and
    // has the right size (reuse keeps a loop over one buffer from growing), else a new one.
    pixel::BlockRef block_for(size_t bytes, size_t spare, const char* where,
                              std::initializer_list<const Tarvo::IZtImage*> sources = {});
    Image& image() { return image_; }

    // IZtImageBuffer
    void CreateBuffer(size_t width, size_t height, Tarvo::EZtPixelFormatNamingConvention_t format,
                      Tarvo::EZtMemoryInitialization_t init) override;
    Tarvo::IZtImage* GetIZtImage() override { return &image_; }
    void CopyImage(const Tarvo::IZtImage* source) override;
    void StoreComputedImage(Tarvo::EZtOperationType_t operation, Tarvo::EZtPixelFormatNamingConvention_t format,
                            const Tarvo::IZtImage* first, const Tarvo::IZtImage* second) override;
    // IZtReleasable
    void Release() override;

private:
    ~ImageBuffer() override = default;
    Image image_;
};

// Checks width, height and format for a new image (1 to 65535 pixels, multiples of the increments, at most
// 1 GiB, a format the table knows other than Unknown) and returns the format with its pitches; refusals
// are InvalidArgumentException "<where>: ..." [ErrInvalidParameter] naming the value received.
struct Geometry {
    const pixel::Format* format;
    size_t line_pitch;   // of one plane
    size_t plane_pitch;  // line_pitch × height
    size_t bytes;        // all planes
};
Geometry check_geometry(size_t width, size_t height, uint32_t format, const char* where);

}  // namespace pelkora_sdk::image
