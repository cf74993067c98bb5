// csv.cpp — images as text for spreadsheets and numpy.loadtxt: one line per image line, the samples in
// memory order as decimal numbers separated by commas. Written only.
#include "ip/files/formats/image_files.h"

#include <charconv>

namespace pelkora_sdk::ip::files {

std::vector<uint8_t> write_csv(const RasterView& image, FormatLookup lookup) {
    if (!can_write(image.pixel_format, Kind::Csv, lookup)) throw FormatError("CSV cannot hold this pixel format");
    const FormatFacts f = lookup(image.pixel_format);
    const uint64_t samples = image.width * f.components;
    const bool wide = f.component_bits == 16;
    std::vector<uint8_t> out;
    out.reserve(detail::mul(samples, image.height, "CSV size") * 4);
    char number[8];
    for (uint64_t y = 0; y < image.height; ++y) {
        const uint8_t* line = image.data + y * image.line_pitch;
        for (uint64_t i = 0; i < samples; ++i) {
            const unsigned v = wide ? detail::rd16(line + 2 * i) : line[i];
            const auto res = std::to_chars(number, number + sizeof number, v);
            if (i) out.push_back(',');
            out.insert(out.end(), number, res.ptr);
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace pelkora_sdk::ip::files
