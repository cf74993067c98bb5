// image.cpp — images over pixel blocks, and image buffers that own them.
#include "tl/image.h"

#include <cstring>
#include <string>

#include "GCBase/exceptions.h"

namespace pelkora::tl {
namespace {

// Joins `where` and `what` as "where: what" and throws E with this file and line; it never
// returns.
template <class E>
[[noreturn]] void fail(const char* where, const std::string& what) {
    const std::string text = std::string(where) + ": " + what;
    throw E(text.c_str(), __FILE__, __LINE__);
}

}  // namespace

Image::Image() = default;
Image::~Image() = default;

// Rebinds the image to a block region; clearing `detached_` lets `view` and `GetImageBuffer` work
// again.
void Image::attach(pixel::BlockRef block, size_t offset, size_t width, size_t height, uint32_t format,
                   size_t line_pitch) {
    block_ = std::move(block);
    offset_ = offset;
    width_ = width;
    height_ = height;
    format_ = format;
    line_pitch_ = line_pitch;
    detached_ = nullptr;
}

// Drops the memory but keeps the reason, so later `view` or `GetImageBuffer` calls throw with it
// instead of returning null or the generic message.
void Image::detach(const char* why) {
    block_.reset();
    detached_ = why;
}

void Image::clear() {
    block_.reset();
    // Leaves an empty image with no reason set, so `view` throws "image has no memory" and
    // `GetImageBuffer` returns null.
    offset_ = width_ = height_ = line_pitch_ = 0;
    format_ = pixel::kUnknownFormat;
    detached_ = nullptr;
}

pixel::ImageView Image::view(const char* where) const {
    if (!block_) fail<GenICam::LogicalErrorException>(where, detached_ ? detached_ : "image has no memory");
    // The view starts `offset_` bytes into the block and spans `line_pitch_` * `height_` bytes;
    // for example, a pitch of 640 over 480 lines gives 307200 bytes.
    return {block_.data() + offset_, width_, height_, line_pitch_, line_pitch_ * height_, pixel::find_format(format_)};
}

const Image& Image::from(const Tarvo::IZtImage* image, const char* where) {
    if (!image) fail<GenICam::InvalidArgumentException>(where, "null image");
    // Any other `IZtImage` implementation fails the cast and is rejected with
    // `InvalidArgumentException`.
    const auto* own = dynamic_cast<const Image*>(image);
    if (!own) fail<GenICam::InvalidArgumentException>(where, "image of another library");
    return *own;
}

Image& Image::from(Tarvo::IZtImage* image, const char* where) {
    // Reuses the const overload's checks, then drops const again; the caller passed a non-const
    // image, so the result is writable.
    return const_cast<Image&>(from(static_cast<const Tarvo::IZtImage*>(image), where));
}

Tarvo::EZtPixelFormatNamingConvention_t Image::GetImagePixelFormat() const {
    // The stored format code is returned unchanged, cast to the naming-convention enum.
    return static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(format_);
}

void* Image::GetImageBuffer() {
    // An empty image gives null, while a detached one throws with its recorded reason.
    if (!block_) {
        if (detached_) fail<GenICam::LogicalErrorException>("IZtImage::GetImageBuffer", detached_);
        return nullptr;
    }
    return block_.data() + offset_;
}

// The size counts from the offset to the end of the block, so it can exceed the view's pitch times
// height.
size_t Image::GetImageSize() const { return block_ ? block_.size() - offset_ : 0; }

Tarvo::IZtImage* Image::GetROIImage(size_t, size_t, size_t, size_t) {
    fail<GenICam::RuntimeException>("IZtImage::GetROIImage", "not implemented yet");
}
Tarvo::IZtPixelComponentValue* Image::GetIZtPixelComponentValue(size_t, size_t) {
    fail<GenICam::RuntimeException>("IZtImage::GetIZtPixelComponentValue", "not implemented yet");
}
void Image::ClearComponentData(Tarvo::EZtPixelComponent_t) {
    fail<GenICam::RuntimeException>("IZtImage::ClearComponentData", "not implemented yet");
}
void Image::ImportComponentData(Tarvo::EZtPixelComponent_t, const Tarvo::IZtImage*) {
    fail<GenICam::RuntimeException>("IZtImage::ImportComponentData", "not implemented yet");
}
void Image::ExportComponentData(Tarvo::EZtPixelComponent_t, Tarvo::IZtImageBuffer*) {
    fail<GenICam::RuntimeException>("IZtImage::ExportComponentData", "not implemented yet");
}
bool Image::IsSameImage(const Tarvo::IZtImage*) const {
    fail<GenICam::RuntimeException>("IZtImage::IsSameImage", "not implemented yet");
}

Tarvo::IZtReleasable* Image::RetainMemory() {
    if (!block_) return nullptr;
    // Adds a reference and hands the block out as a releasable; an image without memory gives
    // null.
    block_.get()->retain();
    return block_.get();
}

ImageBuffer& ImageBuffer::from(Tarvo::IZtImageBuffer* buffer, const char* where) {
    if (!buffer) fail<GenICam::InvalidArgumentException>(where, "null image buffer");
    auto* own = dynamic_cast<ImageBuffer*>(buffer);
    if (!own) fail<GenICam::InvalidArgumentException>(where, "image buffer of another library");
    return *own;
}

void ImageBuffer::install(pixel::BlockRef block, size_t width, size_t height, uint32_t format, size_t line_pitch) {
    // A replaced, different block is kept in `parked_` rather than released; installing the same
    // block again parks nothing.
    if (image_.block() && image_.block().get() != block.get()) parked_.push_back(image_.block());
    image_.attach(std::move(block), 0, width, height, format, line_pitch);
}

pixel::BlockRef ImageBuffer::block_for(size_t bytes, size_t spare, const char* where) {
    return pixel::BlockRef::make(bytes, spare, where);
}

// Rejects unknown formats and sides outside 1..`kMaxImageSide`, then derives the pitch and the
// byte count as pitch * height * planes.
Geometry check_geometry(size_t width, size_t height, uint32_t format, const char* where) {
    const pixel::Format* f = pixel::find_format(format);
    if (!f || format == pixel::kUnknownFormat)
        fail<GenICam::InvalidArgumentException>(where, "unsupported pixel format " + std::to_string(format));
    if (width < 1 || width > pixel::kMaxImageSide || height < 1 || height > pixel::kMaxImageSide)
        fail<GenICam::InvalidArgumentException>(where, std::to_string(width) + " x " + std::to_string(height) +
                                                           " out of range [1, 65535]");
    const size_t pitch = pixel::line_pitch(*f, width);
    const size_t bytes = pitch * height * f->planes;
    return {f, pitch, bytes};
}

void ImageBuffer::CreateBuffer(size_t width, size_t height, Tarvo::EZtPixelFormatNamingConvention_t format,
                               Tarvo::EZtMemoryInitialization_t) {
    const char* where = "IZtImageBuffer::CreateBuffer";
    const Geometry g = check_geometry(width, height, static_cast<uint32_t>(format), where);
    // The line pitch is passed as the block's spare size.
    pixel::BlockRef block = pixel::BlockRef::make(g.bytes, g.line_pitch, where);
    // The whole block is zeroed whatever the memory-initialization argument says, since that
    // argument is unnamed and unused.
    std::memset(block.data(), 0, g.bytes);
    install(std::move(block), width, height, static_cast<uint32_t>(format), g.line_pitch);
}

void ImageBuffer::CopyImage(const Tarvo::IZtImage*) {
    fail<GenICam::RuntimeException>("IZtImageBuffer::CopyImage", "not implemented yet");
}

void ImageBuffer::StoreComputedImage(Tarvo::EZtOperationType_t, Tarvo::EZtPixelFormatNamingConvention_t,
                                     const Tarvo::IZtImage*, const Tarvo::IZtImage*) {
    fail<GenICam::RuntimeException>("IZtImageBuffer::StoreComputedImage", "not implemented yet");
}

// The object deletes itself, so it must have been created with new and must not be used after this
// call.
void ImageBuffer::Release() { delete this; }

}  // namespace pelkora::tl

