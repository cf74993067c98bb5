// tarvo_raw.cpp — the library's own raw format: a 48-byte little-endian header, then the image memory
// exactly as it was (lines, padding and planes), so a round trip is bit-exact for every pixel format.
//
//   offset  size  field
//        0     8  magic "ZTRAWIM1"
//        8     4  header size (48; larger headers are skipped, for later fields)
//       12     4  pixel format (PFNC value)
//       16     8  width            24  8  height
//       32     8  line pitch       40  8  data size = line pitch × height × planes
#include "ip/files/formats/image_files.h"

#include <cstdio>
#include <cstring>

namespace pelkora_sdk::ip::files {

namespace {
constexpr size_t kHeaderSize = 48;

uint64_t min_line_pitch(const FormatFacts& f, uint64_t width) {
    const uint64_t bits_per_plane_pixel = f.bits_per_pixel / f.planes;
    return (detail::mul(width, bits_per_plane_pixel, "line size") + 7) / 8;
}

FormatFacts facts_of(uint32_t pixel_format, FormatLookup lookup) {
    FormatFacts f;
    if (lookup) f = lookup(pixel_format);
    if (pixel_format == pf::Unknown || !f.known || f.bits_per_pixel == 0 || f.planes == 0)
        throw FormatError("pixel format 0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%08X", pixel_format);
            return std::string(b);
        }() + " not supported");
    return f;
}
}  // namespace

void write_tarvo_raw(const RasterView& image, FormatLookup lookup, Output& out) {
    const FormatFacts f = facts_of(image.pixel_format, lookup);
    const uint64_t data_size =
        detail::mul(detail::mul(image.line_pitch, image.height, "data size"), f.planes, "data size");
    std::vector<uint8_t> header{'Z', 'T', 'R', 'A', 'W', 'I', 'M', '1'};
    detail::put32(header, kHeaderSize);
    detail::put32(header, image.pixel_format);
    detail::put64(header, image.width);
    detail::put64(header, image.height);
    detail::put64(header, image.line_pitch);
    detail::put64(header, data_size);
    out.write(header.data(), header.size());
    out.write(image.data, data_size);  // straight from the image: no copy
}

Raster read_tarvo_raw(const uint8_t* bytes, size_t size, FormatLookup lookup) {
    if (size < kHeaderSize || std::memcmp(bytes, "ZTRAWIM1", 8) != 0)
        throw FormatError("TarvoRaw header truncated or not recognised");
    const uint64_t header_size = detail::rd32(bytes + 8);
    Raster r;
    r.pixel_format = detail::rd32(bytes + 12);
    r.width = detail::rd64(bytes + 16);
    r.height = detail::rd64(bytes + 24);
    r.line_pitch = detail::rd64(bytes + 32);
    const uint64_t data_size = detail::rd64(bytes + 40);
    if (header_size < kHeaderSize)
        throw FormatError("TarvoRaw header size " + std::to_string(header_size) + " below 48");
    const FormatFacts f = facts_of(r.pixel_format, lookup);
    r.planes = f.planes;
    if (r.width == 0 || r.height == 0 || r.width > kMaxSide || r.height > kMaxSide)
        detail::check_geometry(r.width, r.height, 0, 1);  // throws with the sizes
    if (r.line_pitch < min_line_pitch(f, r.width))
        throw FormatError("TarvoRaw line pitch " + std::to_string(r.line_pitch) + " below the minimum " +
                          std::to_string(min_line_pitch(f, r.width)));
    detail::check_geometry(r.width, r.height, r.line_pitch, r.planes);
    const uint64_t expected = r.line_pitch * r.height * r.planes;  // checked just above
    if (data_size != expected)
        throw FormatError("TarvoRaw data size " + std::to_string(data_size) + " does not match " +
                          std::to_string(expected));
    if (detail::add(header_size, data_size, "file size") != size)
        throw FormatError("TarvoRaw file length " + std::to_string(size) + " does not match its header");
    r.data.assign(bytes + header_size, bytes + header_size + data_size);
    return r;
}

}  // namespace pelkora_sdk::ip::files
