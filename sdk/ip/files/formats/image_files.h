// image_files.h — the still-image file formats: each writer streams a raster into an Output as the bytes of
// a file, each reader turns a file's bytes back into a raster. No file system, no SDK objects: the
// still-image filer gives the writers its file and does the image plumbing, and the tests and fuzzers give
// them memory, so these stay testable and fuzzable on their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelkora_sdk::ip::files {

// Why a file cannot be written or read; the filer puts its interface and operation in front.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the codecs need to know of a pixel format (the filer fills it from the pixel-format table).
struct FormatFacts {
    bool known = false;           // false: the table has no such format
    std::string name;             // e.g. "Mono8"
    uint32_t bits_per_pixel = 0;  // all planes together
    uint32_t planes = 1;          // 3 for the planar formats
    uint32_t components = 0;      // 1 mono and Bayer, 3 RGB/BGR/YCbCr, 4 with alpha
    uint32_t component_bits = 0;  // container bits per component: 8 or 16 unpacked, N when packed
    uint32_t valid_bits = 0;      // the depth N
    bool mono = false, bayer = false, color = false;
};
using FormatLookup = FormatFacts (*)(uint32_t pixel_format);

// An image as laid out in memory: planes follow each other at line_pitch × height.
struct RasterView {
    uint32_t pixel_format = 0;
    uint64_t width = 0, height = 0, line_pitch = 0;
    uint32_t planes = 1;
    const uint8_t* data = nullptr;  // line_pitch × height × planes bytes
};

// An image a reader made; owns its bytes.
struct Raster {
    uint32_t pixel_format = 0;
    uint64_t width = 0, height = 0, line_pitch = 0;
    uint32_t planes = 1;
    std::vector<uint8_t> data;
    RasterView view() const { return {pixel_format, width, height, line_pitch, planes, data.data()}; }
};

// File kinds, valued as the library's still-image file-format enumeration.
enum class Kind : int32_t { TarvoRaw = 0, Bitmap = 1, Jpeg = 2, Tiff = 3, Png = 4, Csv = 5 };

struct WriteOptions {
    uint32_t jpeg_quality = 90;  // 1 to 100
    int32_t png_level = 6;       // -1 (zlib default) to 9
};

// Where a writer puts the file. Bytes go on at the position; TIFF, whose directory comes last, goes back
// to patch what it wrote before. Failures throw, and whatever an Output throws reaches the writer's caller
// unchanged (an I/O error stays an I/O error, not a format error).
class Output {
public:
    virtual void write(const void* data, size_t size) = 0;
    virtual void seek(uint64_t offset) = 0;  // may pass the end: the bytes skipped become zeros when written past
    virtual uint64_t position() const = 0;
    virtual uint64_t size() const = 0;

protected:
    ~Output() = default;
};

