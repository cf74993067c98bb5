// codec.cpp — line functions for each memory layout, chosen once per format. Each function walks one line
// with the layout's parameters (sample size, channel order, bit depth, group pattern) and has no branch on
// the format inside its pixel loop.
#include "pixel/codec.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "GCBase/exceptions.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::pixel {

// The rules are checked in order. Depth must be 1 to 16, and the layout neither None nor planar
// 4:2:0. Two-in-three packing is allowed only for one component of 9 to 12 bits, and 4:2:2 and
// 4:1:1 only at 8 bits. Container packing needs the components to fill the pixel exactly. Any
// other packing needs the pixel to have room for every component at full depth, and the excess
// becomes pad bits.
bool codec_supports(const Format& f) {
    if (f.depth == 0 || f.depth > 16 || f.layout == Layout::None || f.layout == Layout::Yuv420Planar) return false;
    if (f.packing == Packing::TwoInThree) return f.depth > 8 && f.depth <= 12 && f.components == 1;
    if (f.name == "CBGR10p32") return false;  // the SDK's own packing of this one is not documented
    if (f.layout == Layout::Yuv422 || f.layout == Layout::Yuv411) return f.depth == 8;
    if (f.packing == Packing::Container) return f.pixel_bits == f.components * f.component_bits;
    return f.pixel_bits >= f.components * f.depth;
}

// Each line function gets the codec, plane pointers already offset to the line, and the width.
// Unpack writes width × channels samples in canonical channel order; pack reads the same and
// writes the format's bytes.
struct LineFunctions {
    // The channel order copied out of the codec, so that the compiler keeps it in registers: the byte
    // stores of a line could otherwise alias it.
    template <unsigned C>
    struct Order {
        // Copies the first C entries of order_; the bit-stream functions use Order<4> whatever the
        // channel count.
        explicit Order(const Codec& k) { std::copy(k.order_, k.order_ + C, slot); }
        unsigned operator[](unsigned i) const { return slot[i]; }
        unsigned slot[C];
    };

    // Interleaved little-endian 8- or 16-bit words, memory slot i holding canonical channel order_[i].
    template <unsigned Bytes, unsigned C>
    static void unpack_words(const Codec& k, const uint8_t* const* planes, uint16_t* out, size_t width) {
        const uint8_t* s = planes[0];
        const uint16_t top = k.max_;
        const Order<C> order(k);
        for (size_t x = 0; x < width; ++x, out += C)
            for (unsigned i = 0; i < C; ++i, s += Bytes) {
                const uint16_t v = Bytes == 1 ? s[0] : static_cast<uint16_t>(s[0] | s[1] << 8);
                // A value above the depth is clamped to max_: a 10-bit sample stored as 0x0500
                // reads as 0x03FF.
                out[order[i]] = std::min(v, top);
            }
    }
    template <unsigned Bytes, unsigned C>
    static void pack_words(const Codec& k, const uint16_t* in, uint8_t* const* planes, size_t width) {
        uint8_t* d = planes[0];
        const uint16_t mask = k.max_;
        const Order<C> order(k);
        for (size_t x = 0; x < width; ++x, in += C)
            for (unsigned i = 0; i < C; ++i, d += Bytes) {
                // Packing masks instead of clamping, so bits above the depth are dropped: 0x0500
                // at 10 bits is written as 0x0100.
                const uint16_t v = in[order[i]] & mask;
                d[0] = static_cast<uint8_t>(v);
                if constexpr (Bytes == 2) d[1] = static_cast<uint8_t>(v >> 8);
            }
    }

