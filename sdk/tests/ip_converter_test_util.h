// ip_converter_test_util.h — images for the converter tests: made with given samples through the shared
// codec, read back as samples and bytes, and converters held for one test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Tarvo/IZtConverter.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"
#include "Tarvo/Tarvo_TL.h"
#include "image/image.h"
#include "pixel/codec.h"
#include "pixel/formats.h"

namespace conv_test {

using Tarvo::EZtPixelFormatNamingConvention_t;
namespace px = pelkora_sdk::pixel;

inline uint32_t pf(const char* name) {
    const auto* f = px::find_format(name);
    if (!f) throw std::runtime_error(std::string("no format ") + name);
    return f->value;
}
inline EZtPixelFormatNamingConvention_t epf(uint32_t v) { return static_cast<EZtPixelFormatNamingConvention_t>(v); }
inline std::string name_of(uint32_t v) {
    const auto* f = px::find_format(v);
    return f ? std::string(f->name) : std::to_string(v);
}

struct BufferRelease {
    void operator()(Tarvo::IZtImageBufferReleasable* b) const { b->Release(); }
};
using Buffer = std::unique_ptr<Tarvo::IZtImageBufferReleasable, BufferRelease>;

inline Buffer new_buffer() { return Buffer(Tarvo::CreateIZtImageBuffer(nullptr)); }

inline px::ImageView view_of(Tarvo::IZtImage* image) {
    return pelkora_sdk::image::Image::from(image, "test").view("test");
}

// An image of format with the given canonical samples (width × height × channels, row after row).
inline Buffer make_image(uint32_t format, size_t w, size_t h, const std::vector<uint16_t>& samples) {
    Buffer b = new_buffer();
    b->CreateBuffer(w, h, epf(format), Tarvo::EZtMemoryInitialization_t::FilledWith0);
    px::Codec::find(format)->pack(samples, view_of(b->GetIZtImage()));
    return b;
}

// Random samples within the format's depth.
inline std::vector<uint16_t> random_samples(uint32_t format, size_t w, size_t h, uint32_t seed) {
    const px::Codec& c = *px::Codec::find(format);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, c.max());
    std::vector<uint16_t> s(w * h * c.channels());
    for (auto& v : s) v = static_cast<uint16_t>(d(rng));
    return s;
}

inline std::vector<uint16_t> samples_of(Tarvo::IZtImage* image) {
    const auto v = view_of(image);
    return px::Codec::find(static_cast<uint32_t>(image->GetImagePixelFormat()))->unpack(v);
}

// The pixel bytes of every line, without line padding.
inline std::vector<uint8_t> bytes_of(Tarvo::IZtImage* image) {
    const auto v = view_of(image);
    const size_t row = px::line_pitch(*v.format, v.width);
    std::vector<uint8_t> out;
    for (size_t p = 0; p < v.format->planes; ++p)
        for (size_t y = 0; y < v.height; ++y) {
            const uint8_t* line = v.data + p * v.plane_pitch + y * v.line_pitch;
            out.insert(out.end(), line, line + row);
        }
    return out;
}

struct ConverterRelease {
    void operator()(Tarvo::IZtConverterReleasable* c) const { c->Release(); }
};
using Converter = std::unique_ptr<Tarvo::IZtConverterReleasable, ConverterRelease>;

inline Converter make_converter(Tarvo::EZtConverterType_t type) { return Converter(Tarvo::CreateIZtConverter(type)); }

// Converts and returns the result buffer.
inline Buffer convert(Tarvo::IZtConverter& c, Tarvo::IZtImage* src) {
    Buffer out = new_buffer();
    c.Convert(src, out.get());
    return out;
}

// The description of the GenICam exception `f` throws, or "" when it throws none.
template <class F>
std::string thrown(F&& f) {
    try {
        f();
    } catch (const GenICam::GenericException& e) {
        return std::string(e.GetExceptionType()) + ": " + e.GetDescription();
    }
    return "";
}

}  // namespace conv_test
