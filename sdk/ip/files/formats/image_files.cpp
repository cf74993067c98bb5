// image_files.cpp — which pixel formats each file kind takes and gives, recognition by content, and the
// checked arithmetic every reader shares.
#include "ip/files/formats/image_files.h"

#include <algorithm>
#include <cstring>

namespace pelkora_sdk::ip::files {

namespace detail {

// Readers pass header-derived sizes through this check, so a crafted value throws, naming the
// quantity, instead of wrapping.
uint64_t mul(uint64_t a, uint64_t b, const char* what) {
    uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) throw FormatError(std::string(what) + " overflows");
    return r;
}

uint64_t add(uint64_t a, uint64_t b, const char* what) {
    uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) throw FormatError(std::string(what) + " overflows");
    return r;
}

// Sides must lie in [1, kMaxSide], and the product pitch × height × planes must stay within
// kMaxPixelBytes. Both are checked before any pixel buffer is allocated.
void check_geometry(uint64_t width, uint64_t height, uint64_t line_pitch, uint32_t planes) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        throw FormatError("image size " + std::to_string(width) + " x " + std::to_string(height) +
                          " out of range [1, " + std::to_string(kMaxSide) + "]");
    const uint64_t bytes = mul(mul(line_pitch, height, "pixel data size"), planes, "pixel data size");
    if (bytes > kMaxPixelBytes)
        throw FormatError("pixel data of " + std::to_string(bytes) + " bytes exceeds the limit of " +
                          std::to_string(kMaxPixelBytes));
}

// The line pitch rounds the bits up to whole bytes with no row padding. For example, width 5 at 12
// bits gives (60 + 7) / 8 = 8 bytes. Geometry is checked before the zero-filled data is allocated.
Raster make_raster(uint32_t pixel_format, uint64_t width, uint64_t height, uint32_t bits_per_pixel) {
    Raster r;
    r.pixel_format = pixel_format;
    r.width = width;
    r.height = height;
    r.line_pitch = (mul(width, bits_per_pixel, "line size") + 7) / 8;
    check_geometry(width, height, r.line_pitch, 1);
    r.data.assign(r.line_pitch * height, 0);
    return r;
}

// Values are read in little-endian order whatever the host's byte order; rd32 and rd64 are built
// from the narrower reads.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t* p) { return rd16(p) | static_cast<uint32_t>(rd16(p + 2)) << 16; }
uint64_t rd64(const uint8_t* p) { return rd32(p) | static_cast<uint64_t>(rd32(p + 4)) << 32; }
// Values are appended in little-endian order, to match the rd functions.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

Chunks::Chunks(Output& out) : out_(out), buffer_(kSize) {}

// Returns room for `size` bytes at the end of the buffer, flushing first when they do not fit. The
// pointer stays valid only until the next extend or flush. An oversized piece grows the buffer,
// which stays grown.
uint8_t* Chunks::extend(size_t size) {
    if (used_ + size > buffer_.size()) {
        flush();
        if (size > buffer_.size()) buffer_.resize(size);  // a piece larger than a chunk goes whole
    }
    uint8_t* at = buffer_.data() + used_;
    used_ += size;
    return at;
}

// Writers must call this once at the end, or the last buffered bytes never reach the output.
void Chunks::flush() {
    if (used_) out_.write(buffer_.data(), used_);
    used_ = 0;
}

}  // namespace detail

// Writes at the current position. At the end it appends; otherwise it overwrites, growing the
// buffer when the write runs past its end.
void MemoryOutput::write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The end is computed with a check before anything changes, so an overflowing write leaves the
    // bytes untouched.
    const uint64_t end = detail::add(pos_, size, "file size");
    if (pos_ == bytes_.size()) {
        bytes_.insert(bytes_.end(), bytes, bytes + size);  // the usual case: appending, no zero fill
    } else {
        // After a seek beyond the end, resize zero-fills the gap before the copy.
        if (end > bytes_.size()) bytes_.resize(end);
        if (size) std::memcpy(bytes_.data() + pos_, bytes, size);
    }
    pos_ = end;
}

// No check is made here; a later write fills any gap with zeros.
void MemoryOutput::seek(uint64_t offset) { pos_ = offset; }

