// png.cpp — PNG through libpng's classic API, which keeps 16-bit samples exact (the simplified API would
// treat them as linear light). libpng reports errors by longjmp, so every setjmp lives in a small function
// that holds only C locals, and the C++ code around it owns the memory; a longjmp never crosses a C++ frame.
#include "ip/files/formats/image_files.h"
#include "pelkora_sdk/parking.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>

namespace pelkora_sdk::ip::files {

namespace {

// Everything the C-style steps touch: plain data only.
struct PngIo {
    // Set by the create calls and freed by png_write_done or png_read_done, which test each for
    // null, so a create that fails halfway leaves only what was made to destroy.
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Filled only by on_error; failure() falls back to "libpng could not start" while it is still
    // empty.
    char message[256] = {};
    // reading
    const uint8_t* in = nullptr;
    // read_bytes advances in_pos only after checking against in_size, so in_pos never passes
    // in_size and in_size - in_pos cannot wrap.
    size_t in_size = 0, in_pos = 0;
    // writing: where the bytes go, and what it threw (owned by the C++ caller)
    Output* out = nullptr;
    // Points at the caller's exception_ptr, which write_png checks before any libpng failure.
    std::exception_ptr* out_failure = nullptr;
};

// Never returns: png_longjmp jumps back to the setjmp in the running *_c function, which then
// returns -1.
void on_error(png_structp png, png_const_charp text) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "%s", text ? text : "libpng error");
    png_longjmp(png, 1);
}

// Warnings are dropped and libpng carries on; only errors stop a read or write.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep data, size_t length) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    // Compared as a remainder rather than in_pos + length, so a huge length cannot overflow;
    // png_error longjmps, so memcpy never runs past the input.
    if (length > io->in_size - io->in_pos) png_error(png, "file truncated");
    std::memcpy(data, io->in + io->in_pos, length);
    io->in_pos += length;
}

// What the output throws is kept for the caller; libpng then stops by its own longjmp, which leaves this
// frame with no C++ object alive.
void write_bytes(png_structp png, png_bytep data, size_t length) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    // The error is raised only after the catch block has ended, so the longjmp leaves no handler
    // or exception in flight.
    bool failed = false;
    try {
        io->out->write(data, length);
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        *io->out_failure = std::current_exception();
        failed = true;
    }
    if (failed) png_error(png, "write failed");
}

// Output has no flush of its own; every byte already went through write.
void flush_bytes(png_structp) {}

// What a write needs, as plain data.
struct PngWriteJob {
    // Narrowed to 32 bits by write_png, as png_set_IHDR takes them.
    uint32_t width, height;
    int bit_depth, color_type, level;
    bool bgr, swap16;
    const uint8_t* data;
    size_t line_pitch;
};

// Returns 0 on success; on failure io->message holds the reason.
int png_write_c(PngIo* io, const PngWriteJob* job) {
    io->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, io, on_error, on_warning);
    if (!io->png) return -1;
    io->info = png_create_info_struct(io->png);
    if (!io->info) return -1;
    // Any png_error after this point lands here; both structs exist, so png_write_done can free
    // them.
    if (setjmp(png_jmpbuf(io->png))) return -1;
    png_set_write_fn(io->png, io, write_bytes, flush_bytes);
    png_set_compression_level(io->png, job->level);
    png_set_IHDR(io->png, io->info, job->width, job->height, job->bit_depth, job->color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(io->png, io->info);
    if (job->swap16) png_set_swap(io->png);  // our samples are little-endian, PNG's big-endian
    if (job->bgr) png_set_bgr(io->png);
    for (uint32_t y = 0; y < job->height; ++y)
        png_write_row(io->png, const_cast<png_bytep>(job->data + y * job->line_pitch));
    png_write_end(io->png, io->info);
    return 0;
}

void png_write_done(PngIo* io) {
    if (io->png) png_destroy_write_struct(&io->png, io->info ? &io->info : nullptr);
}

// The header as read, and the transforms chosen from it.
struct PngHeader {
    png_uint_32 width, height;
    int bit_depth, color_type, interlace;
    bool has_trns;
    size_t rowbytes;
};

int png_read_header_c(PngIo* io, PngHeader* h) {
    io->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, io, on_error, on_warning);
    if (!io->png) return -1;
    io->info = png_create_info_struct(io->png);
    if (!io->info) return -1;
    if (setjmp(png_jmpbuf(io->png))) return -1;
    png_set_read_fn(io->png, io, read_bytes);
    // A header wider or taller than kMaxSide fails inside png_read_info, before any raster is
    // allocated.
    png_set_user_limits(io->png, kMaxSide, kMaxSide);
    png_read_info(io->png, io->info);
    png_get_IHDR(io->png, io->info, &h->width, &h->height, &h->bit_depth, &h->color_type, &h->interlace, nullptr,
                 nullptr);
    h->has_trns = png_get_valid(io->png, io->info, PNG_INFO_tRNS) != 0;
    // Palette images become RGB, or RGBA when tRNS is present; grey below 8 bits is widened to 8,
    // so read_png sees only 8- or 16-bit samples.
    if (h->color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(io->png);
        if (h->has_trns) png_set_tRNS_to_alpha(io->png);
    } else if (h->color_type == PNG_COLOR_TYPE_GRAY && h->bit_depth < 8) {
        png_set_expand_gray_1_2_4_to_8(io->png);
    }
    // Makes 16-bit samples arrive little-endian, matching what write_png swaps on the way out.
    if (h->bit_depth == 16) png_set_swap(io->png);
    // Adam7 files are then de-interlaced by png_read_image into whole rows.
    png_set_interlace_handling(io->png);
    png_read_update_info(io->png, io->info);
    // Taken after png_read_update_info so it counts the expanded pixels: a 100-pixel palette row
    // with tRNS gives 400 bytes.
    h->rowbytes = png_get_rowbytes(io->png, io->info);
    return 0;
}

