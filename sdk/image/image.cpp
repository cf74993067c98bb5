// image.cpp — images over pixel blocks, and image buffers that own them: geometry, regions, fills, copies,
// comparison and the memory holds behind the module's memory views.
#include "image/image.h"

#include <cstring>
#include <string>

#include "common/errors.h"
#include "common/faults.h"
#include "common/operation.h"
#include "image/lines.h"

namespace pelkora_sdk::image {

using pelkora_sdk::GenTLCode;

namespace {

// The image functions that tests may arm faults on.
[[maybe_unused]] const bool kOperationsAdded = pelkora_sdk::register_fault_operations(
    {"CreateIZtImageBuffer", "GetIZtPixelFormatInfo", "GetIZtPixelComponentInfo"});

}  // namespace

// A standalone image keeps itself as the owner of m_; an image built for a region is given its
// parent instead.
Image::Image() : m_(*this) {}
Image::Image(pelkora_sdk::ForkKept& owner) : m_(owner) {}
Image::~Image() = default;

void Image::attach(pixel::BlockRef block, size_t offset, size_t width, size_t height, uint32_t format,
                   size_t line_pitch, size_t plane_pitch) {
    std::lock_guard g(m_);
    block_.swap(block);  // the old block is let go after the lock, by `block`
    offset_ = offset;
    width_ = width;
    height_ = height;
    format_ = format;
    line_pitch_ = line_pitch;
    // A plane pitch of 0 means planes packed end to end: pitch 640 and height 480 give 307200.
    plane_pitch_ = plane_pitch ? plane_pitch : line_pitch * height;
    // A new attachment clears any earlier detach reason.
    detached_ = nullptr;
}

void Image::detach(const char* why) {
    // old is declared before the lock guard, so the block is let go after the lock is released.
    pixel::BlockRef old;
    std::lock_guard g(m_);
    old.swap(block_);
    // This reason is the message of every later access that needs memory.
    detached_ = why;
}

void Image::clear() {
    pixel::BlockRef old;
    std::lock_guard g(m_);
    old.swap(block_);
    // A cleared image reads as 0 × 0 with no memory and no reason, which is not an error.
    offset_ = width_ = height_ = line_pitch_ = plane_pitch_ = 0;
    format_ = pixel::kUnknownFormat;
    detached_ = nullptr;
}

pixel::BlockRef Image::block() const {
    std::lock_guard g(m_);
    // The returned reference keeps the block alive after the lock is dropped.
    return block_;
}

pixel::ImageView Image::view(const char* where) const {
    std::lock_guard g(m_);
    return view_locked(where);
}

Image::HeldView Image::held_view(const char* where) const {
    std::lock_guard g(m_);
    // The view and its block are taken under one lock, so the view's memory stays valid even if
    // the image is attached anew meanwhile.
    return {view_locked(where), block_};
}

pixel::ImageView Image::view_locked(const char* where) const {
    if (!block_) pelkora_sdk::fail(where, detached_ ? detached_ : "image has no memory", GenTLCode::InvalidHandle);
    return {block_.data() + offset_, width_, height_, line_pitch_, plane_pitch_, pixel::find_format(format_)};
}

const Image& Image::from(const Tarvo::IZtImage* image, const char* where) {
    if (!image) pelkora_sdk::fail(where, "null image", GenTLCode::InvalidParameter);
    // Only images made by this library can be used; other implementations are refused.
    const auto* own = dynamic_cast<const Image*>(image);
    if (!own) pelkora_sdk::fail(where, "image of another library", GenTLCode::InvalidParameter);
    return *own;
}

Image& Image::from(Tarvo::IZtImage* image, const char* where) {
    return const_cast<Image&>(from(static_cast<const Tarvo::IZtImage*>(image), where));
}

Tarvo::EZtPixelFormatNamingConvention_t Image::GetImagePixelFormat() const {
    return static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(format_);
}

void* Image::GetImageBuffer() {
    std::lock_guard g(m_);
    // Never attached or cleared gives null; detached is an error that carries its reason.
    if (!block_) {
        if (detached_) pelkora_sdk::fail(PELKORA_OP(IZtImage, GetImageBuffer), detached_, GenTLCode::InvalidHandle);
        return nullptr;
    }
    return block_.data() + offset_;
}

size_t Image::GetImageSize() const {
    std::lock_guard g(m_);
    // Counts from the offset to the block's end, so a region reports the remaining bytes of its
    // parent's block.
    return block_ ? block_.size() - offset_ : 0;
}

Tarvo::IZtImage* Image::GetROIImage(size_t x, size_t y, size_t width, size_t height) {
    const char* where = PELKORA_OP(IZtImage, GetROIImage);
    const HeldView held = held_view(where);
    const pixel::ImageView& v = held.view;
    const pixel::Format& f = *v.format;
    // In planar RGB, a column's byte offset within each plane uses component bits; other layouts
    // use pixel bits.
    const size_t plane_bits = f.layout == pixel::Layout::RgbPlanar ? f.component_bits : f.pixel_bits;
    const std::string region = "region " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) +
                               " x " + std::to_string(height);
    // Subtractions instead of sums, so that huge values from outside cannot wrap around.
    if (width < 1 || height < 1 || width > v.width || height > v.height || x > v.width - width || y > v.height - height)
        pelkora_sdk::fail(
            where,
            region + " lies outside the " + std::to_string(v.width) + " x " + std::to_string(v.height) + " image",
            GenTLCode::InvalidIndex);
    // On a 12-bit packed format, x = 1 starts at bit 12 and is refused, while x = 2 starts at byte
    // 3; 4:2:0 planar and compressed formats give no regions at all.
    if (x % f.increment_x || y % f.increment_y || width % f.increment_x || height % f.increment_y ||
        (x * plane_bits) % 8 || f.layout == pixel::Layout::Yuv420Planar || f.compressed)
        pelkora_sdk::fail(where, region + " does not start on whole pixels of " + std::string(f.name),
                          GenTLCode::InvalidIndex);
    // One region image per image is reused: each call attaches it anew, so a pointer returned
    // earlier shows the latest region.
    if (!roi_) roi_ = std::make_unique<Image>(static_cast<pelkora_sdk::ForkKept&>(*this));
    // This image's own offset within the held block, plus y lines and x columns; the parent's
    // pitches are kept.
    roi_->attach(held.hold, static_cast<size_t>(v.data - held.hold.data()) + y * v.line_pitch + x * plane_bits / 8,
                 width, height, f.value, v.line_pitch, v.plane_pitch);
    return roi_.get();
}