namespace {

// One row per file kind: what a writer takes and what a reader gives. TarvoRaw and CSV take families and
// are decided by rule below.
struct KindFormats {
    Kind kind;
    std::vector<uint32_t> writes;
    std::vector<uint32_t> reads;
};

// Made while the library loads, so that no static's guard is taken at a first save (a fork() landing
// meanwhile would leave it taken in the child).
const std::vector<KindFormats> kRows = [] {
    using namespace pf;
    // The reads list is narrower than the writes list. For example, Bitmap takes RGB8 but read_bmp
    // gives only Mono8, BGR8 or BGRa8.
    return std::vector<KindFormats>{
        {Kind::Bitmap, {Mono8, RGB8, BGR8, RGBa8, BGRa8}, {Mono8, BGR8, BGRa8}},
        {Kind::Jpeg, {Mono8, RGB8, BGR8}, {Mono8, RGB8}},
        {Kind::Tiff,
         {Mono8, Mono10, Mono12, Mono14, Mono16, RGB8, BGR8, RGB16, BGR16, RGBa8},
         {Mono8, Mono16, RGB8, RGB16, RGBa8}},
        {Kind::Png, {Mono8, Mono16, RGB8, BGR8, RGBa8, BGRa8, RGB16, BGR16}, {Mono8, Mono16, RGB8, RGB16, RGBa8}},
    };
}();

// Linear search over the rows. Kinds without a row, such as TarvoRaw and Csv, get null.
const KindFormats* row_of(Kind kind) {
    for (const KindFormats& r : kRows)
        if (r.kind == kind) return &r;
    return nullptr;
}

bool contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// CSV: unpacked mono, Bayer and RGB-family formats of 8 to 16 bits, one plane.
bool csv_takes(const FormatFacts& f) {
    // Samples must be whole bytes or 16-bit words with no packing, since write_csv reads them as
    // line[i] or rd16. A packed format whose bits_per_pixel differs from component_bits ×
    // components is refused.
    if (!f.known || f.planes != 1 || f.valid_bits < 8 || f.valid_bits > 16) return false;
    if (f.component_bits != 8 && f.component_bits != 16) return false;
    if (f.bits_per_pixel != f.component_bits * f.components) return false;
    if (f.mono || f.bayer) return f.components == 1;
    // rfind with position 0 is a starts-with test on the format's name.
    const bool rgb_family = f.name.rfind("RGB", 0) == 0 || f.name.rfind("BGR", 0) == 0;
    return f.color && rgb_family && (f.components == 3 || f.components == 4);
}

// Any known format with a positive size and plane count is taken, but only when a lookup is given.
bool raw_takes(uint32_t pixel_format, FormatLookup lookup) {
    if (pixel_format == pf::Unknown || !lookup) return false;
    const FormatFacts f = lookup(pixel_format);
    return f.known && f.bits_per_pixel > 0 && f.planes > 0;
}

// The length is tested first, so buffers shorter than the magic are never read past n.
bool starts_with(const uint8_t* b, size_t n, const char* magic, size_t m) {
    return n >= m && std::memcmp(b, magic, m) == 0;
}

}  // namespace

bool can_write(uint32_t pixel_format, Kind kind, FormatLookup lookup) {
    switch (kind) {
        case Kind::TarvoRaw: return raw_takes(pixel_format, lookup);
        // Without a lookup, CSV takes nothing.
        case Kind::Csv: return lookup && csv_takes(lookup(pixel_format));
        default: {
            const KindFormats* r = row_of(kind);
            return r && contains(r->writes, pixel_format);
        }
    }
}

bool can_read_as(uint32_t pixel_format, Kind kind, FormatLookup lookup) {
    switch (kind) {
        case Kind::TarvoRaw: return raw_takes(pixel_format, lookup);
        // CSV is written only, so nothing is ever read from it.
        case Kind::Csv: return false;
        default: {
            const KindFormats* r = row_of(kind);
            return r && contains(r->reads, pixel_format);
        }
    }
}

// Options reach only the JPEG and PNG writers. A kind value outside the switch falls through to
// the throw.
void write_file(const RasterView& image, Kind kind, const WriteOptions& options, FormatLookup lookup, Output& out) {
    switch (kind) {
        case Kind::TarvoRaw: return write_tarvo_raw(image, lookup, out);
        case Kind::Bitmap: return write_bmp(image, out);
        case Kind::Jpeg: return write_jpeg(image, options.jpeg_quality, out);
        case Kind::Tiff: return write_tiff(image, out);
        case Kind::Png: return write_png(image, options.png_level, out);
        case Kind::Csv: return write_csv(image, lookup, out);
    }
    throw FormatError("file format " + std::to_string(static_cast<int32_t>(kind)) + " not supported");
}

std::vector<uint8_t> write_file(const RasterView& image, Kind kind, const WriteOptions& options, FormatLookup lookup) {
    MemoryOutput out;
    write_file(image, kind, options, lookup, out);
    return std::move(out.bytes());
}

// The kind is recognised by its leading bytes, not by the file's name, and TIFF is recognised in
// both byte orders. Input shorter than every signature ends in "unknown file format".
Raster read_file(const uint8_t* bytes, size_t size, FormatLookup lookup) {
    if (starts_with(bytes, size, "ZTRAWIM1", 8)) return read_tarvo_raw(bytes, size, lookup);
    if (starts_with(bytes, size, "BM", 2)) return read_bmp(bytes, size);
    if (starts_with(bytes, size, "\xFF\xD8\xFF", 3)) return read_jpeg(bytes, size);
    if (starts_with(bytes, size, "II*\0", 4) || starts_with(bytes, size, "MM\0*", 4)) return read_tiff(bytes, size);
    if (starts_with(bytes, size, "\x89PNG", 4)) return read_png(bytes, size);
    throw FormatError("unknown file format");
}

}  // namespace pelkora_sdk::ip::files
