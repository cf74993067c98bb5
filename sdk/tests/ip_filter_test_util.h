// Helpers of the filter-object tests: images made from frames and read back, filters by type, expected throws.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "GCBase/exceptions.h"
#include "Tarvo/IZtFilter.h"
#include "Tarvo/IZtGraphData.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"
#include "Tarvo/Tarvo_TL.h"
#include "image/image.h"
#include "ip/filters/filter_object.h"
#include "ip/filters/frame.h"
#include "pixel/codec.h"
#include "pixel/formats.h"

namespace filter_test {

namespace ip = pelkora_sdk::ip;
using Tarvo::EZtFilterType_t;
using Tarvo::EZtPixelFormatNamingConvention_t;

inline uint32_t format_value(const char* name) { return pelkora_sdk::pixel::find_format(name)->value; }

// Every instruction-set level this processor can run, so that each path a kernel dispatches to is compared.
inline std::vector<ip::CpuLevel> runnable_levels() {
    std::vector<ip::CpuLevel> levels;
    for (ip::CpuLevel level : ip::kCpuLevels)
        if (level <= ip::processor_level()) levels.push_back(level);
    return levels;
}

// An owned image buffer that gives itself back.
struct Image {
    Tarvo::IZtImageBufferReleasable* buffer = Tarvo::CreateIZtImageBuffer(nullptr);
    Image() = default;
    Image(size_t w, size_t h, const char* format) {
        buffer->CreateBuffer(w, h, EZtPixelFormatNamingConvention_t(format_value(format)),
                             Tarvo::EZtMemoryInitialization_t::FilledWith0);
    }
    // An image of the frame's samples in the given format (its channel order as the format's).
    Image(const ip::Frame& f, const char* format) : Image(f.width, f.height, format) { write(f); }
    ~Image() { buffer->Release(); }
    Image(const Image&) = delete;
    Tarvo::IZtImage* get() { return buffer->GetIZtImage(); }
    pelkora_sdk::pixel::ImageView view() { return pelkora_sdk::image::Image::from(get(), "test").view("test"); }
    const pelkora_sdk::pixel::Codec& codec() {
        return pelkora_sdk::pixel::Codec::require(uint32_t(get()->GetImagePixelFormat()), "test");
    }
    void write(const ip::Frame& f) { codec().pack(ip::interleave(f), view()); }
    std::vector<uint16_t> samples() { return codec().unpack(view()); }
    std::vector<uint8_t> bytes() {
        const auto v = view();
        return std::vector<uint8_t>(v.data, v.data + v.line_pitch * v.height);
    }
};

// A filter that gives itself back.
template <class T>
struct Filter {
    Tarvo::IZtFilterReleasable* object;
    T* typed;
    explicit Filter(EZtFilterType_t type) : object(Tarvo::CreateIZtFilter(type)), typed(dynamic_cast<T*>(object)) {}
    ~Filter() {
        if (object) object->Release();
    }
    Filter(const Filter&) = delete;
    T* operator->() { return typed; }
    void release() { std::exchange(object, nullptr)->Release(); }
};

// Runs f and expects exception E with exactly this description ("" skips the text).
template <class E, class F>
void expect_throw(F&& f, const std::string& description) {
    // One handler, so that E may be GenericException itself.
    try {
        f();
        ADD_FAILURE() << "no exception; expected: " << description;
    } catch (const GenICam::GenericException& e) {
        bool expected = true;
        if constexpr (!std::is_same_v<E, GenICam::GenericException>) expected = dynamic_cast<const E*>(&e) != nullptr;
        if (!expected) {
            ADD_FAILURE() << "other exception: " << e.GetDescription();
        } else if (!description.empty()) {
            EXPECT_EQ(std::string(e.GetDescription()), description);
        }
    }
}

inline ip::Frame seeded(size_t w, size_t h, unsigned bits, ip::Layout layout, uint32_t seed, bool alpha = false) {
    ip::Frame f = ip::make_frame(w, h, bits, layout, alpha);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& plane : f.ch)
        for (auto& v : plane) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            v = uint16_t(x & f.max());
        }
    return f;
}

}  // namespace filter_test
