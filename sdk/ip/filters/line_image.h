// line_image.h — an image that a filter works on straight on its lines, without unpacking it into sample
// planes and packing it back (which costs several times a simple kernel's own work).
#pragma once
#include <optional>

#include "common/operation.h"
#include "image/image.h"
#include "ip/filters/filter_object.h"
#include "pixel/codec.h"
#include "pixel/formats.h"

namespace pelkora_sdk::ip {

struct LineImage {
    uint8_t cls;  // its FormatClass
    const pixel::Format* format;
    image::Image::HeldView held;  // the memory stays while the filter works on it
};

// The image, when the filter takes it and it is of one of `classes` with components of `bits` bits (0: any);
// nothing for a null image or any other, which the shared path then checks and refuses in its own words.
inline std::optional<LineImage> line_image(Tarvo::IZtImage* image, const FilterInfo& info, uint8_t classes,
                                           unsigned bits = 0) {
    if (!image) return std::nullopt;
    const auto& img = image::Image::from(image, PELKORA_OP(IZtFilter, Filter));
    const uint32_t pf = static_cast<uint32_t>(img.GetImagePixelFormat());
    const uint8_t cls = format_class(pf);
    if (!(cls & classes & info.classes())) return std::nullopt;
    const pixel::Format* f = pixel::find_format(pf);
    if (bits && f->component_bits != bits) return std::nullopt;
    return LineImage{cls, f, img.held_view(PELKORA_OP(IZtFilter, Filter))};
}

}  // namespace pelkora_sdk::ip