namespace pelkora::tl {

// Stores `count` component/value pairs; the getters then accept indices 0 to `count`-1.
void PixelComponentValue::set(size_t count, const uint32_t* components, const uint16_t* values) {
    count_ = count;
    for (size_t i = 0; i < count; ++i) components_[i] = components[i], values_[i] = values[i];
}

// An index at or past `count` throws with the valid range; for example, index 3 with `count` 3
// reports "3 out of range [0, 3)".
int64_t PixelComponentValue::GetValue(size_t index) {
    if (index >= count_)
        fail<GenICam::OutOfRangeException>("IZtPixelComponentValue::GetValue",
                                           std::to_string(index) + " out of range [0, " + std::to_string(count_) + ")");
    return values_[index];
}

Tarvo::EZtPixelComponent_t PixelComponentValue::GetPixelComponent(size_t index) {
    if (index >= count_)
        fail<GenICam::OutOfRangeException>("IZtPixelComponentValue::GetPixelComponent",
                                           std::to_string(index) + " out of range [0, " + std::to_string(count_) + ")");
    return static_cast<Tarvo::EZtPixelComponent_t>(components_[index]);
}

double PixelComponentValue::GetValueF(size_t index) {
    if (index >= count_)
        fail<GenICam::OutOfRangeException>("IZtPixelComponentValue::GetValueF",
                                           std::to_string(index) + " out of range [0, " + std::to_string(count_) + ")");
    // Returns the same stored integer value as `GetValue`, as a double.
    return values_[index];
}

}  // namespace pelkora::tl
