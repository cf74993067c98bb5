// tiff.cpp — TIFF through libtiff, read from memory and written to an Output. Error and warning handlers are
// set per file (not process-wide) and only record the message; every libtiff call's result is checked.
// Written uncompressed, one sample layout per pixel format; read: contiguous strips of 8/16-bit grey, RGB
// and 8-bit RGBA, any compression libtiff decodes.
#include "ip/files/formats/image_files.h"
#include "pelkora_sdk/parking.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace pelkora_sdk::ip::files {

namespace {

constexpr uint64_t kStripBytes = 64 * 1024;

// The file behind one TIFF handle: bytes to read, or an Output to write. The callbacks never throw into
// libtiff: what the output throws is kept and thrown again once libtiff has given up.
struct TiffIo {
    const uint8_t* in = nullptr;
    size_t in_size = 0;
    Output* out = nullptr;
    std::exception_ptr thrown;
    uint64_t pos = 0;
    char message[256] = {};
};

uint64_t file_size(const TiffIo* f) { return f->out ? f->out->size() : f->in_size; }

tmsize_t io_read(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<TiffIo*>(h);
    if (f->out || n < 0 || f->pos >= f->in_size) return 0;  // a file being written is never read back
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), f->in_size - f->pos);
    std::memcpy(buf, f->in + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t io_write(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<TiffIo*>(h);
    if (!f->out || n < 0 || f->thrown) return -1;
    try {
        if (f->out->position() != f->pos) f->out->seek(f->pos);
        f->out->write(buf, static_cast<size_t>(n));
        f->pos += static_cast<uint64_t>(n);
        return n;
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        f->thrown = std::current_exception();
        return -1;
    }
}

// A seek only moves the position: libtiff places its directory on a word boundary, which may lie a byte
// beyond the end, and the gap is filled when the directory is written.
toff_t io_seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<TiffIo*>(h);
    uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? file_size(f) : 0;
    const uint64_t target = base + offset;
    if (target > (uint64_t{1} << 40)) return static_cast<toff_t>(-1);
    f->pos = target;
    return target;
}

int io_close(thandle_t) { return 0; }
toff_t io_size(thandle_t h) { return file_size(static_cast<TiffIo*>(h)); }
int io_map(thandle_t, void**, toff_t*) { return 0; }
void io_unmap(thandle_t, void*, toff_t) {}

int record_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* f = static_cast<TiffIo*>(user);
    if (!f->message[0]) {
        const int n = std::snprintf(f->message, sizeof f->message, "%s: ", module ? module : "libtiff");
        if (n > 0 && static_cast<size_t>(n) < sizeof f->message)
            std::vsnprintf(f->message + n, sizeof f->message - n, fmt, ap);
    }
    return 1;  // handled: no process-wide handler runs
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr open(TiffIo& f, const char* mode) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!opts) throw FormatError("TIFF: out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), record_error, &f);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), ignore_warning, &f);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kMaxPixelBytes));
    TIFF* t = TIFFClientOpenExt("memory", mode, &f, io_read, io_write, io_seek, io_close, io_size, io_map, io_unmap,
                                opts.get());
    if (!t && f.thrown) std::rethrow_exception(f.thrown);
    if (!t) throw FormatError(std::string("TIFF cannot be opened: ") + (f.message[0] ? f.message : "not a TIFF"));
    return TiffPtr(t);
}

std::string reason(const TiffIo& f, const char* what) {
    return std::string(what) + (f.message[0] ? std::string(": ") + f.message : std::string());
}

}  // namespace

