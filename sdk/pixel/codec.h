// codec.h — reading and writing pixel memory as uint16 samples, a line at a time. The line functions are
// picked once per format when the table is built, so a loop over an image never switches on the format per
// pixel; image processing and the transport layer's images share this one codec.
//
// Unpacked line layout: width × channels samples, pixel after pixel, in a canonical channel order that does
// not depend on the memory order: mono and Bayer 1 channel; RGB, BGR, planar: R, G, B; RGBa, BGRa: R, G, B,
// alpha; YUV and YCbCr: Y, Cb (U), Cr (V), with a shared chroma pair repeated for each pixel that shares it.
// Samples hold depth bits: a word with bits above the depth (a container's stray high bits) unpacks as the
// maximum, so no sample reads darker than what was written. Pack writes the low depth bits of each sample
// (callers clamp first), a shared chroma pair from the rounded mean of the pixels sharing it, and zero padding
// bits and bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pixel/formats.h"

namespace pelkora_sdk::pixel {

// Where an image's memory is: the first byte of its first line (ROIs point inside a larger block).
struct ImageView {
    uint8_t* data = nullptr;
    size_t width = 0, height = 0;
    size_t line_pitch = 0;   // bytes from one line to the next (per plane)
    size_t plane_pitch = 0;  // bytes from one plane to the next (planar formats; else line_pitch × height)
    const Format* format = nullptr;
};

class Codec {
public:
    // Line functions: planes[p] is the line's first byte in plane p (one plane unless planar).
    using UnpackFn = void (*)(const Codec&, const uint8_t* const* planes, uint16_t* out, size_t width);
    using PackFn = void (*)(const Codec&, const uint16_t* in, uint8_t* const* planes, size_t width);

    // The codec of a format, or nullptr when it cannot be read or written sample by sample.
    static const Codec* find(uint32_t pixel_format);
    // As find, else InvalidArgumentException "<where>: pixel format <name> not supported" (the value in hex
    // when it names no format), where is "<Interface>::<Operation>".
    static const Codec& require(uint32_t pixel_format, std::string_view where);

    const Format& format() const { return *format_; }
    unsigned channels() const { return channels_; }                             // samples per pixel in an unpacked line
    unsigned depth() const { return format_->depth; }                           // valid bits of each sample
    uint16_t max() const { return max_; }                                       // 2^depth − 1
    bool has_alpha() const { return alpha_; }                                   // the last channel is alpha
    uint32_t component(unsigned channel) const { return component_[channel]; }  // EZtPixelComponent (alpha: 0)
    unsigned group() const { return group_; }  // width must be a multiple of this (4:2:2 → 2)
    unsigned memory_channel(unsigned slot) const { return order_[slot]; }  // canonical channel at memory slot

    // Line y of the view as samples (width × channels values into out).
    void unpack_line(const ImageView& view, size_t y, uint16_t* out) const;
    // Writes width × channels samples as line y of the view, padding bits and bytes included.
    void pack_line(const uint16_t* in, const ImageView& view, size_t y) const;
    // The whole view, line after line (height × width × channels values); pack refuses any other count.
    std::vector<uint16_t> unpack(const ImageView& view) const;
    void pack(const std::vector<uint16_t>& samples, const ImageView& view) const;

    explicit Codec(const Format& format);  // the table in codec.cpp makes one per supported format

private:
    friend struct LineFunctions;
    const Format* format_;
    unsigned channels_ = 1;
    uint16_t max_ = 0;
    bool alpha_ = false;
    unsigned group_ = 1;
    uint32_t component_[4] = {};
    unsigned sample_bytes_ = 1;        // container formats: 1 or 2
    unsigned pixel_pad_bits_ = 0;      // LSB streams: pad bits after each pixel (RGB10p32)
    uint8_t order_[4] = {0, 1, 2, 3};  // memory slot i holds canonical channel order_[i]
    uint8_t pattern_[8] = {};          // subsampled groups: per byte, pixel * 4 + channel, or 0xF0 + chroma channel
    unsigned pattern_bytes_ = 0;       // bytes of one subsampled group
    UnpackFn unpack_ = nullptr;
    PackFn pack_ = nullptr;
};

}  // namespace pelkora_sdk::pixel
