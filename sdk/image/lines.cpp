// lines.cpp — the line helpers of lines.h.
#include "image/lines.h"

#include <cstring>

namespace pelkora_sdk::image {
namespace {

// Bits of one line of one plane; a line whose bits are not a whole number of bytes shares its last byte.
size_t plane_line_bits(const pixel::Format& f, size_t width) {
    return width * (f.layout == pixel::Layout::RgbPlanar ? f.component_bits : f.pixel_bits);
}

// The line generators of Chart_1: the camera's rules with frame number 0. Chosen once per image.
void chart_mono(const pixel::Codec& k, size_t y, uint16_t* s, size_t width) {
    for (size_t x = 0; x < width; ++x) s[x] = static_cast<uint16_t>((x + y) & k.max());
}
void chart_colour(const pixel::Codec& k, size_t y, uint16_t* s, size_t width) {
    const unsigned c = k.channels();
    const uint16_t g = static_cast<uint16_t>(y & k.max());
    for (size_t x = 0; x < width; ++x, s += c) {
        s[0] = static_cast<uint16_t>(x & k.max()), s[1] = g, s[2] = 0;
        if (c == 4) s[3] = k.max();
    }
}
void chart_luma(const pixel::Codec& k, size_t y, uint16_t* s, size_t width) {
    const uint16_t mid = static_cast<uint16_t>(1u << (k.depth() - 1));
    for (size_t x = 0; x < width; ++x, s += 3) s[0] = static_cast<uint16_t>((x + y) & k.max()), s[1] = s[2] = mid;
}

}  // namespace

void copy_pixels(const pixel::ImageView& from, const pixel::ImageView& to) {
    const pixel::Codec* codec = pixel::Codec::find(from.format->value);
    if (codec && plane_line_bits(*from.format, from.width) % 8) {
        // The source's last byte may hold bits of pixels beyond its width (a region view): go by samples.
        LineBuffer line(*codec, from.width);
        for (size_t y = 0; y < from.height; ++y) {
            codec->unpack_line(from, y, line.data());
            codec->pack_line(line.data(), to, y);
        }
        return;
    }
    for_each_plane_line(from, [&](size_t p, size_t y, size_t bytes) {
        std::memcpy(to.data + p * to.plane_pitch + y * to.line_pitch,
                    from.data + p * from.plane_pitch + y * from.line_pitch, bytes);
        return true;
    });
}

void fill(const pixel::ImageView& v, size_t bytes, Tarvo::EZtMemoryInitialization_t init) {
    using M = Tarvo::EZtMemoryInitialization_t;
    const pixel::Codec* codec = pixel::Codec::find(v.format->value);
    if (init == M::DoNothing || init == M::FilledWith0 || !codec) {
        // Uninitialised memory shows as 0xCD; formats the codec cannot write get all-ones or zeros.
        const int byte = init == M::DoNothing ? 0xCD : init == M::FilledWith1 ? 0xFF : 0;
        std::memset(v.data, byte, bytes);
        return;
    }
    LineBuffer line(*codec, v.width);
    if (init == M::FilledWith1) {
        std::fill(line.data(), line.data() + line.size(), codec->max());
        for (size_t y = 0; y < v.height; ++y) codec->pack_line(line.data(), v, y);
        return;
    }
    const pixel::Layout layout = v.format->layout;
    auto chart = codec->channels() == 1 ? chart_mono
                 : layout == pixel::Layout::Yuv444 || layout == pixel::Layout::Yuv422 || layout == pixel::Layout::Yuv411
                     ? chart_luma
                     : chart_colour;
    for (size_t y = 0; y < v.height; ++y) {
        chart(*codec, y, line.data(), v.width);
        codec->pack_line(line.data(), v, y);
    }
}

void write_line_keep_tail(const pixel::Codec& codec, const pixel::ImageView& v, size_t y, const uint16_t* samples) {
    const size_t bits = plane_line_bits(*v.format, v.width);
    const unsigned tail = static_cast<unsigned>(bits % 8);
    if (!tail) {
        codec.pack_line(samples, v, y);
        return;
    }
    // Packed formats have one plane; the shared byte is the one holding the line's last bits.
    uint8_t* shared = v.data + y * v.line_pitch + bits / 8;
    const uint8_t before = *shared;
    codec.pack_line(samples, v, y);
    const uint8_t ours = static_cast<uint8_t>((1u << tail) - 1);
    *shared = static_cast<uint8_t>((*shared & ours) | (before & ~ours));
}

}  // namespace pelkora_sdk::image
