// Helpers of the image tests: owning image buffers, pixel access by samples, and the message of a refusal.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GCBase/exceptions.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_TL.h"
#include "image/image.h"
#include "pixel/codec.h"
#include "pixel/formats.h"

namespace image_test {

struct ReleaseBuffer {
    void operator()(Tarvo::IZtImageBufferReleasable* b) const { b->Release(); }
};
using Buffer = std::unique_ptr<Tarvo::IZtImageBufferReleasable, ReleaseBuffer>;

inline uint32_t pf(const char* name) { return pelkora_sdk::pixel::find_format(name)->value; }

inline Buffer make(size_t w, size_t h, const char* format,
                   Tarvo::EZtMemoryInitialization_t init = Tarvo::EZtMemoryInitialization_t::FilledWith0) {
    Buffer b(Tarvo::CreateIZtImageBuffer(nullptr));
    b->CreateBuffer(w, h, static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(pf(format)), init);
    return b;
}

inline pelkora_sdk::pixel::ImageView view(Tarvo::IZtImage* image) {
    return pelkora_sdk::image::Image::from(image, "test").view("test");
}

// All samples of an image, line after line, in the codec's canonical channel order.
inline std::vector<uint16_t> samples(Tarvo::IZtImage* image) {
    const auto v = view(image);
    return pelkora_sdk::pixel::Codec::find(v.format->value)->unpack(v);
}

inline void set_samples(Tarvo::IZtImage* image, const std::vector<uint16_t>& s) {
    const auto v = view(image);
    pelkora_sdk::pixel::Codec::find(v.format->value)->pack(s, v);
}

// The description of the GenICam exception that call throws, or "" when it returns.
inline std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

}  // namespace image_test
