// bmp.cpp — Windows bitmaps: written as 8-bit grey palette (Mono8), 24-bit BGR, or 32-bit BGRA with a
// BITMAPV4HEADER alpha mask; read from the 40-, 108- and 124-byte headers, bottom-up or top-down, refusing
// RLE, non-grey palettes and any offset or row that lies beyond the file.
#include "ip/files/formats/image_files.h"

#include <cstring>

namespace pelkora_sdk::ip::files {

namespace {

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
constexpr uint32_t kLcsSrgb = 0x73524742;  // 'sRGB'

// Describes how a pixel format is stored: its bits per pixel, the size of its DIB header (40
// plain, 108 when an alpha mask must be carried) and its number of palette entries.
struct Layout {
    uint16_t bits;
    uint32_t dib_size;
    uint32_t palette_entries;
};

// RGB and BGR formats share one layout because write_bmp swaps the channels itself. Any format not
// in the switch falls through to the throw.
Layout layout_of(uint32_t pixel_format) {
    switch (pixel_format) {
        case pf::Mono8: return {8, 40, 256};
        case pf::RGB8:
        case pf::BGR8: return {24, 40, 0};
        case pf::RGBa8:
        case pf::BGRa8: return {32, 108, 0};
    }
    throw FormatError("Bitmap cannot hold this pixel format");
}

}  // namespace

void write_bmp(const RasterView& image, Output& output) {
    const Layout l = layout_of(image.pixel_format);
    // Each row is padded up to a multiple of 4 bytes. For example, width 3 at 24 bits gives (72 +
    // 31) / 32 * 4 = 12 bytes: 9 used and 3 of padding.
    const uint64_t row = (image.width * l.bits + 31) / 32 * 4;
    // Pixel data starts after the 14-byte file header, the DIB header and the palette: 1078 for
    // Mono8, 54 for 24 bits and 122 for 32 bits.
    const uint64_t offset = 14 + l.dib_size + 4 * l.palette_entries;
    const uint64_t data = detail::mul(row, image.height, "bitmap size");
    const uint64_t total = detail::add(offset, data, "bitmap size");
    // The file-size field holds only 32 bits. The checked mul and add have already thrown if the
    // 64-bit arithmetic wrapped.
    if (total > 0xFFFFFFFFu) throw FormatError("image too large for a bitmap");
    std::vector<uint8_t> out;
    out.reserve(offset);
    out.push_back('B');
    out.push_back('M');
    detail::put32(out, static_cast<uint32_t>(total));
    // These are the two reserved 16-bit fields, written as zero.
    detail::put32(out, 0);
    detail::put32(out, static_cast<uint32_t>(offset));
    detail::put32(out, l.dib_size);
    detail::put32(out, static_cast<uint32_t>(image.width));
    detail::put32(out, static_cast<uint32_t>(image.height));  // positive: rows bottom-up
    detail::put16(out, 1);
    detail::put16(out, l.bits);
    // Only the 32-bit layout declares bitfields, and it is also the only one with the 108-byte
    // header that holds the masks.
    detail::put32(out, l.bits == 32 ? kBiBitfields : kBiRgb);
    // The image-size field counts the padded rows, not only the pixels.
    detail::put32(out, static_cast<uint32_t>(data));
    detail::put32(out, 2835);  // 72 dpi
    detail::put32(out, 2835);
    detail::put32(out, l.palette_entries);
    detail::put32(out, 0);
    if (l.dib_size == 108) {
        detail::put32(out, 0x00FF0000);  // red, green, blue, alpha masks
        detail::put32(out, 0x0000FF00);
        detail::put32(out, 0x000000FF);
        detail::put32(out, 0xFF000000);
        detail::put32(out, kLcsSrgb);
        out.insert(out.end(), 36 + 12, 0);  // endpoints and gamma, unused with sRGB
    }
    // Palette entry i is grey level i, so Mono8 samples serve directly as palette indexes.
    for (uint32_t i = 0; i < l.palette_entries; ++i) {
        const uint8_t g = static_cast<uint8_t>(i);
        out.insert(out.end(), {g, g, g, 0});
    }
    output.write(out.data(), out.size());
    // The file stores blue first, so formats with red first have bytes 0 and 2 of each pixel
    // swapped; BGR formats are copied as they are.
    const bool swap = image.pixel_format == pf::RGB8 || image.pixel_format == pf::RGBa8;
    const uint32_t bpp = l.bits / 8;
    const uint64_t used = image.width * bpp;
    detail::Chunks chunks(output);
    for (uint64_t k = 0; k < image.height; ++k) {
        const uint8_t* src = image.data + (image.height - 1 - k) * image.line_pitch;
        uint8_t* dst = chunks.extend(row);
        std::memcpy(dst, src, used);
        if (swap)
            for (uint64_t x = 0; x < image.width; ++x) std::swap(dst[x * bpp], dst[x * bpp + 2]);
        // The padding is zeroed because the chunk buffer may still hold bytes from earlier rows.
        std::memset(dst + used, 0, row - used);
    }
    chunks.flush();
}

// The headers are checked and the pixel format is chosen from the bit depth and compression. The
// rows are then copied into a top-down raster whose lines carry no padding.
Raster read_bmp(const uint8_t* bytes, size_t size) {
    if (size < 14 + 40) throw FormatError("Bitmap header truncated");
    // This offset is checked against the file size only through the palette check and `end` below.
    const uint64_t offset = detail::rd32(bytes + 10);
    const uint32_t dib_size = detail::rd32(bytes + 14);
    if (dib_size != 40 && dib_size != 108 && dib_size != 124)
        throw FormatError("Bitmap header size " + std::to_string(dib_size) + " not supported");
    if (14 + uint64_t{dib_size} > size) throw FormatError("Bitmap header truncated");
    // Width and height are signed 32-bit fields, so they are sign-extended. A negative height
    // marks rows stored top-down.
    const int64_t w = static_cast<int32_t>(detail::rd32(bytes + 18));
    const int64_t h = static_cast<int32_t>(detail::rd32(bytes + 22));
    const uint16_t planes = detail::rd16(bytes + 26);
    const uint16_t bits = detail::rd16(bytes + 28);
    const uint32_t compression = detail::rd32(bytes + 30);
    const uint32_t colors_used = detail::rd32(bytes + 46);
    if (planes != 1) throw FormatError("Bitmap plane count " + std::to_string(planes) + " not supported");
    if (w <= 0 || h == 0)
        throw FormatError("Bitmap size " + std::to_string(w) + " x " + std::to_string(h) + " invalid");
    const bool top_down = h < 0;
    // For example, h = -480 gives top_down with a height of 480.
    const uint64_t width = static_cast<uint64_t>(w), height = static_cast<uint64_t>(top_down ? -h : h);

    uint32_t pixel_format = 0;
    uint8_t grey[256] = {};
    bool keep_alpha = false;
    if (bits == 8 && compression == kBiRgb) {
        // A colours-used value of 0 means a full 256-entry palette.
        const uint64_t entries = colors_used == 0 ? 256 : colors_used;
        if (entries > 256) throw FormatError("Bitmap palette of " + std::to_string(entries) + " entries");
        const uint64_t palette_at = 14 + uint64_t{dib_size};
        // The palette must end before the pixel data, and the pixel data must start within the
        // file.
        if (palette_at + entries * 4 > offset || offset > size) throw FormatError("Bitmap palette beyond its data");
        for (uint64_t i = 0; i < entries; ++i) {
            const uint8_t* e = bytes + palette_at + i * 4;
            // Only grey palettes are accepted. The grey table maps an index to its level, and
            // indexes beyond the palette keep the table's zero.
            if (e[0] != e[1] || e[1] != e[2]) throw FormatError("Bitmap palette is not grey");
            grey[i] = e[0];
        }
        pixel_format = pf::Mono8;
    } else if (bits == 24 && compression == kBiRgb) {
        pixel_format = pf::BGR8;
    } else if (bits == 32 && (compression == kBiRgb || compression == kBiBitfields)) {
        if (compression == kBiBitfields) {
            // The masks follow a 40-byte header, or are part of the V4/V5 header.
            const uint64_t masks_at = 14 + 40;
            if (masks_at + 12 > size) throw FormatError("Bitmap masks truncated");
            const uint32_t r = detail::rd32(bytes + masks_at), g = detail::rd32(bytes + masks_at + 4),
                           b = detail::rd32(bytes + masks_at + 8);
            // A 40-byte header carries no alpha mask, so alpha is treated as absent.
            const uint32_t a = dib_size >= 108 ? detail::rd32(bytes + masks_at + 12) : 0;
            if (r != 0x00FF0000 || g != 0x0000FF00 || b != 0x000000FF || (a != 0 && a != 0xFF000000))
                throw FormatError("Bitmap colour masks not supported");
            // Without a declared alpha mask, alpha is forced to 0xFF below.
            keep_alpha = a != 0;
        }
        pixel_format = pf::BGRa8;
    } else {
        throw FormatError("Bitmap of " + std::to_string(bits) + " bits with compression " +
                          std::to_string(compression) + " not supported");
    }

    const uint32_t bpp = bits / 8;
    // make_raster checks the size limits before anything is allocated.
    Raster r = detail::make_raster(pixel_format, width, height, bits);
    // This is the same 4-byte padding as in the writer, done with checked arithmetic. For width 3
    // at 24 bits: 72 / 32 * 4 = 8, plus 4 for the remainder, gives 12.
    const uint64_t row = detail::mul(width, bits, "bitmap row") / 32 * 4 + ((width * bits) % 32 ? 4 : 0);
    const uint64_t end = detail::add(offset, detail::mul(row, height, "bitmap data"), "bitmap data");
    // Checking the end of the last row once keeps every read in the loop inside the buffer.
    if (end > size) throw FormatError("Bitmap pixel data beyond the end of the file");
    for (uint64_t k = 0; k < height; ++k) {
        const uint8_t* src = bytes + offset + k * row;
        // Bottom-up files fill the raster from its last line upward.
        uint8_t* dst = r.data.data() + (top_down ? k : height - 1 - k) * r.line_pitch;
        if (bpp == 1) {
            for (uint64_t x = 0; x < width; ++x) dst[x] = grey[src[x]];
        } else {
            std::memcpy(dst, src, width * bpp);
            if (bpp == 4 && !keep_alpha)
                for (uint64_t x = 0; x < width; ++x) dst[x * 4 + 3] = 0xFF;
        }
    }
    return r;
}

}  // namespace pelkora_sdk::ip::files