bool Image::IsSameImage(const Tarvo::IZtImage* other) const {
    const char* where = PELKORA_OP(IZtImage, IsSameImage);
    const Image& o = from(other, where);
    if (o.width_ != width_ || o.height_ != height_ || o.format_ != format_) return false;
    // Equal geometry with no pixels counts as the same.
    if (width_ == 0 || height_ == 0) return true;
    const pixel::ImageView a = view(where), b = o.view(where);
    // With a codec, the unpacked samples are compared, so only bits that unpack keeps decide the
    // result.
    if (const pixel::Codec* codec = pixel::Codec::find(format_)) {
        LineBuffer la(*codec, width_), lb(*codec, width_);
        for (size_t y = 0; y < height_; ++y) {
            codec->unpack_line(a, y, la.data());
            codec->unpack_line(b, y, lb.data());
            if (std::memcmp(la.data(), lb.data(), la.bytes()) != 0) return false;
        }
        return true;
    }
    // Without a codec, the stored bytes of each line of each plane are compared, using each
    // image's own pitches.
    return for_each_plane_line(a, [&](size_t plane, size_t y, size_t bytes) {
        return std::memcmp(a.data + plane * a.plane_pitch + y * a.line_pitch,
                           b.data + plane * b.plane_pitch + y * b.line_pitch, bytes) == 0;
    });
}

Tarvo::IZtReleasable* Image::RetainMemory() {
    std::lock_guard g(m_);
    // With no memory there is nothing to hold; otherwise the block gains a reference that the
    // caller gives back through the returned object.
    if (!block_) return nullptr;
    block_.get()->retain();
    return block_.get();
}

// --- image buffers --------------------------------------------------------------------------------------

ImageBuffer& ImageBuffer::from(Tarvo::IZtImageBuffer* buffer, const char* where) {
    if (!buffer) pelkora_sdk::fail(where, "null image buffer", GenTLCode::InvalidParameter);
    auto* own = dynamic_cast<ImageBuffer*>(buffer);
    if (!own) pelkora_sdk::fail(where, "image buffer of another library", GenTLCode::InvalidParameter);
    return *own;
}

void ImageBuffer::install(pixel::BlockRef block, size_t width, size_t height, uint32_t format, size_t line_pitch) {
    // Offset 0 and plane pitch 0, so attach derives the plane pitch from line pitch × height.
    image_.attach(std::move(block), 0, width, height, format, line_pitch);
}

pixel::BlockRef ImageBuffer::block_for(size_t bytes, size_t spare, const char* where,
                                       std::initializer_list<const Tarvo::IZtImage*> sources) {
    const pixel::BlockRef current = image_.block();
    // The current block is reused only when it has the exact size and at least the requested
    // spare.
    bool reusable = current && current.size() == bytes && current.get()->spare() >= spare;
    for (const Tarvo::IZtImage* s : sources)
        if (const auto* img = dynamic_cast<const Image*>(s); img && img->block().get() == current.get())
            reusable = false;
    if (reusable) return current;
    return pixel::BlockRef::make(bytes, spare, where);
}

