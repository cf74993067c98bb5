// formats.h — the pixel-format and pixel-component tables every part of the stand-in reads: what a format
// value means (bits, components, memory layout, mosaic, packing) and what a component value names. Built once
// from the generated PFNC list and the layout rules of the SDK's own formats, so the enumerations of the
// module and these tables cannot disagree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelkora_sdk::pixel {

// How the samples of a format lie in memory; the codec picks its line functions from this.
enum class Layout : uint8_t {
    None,          // no pixel data the codec can read (Unknown, compressed, 32/64-bit data words)
    Mono,          // one sample per pixel (Mono, Pol1Mono, Data8/Data16)
    Bayer,         // one sample per pixel on a 2 × 2 colour mosaic (Bayer, Pol1Bayer)
    Rgb,           // interleaved R, G, B
    Bgr,           // interleaved B, G, R
    Rgba,          // interleaved R, G, B, alpha
    Bgra,          // interleaved B, G, R, alpha
    RgbPlanar,     // three planes R, G, B, one after the other at the plane pitch
    Yuv444,        // three samples per pixel, order given by the format's chroma pattern
    Yuv422,        // two pixels share one chroma pair
    Yuv411,        // four pixels share one chroma pair
    Yuv420Planar,  // a Y plane, then Cb and Cr planes at half width and height
};

// How sample bits fill bytes.
enum class Packing : uint8_t {
    Container,   // each sample in its own little-endian 8- or 16-bit word
    LsbStream,   // "p" formats: one LSB-first bit stream per line, no gaps (RGB10p32 adds 2 pad bits a pixel)
    TwoInThree,  // "Packed" formats: two pixels in three bytes (GigE Vision legacy 10Packed and 12Packed)
};

// The colour at the top-left pixel of a 2 × 2 mosaic, the next one right, then the row below.
enum class Mosaic : uint8_t { None, RG, GR, GB, BG };

// One pixel format. Counts follow the rules the module documents: depth N from the name, containers of
// 8 or 16 bits for unpacked depths up to 16, total bits from the value's size field.
struct Format {
    uint32_t value;                     // EZtPixelFormatNamingConvention value
    std::string_view name;              // member name, e.g. "Mono12p"
    std::string description;            // short human text made from the name
    unsigned pixel_bits;                // bits one pixel occupies (value bits 16-23; Unknown 0)
    unsigned depth;                     // N: valid bits of each component
    unsigned component_bits;            // bits each component occupies (N when packed, else 8, 16 or N)
    unsigned components;                // components of one pixel (alpha counted)
    unsigned planes;                    // 3 for planar formats, else 1
    unsigned increment_x, increment_y;  // smallest width/height step (4:2:2 → x 2, 4:1:1 → x 4, 4:2:0 → 2, 2)
    bool color, mono, bayer, compressed, polarization, custom;
    Layout layout;
    Packing packing;
    Mosaic mosaic;            // for Bayer layouts (Pol1Bayer formats are RG)
    int32_t pol_arrangement;  // EZtPixelColorFilter value of a Pol1 family (6..21), else 0
    int32_t pol_order;        // EZtOrderOfPolarizedFilters value, 0 when not polarized
    bool codec;               // the codec reads and writes it (codec.h)
};

// One pixel component (EZtPixelComponent).
struct Component {
    uint32_t value;         // kind << 24 | bits << 16 | variant
    std::string_view name;  // member name, e.g. "R8" or "Mono10_POL_045"
    unsigned bits;          // the bits field of the value
};

// Component kinds: the top byte of a component value.
enum class ComponentKind : uint8_t {
    Unknown = 0,
    Mono = 1,
    R = 2,
    G = 3,
    B = 4,
    Gr = 5,
    Gb = 6,
    Y = 7,
    Cb = 8,
    Cr = 9,
    U = 10,
    V = 11,
    Data = 12
};

constexpr uint32_t component_value(ComponentKind kind, unsigned bits) {
    return static_cast<uint32_t>(kind) << 24 | bits << 16;
}

inline constexpr uint32_t kUnknownFormat = 0xFFFFFFFFu;

std::span<const Format> all_formats();        // the 200 formats in enumeration order (Unknown first)
std::span<const Component> all_components();  // the 122 components in enumeration order (Unknown first)
const Format* find_format(uint32_t value);    // nullptr when the value names no format
const Format* find_format(std::string_view name);
const Component* find_component(uint32_t value);

// Bytes of one line (of one plane for planar formats): ceil(width × bits / 8) with the plane's bits.
// Width must already be checked against the image limits (no overflow for width ≤ 65535).
size_t line_pitch(const Format& format, size_t width);

// The EZtPixelColorFilter value seen at (x, y): the mosaic (or polarizer arrangement) with an odd x swapping
// its columns and an odd y its rows; ColorFilterNone (1) without one, Unknown (0) for Unknown.
int32_t color_filter_at(const Format& format, int64_t x, int64_t y);

}  // namespace pelkora_sdk::pixel
