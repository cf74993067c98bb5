// lines.h — line-at-a-time helpers that the image operations share: a scratch line of samples, byte
// copies of formats the codec does not read, the memory fills of CreateBuffer, and writing a line into an
// image whose last byte it shares with pixels outside (a region view of a packed format).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tarvo/TLTypes.h"
#include "pixel/codec.h"

namespace pelkora_sdk::image {

// Samples of one line (width × channels).
class LineBuffer {
public:
    LineBuffer(const pixel::Codec& codec, size_t width) : s_(width * codec.channels()) {}
    uint16_t* data() { return s_.data(); }
    const uint16_t* data() const { return s_.data(); }
    size_t size() const { return s_.size(); }
    size_t bytes() const { return s_.size() * sizeof(uint16_t); }

private:
    std::vector<uint16_t> s_;
};

// Calls fn(plane, y, bytes) for each line of pixel bytes of a format read as bytes (no codec), stopping at
// the first false; a 4:2:0 planar image is one run of bytes. Returns false when fn did.
template <class Fn>
bool for_each_plane_line(const pixel::ImageView& v, Fn&& fn) {
    const pixel::Format& f = *v.format;
    if (f.layout == pixel::Layout::Yuv420Planar) return fn(size_t(0), size_t(0), v.line_pitch * v.height * 3 / 2);
    const size_t bytes = pixel::line_pitch(f, v.width);
    for (size_t p = 0; p < f.planes; ++p)
        for (size_t y = 0; y < v.height; ++y)
            if (!fn(p, y, bytes)) return false;
    return true;
}

// Copies the pixels of one view into another of the same width, height and format; padding bits of the
// destination end up 0.
void copy_pixels(const pixel::ImageView& from, const pixel::ImageView& to);

// Fills `bytes` bytes of a new image as init says (the values are checked by the caller).
void fill(const pixel::ImageView& v, size_t bytes, Tarvo::EZtMemoryInitialization_t init);

// Packs samples as line y of v, keeping the bits of the line's last byte that lie beyond its last pixel.
void write_line_keep_tail(const pixel::Codec& codec, const pixel::ImageView& v, size_t y, const uint16_t* samples);

}  // namespace pelkora_sdk::image