Geometry check_geometry(size_t width, size_t height, uint32_t format, const char* where) {
    const pixel::Format* f = pixel::find_format(format);
    if (!f || format == pixel::kUnknownFormat)
        pelkora_sdk::fail(where, "pixel format " + pelkora_sdk::hex(format) + " cannot hold an image",
                          GenTLCode::InvalidParameter);
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 1 || width > pixel::kMaxImageSide || height < 1 || height > pixel::kMaxImageSide)
        pelkora_sdk::fail(where, size + " out of range [1, 65535]", GenTLCode::InvalidParameter);
    if (width % f->increment_x || height % f->increment_y)
        pelkora_sdk::fail(where,
                          size + " is not a multiple of " + std::to_string(f->increment_x) + " x " +
                              std::to_string(f->increment_y) + " for " + std::string(f->name),
                          GenTLCode::InvalidParameter);
    const size_t pitch = pixel::line_pitch(*f, width);
    // The chroma planes of 4:2:0 are a quarter of the luma plane each.
    const size_t bytes = f->layout == pixel::Layout::Yuv420Planar ? pitch * height * 3 / 2 : pitch * height * f->planes;
    // Example: pitch 640 and 480 lines of a 3-plane format need 921600 bytes; the total is capped
    // at kMaxImageBytes.
    if (bytes > pixel::kMaxImageBytes)
        pelkora_sdk::fail(
            where, size + " " + std::string(f->name) + " needs " + std::to_string(bytes) + " bytes, more than 1 GiB",
            GenTLCode::InvalidParameter);
    // The plane pitch is one plane of pitch × height.
    return {f, pitch, pitch * height, bytes};
}

void ImageBuffer::CreateBuffer(size_t width, size_t height, Tarvo::EZtPixelFormatNamingConvention_t format,
                               Tarvo::EZtMemoryInitialization_t init) {
    const char* where = PELKORA_OP(IZtImageBuffer, CreateBuffer);
    const auto how = static_cast<int32_t>(init);
    // Format and size are checked before the initialization mode, so a bad geometry is what gets
    // reported.
    const Geometry g = check_geometry(width, height, static_cast<uint32_t>(format), where);
    pelkora_sdk::check_range(where, how, 0, static_cast<int32_t>(Tarvo::EZtMemoryInitialization_t::Count) - 1);
    pixel::BlockRef block = block_for(g.bytes, g.line_pitch, where);
    const pixel::ImageView v{block.data(), width, height, g.line_pitch, g.plane_pitch, g.format};
    // The block is filled before it is installed, so the image never shows unfilled memory.
    fill(v, g.bytes, static_cast<Tarvo::EZtMemoryInitialization_t>(how));
    install(std::move(block), width, height, g.format->value, g.line_pitch);
}

void ImageBuffer::CopyImage(const Tarvo::IZtImage* source) {
    const char* where = PELKORA_OP(IZtImageBuffer, CopyImage);
    const Image& src = Image::from(source, where);
    // An empty source clears this buffer, which check_geometry would otherwise refuse.
    if (src.GetImageWidth() == 0 || src.GetImageHeight() == 0) {  // an empty buffer's image copies as empty
        image_.clear();
        return;
    }
    const pixel::ImageView from = src.view(where);
    const Geometry g = check_geometry(from.width, from.height, from.format->value, where);
    // The source is named, so copying from this buffer's own image or a region of it gets a new
    // block.
    pixel::BlockRef block = block_for(g.bytes, g.line_pitch, where, {source});
    const pixel::ImageView to{block.data(), from.width, from.height, g.line_pitch, g.plane_pitch, g.format};
    copy_pixels(from, to);
    install(std::move(block), from.width, from.height, g.format->value, g.line_pitch);
}

// The buffer and its image are destroyed; the pointer must not be used afterwards.
void ImageBuffer::Release() { delete this; }

}  // namespace pelkora_sdk::image

// --- library functions ----------------------------------------------------------------------------------

namespace Tarvo {

IZtImageBufferReleasable* CreateIZtImageBuffer(void* reserved) {
    // Only null is accepted for the reserved argument.
    if (reserved)
        pelkora_sdk::fail("CreateIZtImageBuffer", "reserved argument must be null",
                          pelkora_sdk::GenTLCode::InvalidParameter);
    return new pelkora_sdk::image::ImageBuffer();
}

}  // namespace Tarvo