    // Three planes of one word per pixel each, in R, G, B order.
    template <unsigned Bytes>
    static void unpack_planar(const Codec& k, const uint8_t* const* planes, uint16_t* out, size_t width) {
        const uint16_t top = k.max_;
        // Plane p holds canonical channel p, so the planes are walked one after another, each
        // sending its samples to every third slot of the interleaved output.
        for (unsigned p = 0; p < 3; ++p) {
            const uint8_t* s = planes[p];
            for (size_t x = 0; x < width; ++x, s += Bytes)
                out[x * 3 + p] = std::min(Bytes == 1 ? uint16_t(s[0]) : static_cast<uint16_t>(s[0] | s[1] << 8), top);
        }
    }
    template <unsigned Bytes>
    static void pack_planar(const Codec& k, const uint16_t* in, uint8_t* const* planes, size_t width) {
        const uint16_t mask = k.max_;
        for (unsigned p = 0; p < 3; ++p) {
            uint8_t* d = planes[p];
            for (size_t x = 0; x < width; ++x, d += Bytes) {
                const uint16_t v = in[x * 3 + p] & mask;
                d[0] = static_cast<uint8_t>(v);
                if constexpr (Bytes == 2) d[1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }

    // One LSB-first bit stream per line: depth bits per sample, pixel_pad_bits_ zero bits after each pixel.
    static void unpack_stream(const Codec& k, const uint8_t* const* planes, uint16_t* out, size_t width) {
        // Bytes are loaded into acc as needed and depth bits are taken from its bottom. At 10
        // bits, four single-channel pixels use 5 bytes: the first pixel loads bytes 0 and 1 and
        // leaves 6 bits for the second.
        const uint8_t* s = planes[0];
        const unsigned depth = k.format_->depth, pad = k.pixel_pad_bits_, c = k.channels_;
        const uint16_t mask = k.max_;
        const Order<4> order(k);
        uint64_t acc = 0;
        unsigned have = 0;
        for (size_t x = 0; x < width; ++x, out += c) {
            for (unsigned i = 0; i < c; ++i) {
                while (have < depth) acc |= uint64_t(*s++) << have, have += 8;
                out[order[i]] = static_cast<uint16_t>(acc & mask);
                acc >>= depth;
                have -= depth;
            }
            // Pad bits after each pixel are loaded and shifted out unread, so the next pixel
            // starts right after them.
            if (pad) {
                while (have < pad) acc |= uint64_t(*s++) << have, have += 8;
                acc >>= pad;
                have -= pad;
            }
        }
    }
    static void pack_stream(const Codec& k, const uint16_t* in, uint8_t* const* planes, size_t width) {
        uint8_t* d = planes[0];
        const unsigned depth = k.format_->depth, pad = k.pixel_pad_bits_, c = k.channels_;
        const uint16_t mask = k.max_;
        const Order<4> order(k);
        uint64_t acc = 0;
        unsigned have = 0;
        for (size_t x = 0; x < width; ++x, in += c) {
            for (unsigned i = 0; i < c; ++i) {
                // Each sample is masked to the depth and placed above the bits still pending;
                // whole bytes are flushed as soon as 8 bits are ready.
                acc |= uint64_t(in[order[i]] & mask) << have;
                have += depth;
                while (have >= 8) *d++ = static_cast<uint8_t>(acc), acc >>= 8, have -= 8;
            }
            have += pad;  // the pad bits are the zeros already above `have`
            while (have >= 8) *d++ = static_cast<uint8_t>(acc), acc >>= 8, have -= 8;
        }
        if (have) *d = static_cast<uint8_t>(acc);  // the last byte's padding bits stay 0
    }

    // Two pixels in three bytes: byte 0 = p0's high 8 bits, byte 1 = p0's low bits | p1's low bits << 4,
    // byte 2 = p1's high 8 bits. An odd last pixel fills bytes 0 and 1 alone.
    static void unpack_two_in_three(const Codec& k, const uint8_t* const* planes, uint16_t* out, size_t width) {
        const uint8_t* s = planes[0];
        // low counts the bits below the top eight, 4 at 12 bits: pixels 0xABC and 0x123 are stored
        // as bytes 0xAB, 0x3C, 0x12 and are read back by the shifts below.
        const unsigned low = k.format_->depth - 8, low_mask = (1u << low) - 1;
        size_t x = 0;
        for (; x + 1 < width; x += 2, s += 3) {
            out[x] = static_cast<uint16_t>(s[0] << low | (s[1] & low_mask));
            out[x + 1] = static_cast<uint16_t>(s[2] << low | (s[1] >> 4 & low_mask));
        }
        if (x < width) out[x] = static_cast<uint16_t>(s[0] << low | (s[1] & low_mask));
    }
    static void pack_two_in_three(const Codec& k, const uint16_t* in, uint8_t* const* planes, size_t width) {
        uint8_t* d = planes[0];
        const unsigned low = k.format_->depth - 8, low_mask = (1u << low) - 1;
        size_t x = 0;
        for (; x + 1 < width; x += 2, d += 3) {
            // Masking to the depth first keeps a >> low and b >> low within one byte.
            const unsigned a = in[x] & k.max_, b = in[x + 1] & k.max_;
            d[0] = static_cast<uint8_t>(a >> low);
            d[1] = static_cast<uint8_t>((a & low_mask) | (b & low_mask) << 4);
            d[2] = static_cast<uint8_t>(b >> low);
        }
        if (x < width) {
            const unsigned a = in[x] & k.max_;
            d[0] = static_cast<uint8_t>(a >> low);
            d[1] = static_cast<uint8_t>(a & low_mask);
        }
    }

    // Groups of G pixels sharing one chroma pair, one byte per entry of pattern_: a pixel's Y
    // (pixel * 4 + 0) or a shared chroma sample (0xF0 + channel).
    template <unsigned G>
    static void unpack_group(const Codec& k, const uint8_t* const* planes, uint16_t* out, size_t width) {
        const uint8_t* s = planes[0];
        // Each pass decodes one whole group of G pixels from pattern_bytes_ bytes. A Y entry e
        // sends its byte to channel 0 of pixel e >> 2, and a chroma entry sends its byte to slot e
        // & 3, which is 1 for Cb and 2 for Cr.
        for (size_t x = 0; x < width; x += G, out += 3 * G, s += k.pattern_bytes_) {
            uint16_t chroma[3] = {};
            for (unsigned b = 0; b < k.pattern_bytes_; ++b) {
                const uint8_t e = k.pattern_[b];
                if (e >= 0xF0)
                    chroma[e & 3] = s[b];
                else
                    out[(e >> 2) * 3] = s[b];
            }
            // Every pixel of the group gets the same chroma pair; a chroma that the pattern lacks
            // stays 0.
            for (unsigned p = 0; p < G; ++p) out[p * 3 + 1] = chroma[1], out[p * 3 + 2] = chroma[2];
        }
    }
    template <unsigned G>
    static void pack_group(const Codec& k, const uint16_t* in, uint8_t* const* planes, size_t width) {
        uint8_t* d = planes[0];
        for (size_t x = 0; x < width; x += G, in += 3 * G, d += k.pattern_bytes_) {
            unsigned sum[3] = {};
            // Chroma is the rounded mean of the group's low 8 bits: at G 2, Cb values 100 and 103
            // give (203 + 1) / 2 = 102.
            for (unsigned p = 0; p < G; ++p) sum[1] += in[p * 3 + 1] & 0xFF, sum[2] += in[p * 3 + 2] & 0xFF;
            for (unsigned b = 0; b < k.pattern_bytes_; ++b) {
                const uint8_t e = k.pattern_[b];
                // Y is written as its low 8 bits, the only depth these layouts pass codec_supports
                // with.
                d[b] =
                    e >= 0xF0 ? static_cast<uint8_t>((sum[e & 3] + G / 2) / G) : static_cast<uint8_t>(in[(e >> 2) * 3]);
            }
        }
    }

    template <unsigned Bytes>
    static void choose_words(Codec& k) {
        // Only 1-, 3- and 4-channel instantiations exist; any other count takes the 4-channel
        // ones.
        switch (k.channels_) {
            case 1: k.unpack_ = unpack_words<Bytes, 1>, k.pack_ = pack_words<Bytes, 1>; break;
            case 3: k.unpack_ = unpack_words<Bytes, 3>, k.pack_ = pack_words<Bytes, 3>; break;
            default: k.unpack_ = unpack_words<Bytes, 4>, k.pack_ = pack_words<Bytes, 4>; break;
        }
    }

    // Sets the layout parameters and picks the line functions of k's format.
    static void configure(Codec& k) {
        const Format& f = *k.format_;
        k.channels_ = f.components;
        // max_ is both the clamp and the mask of the line functions: 4095 at depth 12.
        k.max_ = static_cast<uint16_t>((1u << f.depth) - 1);
        k.alpha_ = f.layout == Layout::Rgba || f.layout == Layout::Bgra;
        k.sample_bytes_ = f.component_bits / 8;
        const std::string_view n = f.name;
        auto order = [&](std::initializer_list<uint8_t> o) { std::copy(o.begin(), o.end(), k.order_); };
        auto pattern = [&](std::initializer_list<uint8_t> p) {
            std::copy(p.begin(), p.end(), k.pattern_);
            k.pattern_bytes_ = static_cast<unsigned>(p.size());
        };
        constexpr uint8_t Cb = 0xF1, Cr = 0xF2;
        // order_[i] names the canonical channel held in memory slot i; for BGR, slot 0 holds blue,
        // which is canonical 2.
        if (f.layout == Layout::Bgr || f.layout == Layout::Bgra) order({2, 1, 0, 3});
        // Cb, Y, Cr in memory maps slot 0 to canonical 1, slot 1 to Y and slot 2 to canonical 2.
        if (f.layout == Layout::Yuv444 && (n.find("_CbYCr") != n.npos || n.find("_UYV") != n.npos)) order({1, 0, 2});
        if (f.layout == Layout::Yuv422) {
            k.group_ = 2;
            // The CbYCrY byte order gives Cb, Y0, Cr, Y1 per two pixels; the other order is Y0,
            // Cb, Y1, Cr.
            if (n.find("CbYCrY") != n.npos || n.find("UYVY") != n.npos)
                pattern({Cb, 0, Cr, 4});
            else
                pattern({0, Cb, 4, Cr});
        }
        if (f.layout == Layout::Yuv411) {
            k.group_ = 4;
            // Four pixels share six bytes, ordered either Cb, Y0, Y1, Cr, Y2, Y3 or Y0, Y1, Cb,
            // Y2, Y3, Cr.
            if (n.find("CbYYCrYY") != n.npos || n.find("UYYVYY") != n.npos)
                pattern({Cb, 0, 4, Cr, 8, 12});
            else
                pattern({0, 4, Cb, 8, 12, Cr});
        }
        // Components of each canonical channel, where the table names them (Bayer sites vary by position).
        const unsigned d = f.depth;
        // Names containing YUV get U and V components; the others get Cb and Cr.
        const bool yuv = n.find("YUV") != n.npos;
        switch (f.layout) {
            case Layout::Mono: k.component_[0] = component_value(ComponentKind::Mono, d); break;
            case Layout::Rgb:
            case Layout::Bgr:
            case Layout::Rgba:
            case Layout::Bgra:
            case Layout::RgbPlanar:
                k.component_[0] = component_value(ComponentKind::R, d);
                k.component_[1] = component_value(ComponentKind::G, d);
                k.component_[2] = component_value(ComponentKind::B, d);
                break;
            case Layout::Yuv444:
            case Layout::Yuv422:
            case Layout::Yuv411:
                k.component_[0] = component_value(ComponentKind::Y, d);
                k.component_[1] = component_value(yuv ? ComponentKind::U : ComponentKind::Cb, d);
                k.component_[2] = component_value(yuv ? ComponentKind::V : ComponentKind::Cr, d);
                break;
            // Layouts not listed, Bayer among them, get no component_ set here.
            default: break;
        }
        // The checks run in this order, so the subsampled layouts take the group functions
        // whatever their packing, and planar RGB is chosen only once the stream and two-in-three
        // packings are ruled out.
        if (f.layout == Layout::Yuv422) {
            k.unpack_ = unpack_group<2>, k.pack_ = pack_group<2>;
        } else if (f.layout == Layout::Yuv411) {
            k.unpack_ = unpack_group<4>, k.pack_ = pack_group<4>;
        } else if (f.packing == Packing::LsbStream) {
            // These are the pad bits per pixel: three 10-bit channels in a 32-bit pixel leave 2.
            k.pixel_pad_bits_ = f.pixel_bits - f.components * f.depth;
            k.unpack_ = unpack_stream, k.pack_ = pack_stream;
        } else if (f.packing == Packing::TwoInThree) {
            k.unpack_ = unpack_two_in_three, k.pack_ = pack_two_in_three;
        } else if (f.layout == Layout::RgbPlanar) {
            k.unpack_ = k.sample_bytes_ == 1 ? unpack_planar<1> : unpack_planar<2>;
            k.pack_ = k.sample_bytes_ == 1 ? pack_planar<1> : pack_planar<2>;
        } else if (k.sample_bytes_ == 1) {
            choose_words<1>(k);
        } else {
            choose_words<2>(k);
        }
    }
};

// The codec keeps a pointer to format, so the format must outlive the codec.
Codec::Codec(const Format& format) : format_(&format) { LineFunctions::configure(*this); }

namespace {

struct Codecs {
    // Only formats flagged for a codec get one, keyed by the pixel format value; emplace keeps the
    // first of any duplicate value.
    Codecs() {
        for (const Format& f : all_formats())
            if (f.codec) table.emplace(f.value, Codec(f));
    }
    std::unordered_map<uint32_t, Codec> table;
};
pelkora_sdk::MadeOnce<Codecs> g_codecs;

// find hands out pointers to this map's elements, and unordered_map does not move its elements on
// lookup.
const std::unordered_map<uint32_t, Codec>& codecs() { return g_codecs.get().table; }

}  // namespace

// Returns null for a value with no codec, whether the value is unknown or its format has none.
const Codec* Codec::find(uint32_t pixel_format) {
    const auto& t = codecs();
    auto it = t.find(pixel_format);
    return it == t.end() ? nullptr : &it->second;
}

// The message names the format when the format table knows the value, otherwise its value in hex:
// 255 gives 0x000000FF.
const Codec& Codec::require(uint32_t pixel_format, std::string_view where) {
    if (const Codec* c = find(pixel_format)) return *c;
    std::string name;
    if (const Format* f = find_format(pixel_format)) {
        name = f->name;
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", pixel_format);
        name = hex;
    }
    const std::string text = std::string(where) + ": pixel format " + name + " not supported";
    throw GenICam::InvalidArgumentException(text.c_str(), __FILE__, __LINE__);
}

void Codec::unpack_line(const ImageView& view, size_t y, uint16_t* out) const {
    const uint8_t* planes[3];
    // Plane p of line y starts at data + p·plane_pitch + y·line_pitch; only the format's planes
    // are filled in, and the array holds three.
    for (unsigned p = 0; p < format_->planes; ++p) planes[p] = view.data + p * view.plane_pitch + y * view.line_pitch;
    unpack_(*this, planes, out, view.width);
}

void Codec::pack_line(const uint16_t* in, const ImageView& view, size_t y) const {
    uint8_t* planes[3];
    for (unsigned p = 0; p < format_->planes; ++p) planes[p] = view.data + p * view.plane_pitch + y * view.line_pitch;
    pack_(*this, in, planes, view.width);
}

std::vector<uint16_t> Codec::unpack(const ImageView& view) const {
    // Samples come back row by row, width × channels_ per line; a 4 × 2 RGB view gives 24.
    const size_t line = view.width * channels_;
    std::vector<uint16_t> samples(line * view.height);
    for (size_t y = 0; y < view.height; ++y) unpack_line(view, y, samples.data() + y * line);
    return samples;
}

void Codec::pack(const std::vector<uint16_t>& samples, const ImageView& view) const {
    const size_t line = view.width * channels_;
    // A size mismatch throws before any byte of the view is written.
    if (samples.size() != line * view.height) {
        const std::string text = "pixel::Codec::pack: " + std::to_string(samples.size()) + " samples for " +
                                 std::to_string(view.width) + " x " + std::to_string(view.height) + " pixels of " +
                                 std::to_string(channels_) + " channels";
        throw GenICam::InvalidArgumentException(text.c_str(), __FILE__, __LINE__);
    }
    for (size_t y = 0; y < view.height; ++y) pack_line(samples.data() + y * line, view, y);
}

}  // namespace pelkora_sdk::pixel
