// converter.cpp — result blocks and the source checks both converters make.
#include "ip/conversion/converter.h"

#include "common/errors.h"
#include "common/operation.h"
#include "image/image.h"

namespace pelkora_sdk::ip {

std::string FormatName(uint32_t format) {
    const auto* f = pixel::find_format(format);
    return f ? std::string(f->name) : hex(format);
}

void FailUnsupported(const char* where, uint32_t format) {
    Fail<GenICam::InvalidArgumentException>(where, "pixel format " + FormatName(format) + " not supported");
}

const image::Image& SourceImage(const Tarvo::IZtImage* source, Tarvo::IZtImageBuffer* destination, const char* where) {
    fault_point(PELKORA_OP(IZtConverter, Convert));
    CheckNotNull(where, source, "source image");
    CheckNotNull(where, destination, "destination buffer");
    return image::Image::from(source, where);
}

ResultBlock::ResultBlock(Tarvo::IZtImageBuffer* destination, uint32_t format, size_t width, size_t height,
                         size_t alignment, const char* where)
    : width_(width), height_(height) {
    buffer_ = &image::ImageBuffer::from(destination, where);
    format_ = pixel::find_format(format);
    if (!format_) FailUnsupported(where, format);
    // Sizes are at most 65535 pixels a side, so these products cannot overflow before the 1 GiB check.
    const size_t packed = pixel::line_pitch(*format_, width);
    line_pitch_ = (packed + alignment - 1) / alignment * alignment;
    bytes_ = line_pitch_ * height * format_->planes;
    if (bytes_ > pixel::kMaxImageBytes)
        Fail<GenICam::InvalidArgumentException>(where, "result of " + std::to_string(bytes_) + " bytes exceeds 1 GiB");
    where_ = where;
}

void ResultBlock::Allocate() {
    // Always a new block: the source may lie in the destination's own block, and a memory view of the old
    // block must keep showing what it showed; the buffer parks the old block until its Release.
    block_ = pixel::BlockRef::make(bytes_, line_pitch_, where_.c_str());
}

void ResultBlock::Install() { buffer_->install(std::move(block_), width_, height_, format_->value, line_pitch_); }

}  // namespace pelkora_sdk::ip