// The file in memory.
class MemoryOutput final : public Output {
public:
    void write(const void* data, size_t size) override;
    void seek(uint64_t offset) override;
    uint64_t position() const override { return pos_; }
    uint64_t size() const override { return bytes_.size(); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t pos_ = 0;
};

// Limits every reader enforces from the header, before anything is allocated or decoded.
inline constexpr uint64_t kMaxSide = 65535;
inline constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 30;
// Files beyond this are refused before they are read into memory.
inline constexpr uint64_t kMaxFileBytes = (uint64_t{1} << 31) - 1;

// Some PFNC values the codecs name directly.
namespace pf {
inline constexpr uint32_t Mono8 = 0x01080001, Mono10 = 0x01100003, Mono12 = 0x01100005, Mono14 = 0x01100025,
                          Mono16 = 0x01100007, RGB8 = 0x02180014, BGR8 = 0x02180015, RGBa8 = 0x02200016,
                          BGRa8 = 0x02200017, RGB16 = 0x02300033, BGR16 = 0x0230004B, Unknown = 0xFFFFFFFFu;
}

// True when `pixel_format` can be written as `kind`; `lookup` serves TarvoRaw and CSV, which take families.
bool can_write(uint32_t pixel_format, Kind kind, FormatLookup lookup);
// True when reading a file of `kind` can give `pixel_format` (a TarvoRaw file gives any format it holds).
bool can_read_as(uint32_t pixel_format, Kind kind, FormatLookup lookup);

// Writes `image` in `kind` to `out`; the caller has checked can_write. Throws FormatError, or what `out`
// throws.
void write_file(const RasterView& image, Kind kind, const WriteOptions& options, FormatLookup lookup, Output& out);
// The same file in memory.
std::vector<uint8_t> write_file(const RasterView& image, Kind kind, const WriteOptions& options, FormatLookup lookup);
// Recognises the file by its first bytes and reads it. Throws FormatError ("unknown file format" for
// content that is no known kind; CSV is written only).
Raster read_file(const uint8_t* bytes, size_t size, FormatLookup lookup);

// One writer and reader per format; read_* expect the kind already recognised.
void write_tarvo_raw(const RasterView& image, FormatLookup lookup, Output& out);
Raster read_tarvo_raw(const uint8_t* bytes, size_t size, FormatLookup lookup);
void write_bmp(const RasterView& image, Output& out);
Raster read_bmp(const uint8_t* bytes, size_t size);
void write_csv(const RasterView& image, FormatLookup lookup, Output& out);
void write_jpeg(const RasterView& image, uint32_t quality, Output& out);
// One JPEG, accurate DCT, of lines in TurboJPEG's pixel format `tj_format` (rows `line_pitch` apart, the last
// first when `bottom_up`) by `encoder` (a TurboJPEG compressor) into `out`, which has room for `size` bytes
// (tjBufSize); `size` becomes the JPEG's. The still and the Motion JPEG writers share it. Returns TurboJPEG's
// result: 0, or -1 with the reason in the encoder.
int encode_jpeg(void* encoder, const uint8_t* lines, int width, int height, int line_pitch, int tj_format,
                int subsampling, int quality, bool bottom_up, unsigned char* out, unsigned long& size);
Raster read_jpeg(const uint8_t* bytes, size_t size);
void write_png(const RasterView& image, int32_t level, Output& out);
Raster read_png(const uint8_t* bytes, size_t size);
void write_tiff(const RasterView& image, Output& out);
Raster read_tiff(const uint8_t* bytes, size_t size);

// Shared helpers of the readers and writers.
namespace detail {
// a × b and a + b, or FormatError naming `what` when the result would not fit 64 bits.
uint64_t mul(uint64_t a, uint64_t b, const char* what);
uint64_t add(uint64_t a, uint64_t b, const char* what);
// Refuses sides of 0 or beyond kMaxSide and pixel memory beyond kMaxPixelBytes.
void check_geometry(uint64_t width, uint64_t height, uint64_t line_pitch, uint32_t planes);
// A raster of `pixel_format` with the unpadded line pitch, memory not yet filled.
Raster make_raster(uint32_t pixel_format, uint64_t width, uint64_t height, uint32_t bits_per_pixel);
uint16_t rd16(const uint8_t* p);
uint32_t rd32(const uint8_t* p);
uint64_t rd64(const uint8_t* p);
void put16(std::vector<uint8_t>& out, uint16_t v);
void put32(std::vector<uint8_t>& out, uint32_t v);
void put64(std::vector<uint8_t>& out, uint64_t v);

// Gathers small pieces into writes of about 64 KiB: a line at a time would cost a system call per line.
class Chunks {
public:
    explicit Chunks(Output& out);
    // Room for `size` more bytes, for the caller to fill at once; what was gathered before is written out
    // first when they would not fit.
    uint8_t* extend(size_t size);
    void take_back(size_t size) { used_ -= size; }  // the last `size` bytes of that room stay unused
    void flush();  // every gathered byte to the output; also what the caller does at its end

private:
    static constexpr size_t kSize = 64 * 1024;
    Output& out_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
};
}  // namespace detail

}  // namespace pelkora_sdk::ip::files