// A fresh setjmp is needed because png_read_header_c has returned and its jump point is gone.
int png_read_rows_c(PngIo* io, png_bytepp rows) {
    if (setjmp(png_jmpbuf(io->png))) return -1;
    png_read_image(io->png, rows);
    png_read_end(io->png, nullptr);
    return 0;
}

void png_read_done(PngIo* io) {
    if (io->png) png_destroy_read_struct(&io->png, io->info ? &io->info : nullptr, nullptr);
}

std::string failure(const PngIo& io, const char* what) {
    return std::string(what) + ": " + (io.message[0] ? io.message : "libpng could not start");
}

}  // namespace

void write_png(const RasterView& image, int32_t level, Output& out) {
    // Defaults to 8 bits with no swaps; the switch sets the colour type and raises depth or bgr
    // where needed.
    PngWriteJob job{static_cast<uint32_t>(image.width),
                    static_cast<uint32_t>(image.height),
                    8,
                    0,
                    level,
                    false,
                    false,
                    image.data,
                    static_cast<size_t>(image.line_pitch)};
    switch (image.pixel_format) {
        case pf::Mono8: job.color_type = PNG_COLOR_TYPE_GRAY; break;
        case pf::Mono16:
            job.color_type = PNG_COLOR_TYPE_GRAY;
            job.bit_depth = 16;
            break;
        case pf::RGB8: job.color_type = PNG_COLOR_TYPE_RGB; break;
        case pf::BGR8:
            job.color_type = PNG_COLOR_TYPE_RGB;
            job.bgr = true;
            break;
        case pf::RGBa8: job.color_type = PNG_COLOR_TYPE_RGB_ALPHA; break;
        case pf::BGRa8:
            job.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
            job.bgr = true;
            break;
        case pf::RGB16:
            job.color_type = PNG_COLOR_TYPE_RGB;
            job.bit_depth = 16;
            break;
        case pf::BGR16:
            job.color_type = PNG_COLOR_TYPE_RGB;
            job.bit_depth = 16;
            job.bgr = true;
            break;
        default: throw FormatError("PNG cannot hold this pixel format");
    }
    // Checked after the format so an unsupported format is reported first.
    if (level < -1 || level > 9)
        throw FormatError("PNG compression level " + std::to_string(level) + " out of range [-1, 9]");
    job.swap16 = job.bit_depth == 16;
    std::exception_ptr thrown;
    PngIo io;
    io.out = &out;
    io.out_failure = &thrown;
    const int rc = png_write_c(&io, &job);
    // Runs before either throw so the libpng structs are freed on every path.
    png_write_done(&io);  // the reason stays in io.message
    // The output's own failure wins over libpng's generic "write failed".
    if (thrown) std::rethrow_exception(thrown);
    if (rc != 0) throw FormatError(failure(io, "PNG encoding failed"));
}

Raster read_png(const uint8_t* bytes, size_t size) {
    PngIo io;
    io.in = bytes;
    io.in_size = size;
    PngHeader h{};
    // Frees the libpng structs however this function leaves, including throws from make_raster or
    // the format checks.
    struct Done {
        PngIo* io;
        ~Done() { png_read_done(io); }
    } done{&io};
    if (png_read_header_c(&io, &h) != 0) throw FormatError(failure(io, "PNG header invalid"));

    uint32_t pixel_format = 0, bits = 0;
    const bool palette = h.color_type == PNG_COLOR_TYPE_PALETTE;
    // Grey of 1, 2 or 4 bits was widened, so all grey lands here; grey with alpha and 16-bit RGBA
    // reach the throw.
    if (h.color_type == PNG_COLOR_TYPE_GRAY) {
        pixel_format = h.bit_depth == 16 ? pf::Mono16 : pf::Mono8;
        bits = h.bit_depth == 16 ? 16 : 8;
    } else if (h.color_type == PNG_COLOR_TYPE_RGB || (palette && !h.has_trns)) {
        pixel_format = h.bit_depth == 16 ? pf::RGB16 : pf::RGB8;
        bits = h.bit_depth == 16 ? 48 : 24;
    } else if ((h.color_type == PNG_COLOR_TYPE_RGB_ALPHA && h.bit_depth == 8) || palette) {
        pixel_format = pf::RGBa8;
        bits = 32;
    } else {
        throw FormatError("PNG colour type " + std::to_string(h.color_type) + " with " + std::to_string(h.bit_depth) +
                          " bits not supported");
    }
    Raster r = detail::make_raster(pixel_format, h.width, h.height, bits);
    // Guards the row pointers below: a 10-pixel Mono16 row is 20 bytes both ways, and any
    // disagreement would let libpng write past a row.
    if (h.rowbytes != r.line_pitch) throw FormatError("PNG row size does not match its header");
    std::vector<png_bytep> rows(r.height);
    for (uint64_t y = 0; y < r.height; ++y) rows[y] = r.data.data() + y * r.line_pitch;
    if (png_read_rows_c(&io, rows.data()) != 0) throw FormatError(failure(io, "PNG decoding failed"));
    return r;
}

}  // namespace pelkora_sdk::ip::files