void write_tiff(const RasterView& image, Output& out) {
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    bool swap = false;
    switch (image.pixel_format) {
        case pf::Mono8: break;
        case pf::Mono10:
        case pf::Mono12:
        case pf::Mono14:
        case pf::Mono16: bits = 16; break;
        case pf::RGB8: samples = 3; break;
        case pf::BGR8:
            samples = 3;
            swap = true;
            break;
        case pf::RGB16:
            samples = 3;
            bits = 16;
            break;
        case pf::BGR16:
            samples = 3;
            bits = 16;
            swap = true;
            break;
        case pf::RGBa8: samples = 4; break;
        default: throw FormatError("TIFF cannot hold this pixel format");
    }
    if (samples > 1) photometric = PHOTOMETRIC_RGB;
    const uint64_t row_bytes = image.width * samples * (bits / 8);
    // Strips of about 64 KiB: few enough that the strip table and the per-strip calls cost nothing, small
    // enough that a reader holds one at a time. libtiff's own default aims at 8 KiB, a single row of a
    // camera frame.
    const uint32_t rows_per_strip = static_cast<uint32_t>(
        std::clamp<uint64_t>(kStripBytes / std::max<uint64_t>(row_bytes, 1), 1, std::max<uint64_t>(image.height, 1)));
    TiffIo f;
    f.out = &out;
    // What the output threw comes first: a full disk is reported as such, not as a TIFF failure.
    const auto fail = [&f](const char* what) {
        if (f.thrown) std::rethrow_exception(f.thrown);
        throw FormatError(reason(f, what));
    };
    {
        TiffPtr t = open(f, "w");
        bool ok = TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width)) &&
                  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height)) &&
                  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, bits) &&
                  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, samples) &&
                  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, photometric) &&
                  TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
                  TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
                  TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        if (ok && samples == 4) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            ok = TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (!ok) fail("TIFF header not written");
        // Uncompressed strips hold the lines as they are, so they go to libtiff as raw strips, which it writes
        // and never changes: straight from the image when its lines follow each other as the file has them,
        // else gathered into a buffer of their own (padding dropped, red and blue swapped).
        const bool direct = !swap && image.line_pitch == row_bytes;
        std::vector<uint8_t> strip(direct ? 0 : row_bytes * rows_per_strip);
        const uint32_t step = bits / 8;
        for (uint64_t y0 = 0, s = 0; y0 < image.height; y0 += rows_per_strip, ++s) {
            const uint64_t rows = std::min<uint64_t>(rows_per_strip, image.height - y0);
            uint8_t* data = direct ? const_cast<uint8_t*>(image.data + y0 * row_bytes) : strip.data();
            for (uint64_t r = 0; !direct && r < rows; ++r) {
                uint8_t* row = strip.data() + r * row_bytes;
                std::memcpy(row, image.data + (y0 + r) * image.line_pitch, row_bytes);
                if (swap)
                    for (uint64_t x = 0; x < image.width; ++x)
                        for (uint32_t b = 0; b < step; ++b)
                            std::swap(row[(x * 3) * step + b], row[(x * 3 + 2) * step + b]);
            }
            const tmsize_t bytes = static_cast<tmsize_t>(rows * row_bytes);
            if (TIFFWriteRawStrip(t.get(), static_cast<uint32_t>(s), data, bytes) != bytes)
                fail("TIFF strip not written");
        }
        if (!TIFFFlush(t.get())) fail("TIFF not finished");
    }
    if (f.thrown || f.message[0]) fail("TIFF not finished");
}

Raster read_tiff(const uint8_t* bytes, size_t size) {
    TiffIo f;
    f.in = bytes;
    f.in_size = size;
    TiffPtr t = open(f, "rm");
    if (TIFFIsTiled(t.get())) throw FormatError("tiled TIFF not supported");
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        throw FormatError(reason(f, "TIFF without size or photometric interpretation"));
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLEFORMAT, &format);
    if (planar != PLANARCONFIG_CONTIG) throw FormatError("TIFF with separate planes not supported");
    if (format != SAMPLEFORMAT_UINT)
        throw FormatError("TIFF sample format " + std::to_string(format) + " not supported");
    uint32_t pixel_format = 0;
    if (photometric == PHOTOMETRIC_MINISBLACK && samples == 1 && (bits == 8 || bits == 16))
        pixel_format = bits == 8 ? pf::Mono8 : pf::Mono16;
    else if (photometric == PHOTOMETRIC_RGB && samples == 3 && (bits == 8 || bits == 16))
        pixel_format = bits == 8 ? pf::RGB8 : pf::RGB16;
    else if (photometric == PHOTOMETRIC_RGB && samples == 4 && bits == 8)
        pixel_format = pf::RGBa8;
    else
        throw FormatError("TIFF of photometric " + std::to_string(photometric) + ", " + std::to_string(samples) +
                          " samples of " + std::to_string(bits) + " bits not supported");
    Raster r = detail::make_raster(pixel_format, width, height, samples * bits);
    if (static_cast<uint64_t>(TIFFScanlineSize64(t.get())) != r.line_pitch)
        throw FormatError("TIFF line size does not match its header");
    for (uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(t.get(), r.data.data() + y * r.line_pitch, y, 0) != 1)
            throw FormatError(reason(f, "TIFF data unreadable"));
    return r;
}

}  // namespace pelkora_sdk::ip::files
