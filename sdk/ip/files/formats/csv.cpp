// csv.cpp — images as text for spreadsheets and numpy.loadtxt: one line per image line, the samples in
// memory order as decimal numbers separated by commas. Written only.
#include "ip/files/formats/image_files.h"

#include <charconv>

namespace pelkora_sdk::ip::files {

void write_csv(const RasterView& image, FormatLookup lookup, Output& out) {
    if (!can_write(image.pixel_format, Kind::Csv, lookup)) throw FormatError("CSV cannot hold this pixel format");
    const FormatFacts f = lookup(image.pixel_format);
    const uint64_t samples = image.width * f.components;
    const bool wide = f.component_bits == 16;
    detail::Chunks chunks(out);
    constexpr size_t kMostPerSample = 6;  // "65535,"
    for (uint64_t y = 0; y < image.height; ++y) {
        const uint8_t* line = image.data + y * image.line_pitch;
        for (uint64_t i = 0; i < samples; ++i) {
            const unsigned v = wide ? detail::rd16(line + 2 * i) : line[i];
            char* at = reinterpret_cast<char*>(chunks.extend(kMostPerSample));
            const auto res = std::to_chars(at, at + kMostPerSample - 1, v);
            *res.ptr = i + 1 < samples ? ',' : '\n';
            chunks.take_back(static_cast<size_t>(at + kMostPerSample - (res.ptr + 1)));
        }
    }
    chunks.flush();
}

}  // namespace pelkora_sdk::ip::files
