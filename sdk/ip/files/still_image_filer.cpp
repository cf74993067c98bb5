// still_image_filer.cpp — saves one image per file and loads files back. The formats themselves live in
// formats/, apart from the file system; this file checks the call, moves pixels between images and those
// formats, streams a save into the temporary file that replaces the target, and installs a loaded image
// only once it is complete.
#include "ip/files/still_image_filer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "GenApi/INodeMap.h"
#include "common/file_io.h"
#include "common/operation.h"
#include "image/image.h"
#include "ip/files/filer_common.h"
#include "ip/files/formats/image_files.h"
#include "ip/object.h"
#include "pixel/formats.h"

namespace pelkora_sdk::ip {

namespace {

using GenICam::gcstring;
using Tarvo::EZtPixelFormatNamingConvention_t;
using Tarvo::EZtStillImageFileFormat_t;

// The codecs' view of the pixel-format table.
files::FormatFacts facts_of(uint32_t value) {
    // Any value the table lacks, the unknown format, a format of zero pixel bits, or a compressed
    // one comes back as a default FormatFacts with known never set; only table entries fill the
    // fields below.
    files::FormatFacts f;
    const pixel::Format* p = pixel::find_format(value);
    if (!p || p->value == pixel::kUnknownFormat || p->pixel_bits == 0 || p->compressed) return f;
    f.known = true;
    f.name = std::string(p->name);
    f.bits_per_pixel = p->pixel_bits;
    f.planes = p->planes;
    f.components = p->components;
    f.component_bits = p->component_bits;
    f.valid_bits = p->depth;
    f.mono = p->mono;
    f.bayer = p->bayer;
    f.color = p->color;
    return f;
}

std::string format_name(uint32_t value) {
    const pixel::Format* p = pixel::find_format(value);
    // Gives the table's name for a known value; any value the table lacks comes back as its hex
    // text, so the error message still shows the raw format.
    return p ? std::string(p->name) : hex(value);
}

const char* kind_name(EZtStillImageFileFormat_t file) {
    static const char* const names[] = {"TarvoRaw", "Bitmap", "JPEG", "TIFF", "PNG", "CSV"};
    // Indexed by the enum's integer value, so the order of this table must follow the order of the
    // file-format enum.
    return names[static_cast<int32_t>(file)];
}

// A save's file as the formats see it: the stream of the temporary file. A failed write or seek throws as
// every failed write of a file does ("cannot write '<name>': <reason>").
class FileOutput final : public files::Output {
public:
    FileOutput(std::FILE* f, std::string where, std::string name)
        : f_(f), where_(std::move(where)), name_(std::move(name)) {}
    void write(const void* data, size_t size) override {
        // Cleared first so that fail() can tell a failure that set no errno, and report EIO for it
        // instead of a stale code.
        errno = 0;
        // A zero-size write skips fwrite and leaves the position as it was.
        if (size && std::fwrite(data, 1, size, f_) != size) fail();
        pos_ += size;
        // size_ holds the furthest byte ever written, not the current position: write 100 bytes,
        // seek to 10, write 4, and position is 14 while size stays 100.
        if (pos_ > size_) size_ = pos_;
    }
    void seek(uint64_t offset) override {
        errno = 0;
        // An offset above INT64_MAX cannot become an off_t and is refused as a failed seek; errno
        // is still 0 then, so the message shows EIO.
        if (offset > static_cast<uint64_t>(INT64_MAX) || ::fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0)
            fail();
        // Reached only when the seek succeeded, since fail() never returns.
        pos_ = offset;
    }
    uint64_t position() const override { return pos_; }
    uint64_t size() const override { return size_; }

private:
    [[noreturn]] void fail() const {
        const int error = errno ? errno : EIO;
        fail_as<GenICam::RuntimeException>(where_, "cannot write '" + name_ + "': " + std::strerror(error));
    }
    std::FILE* f_;
    std::string where_, name_;
    uint64_t pos_ = 0, size_ = 0;
};

// The setters keep quality in 1..100 and the compression level in -1..9.
struct StillSettings {
    uint32_t quality = 90;
    int32_t compression_level = 6;
};

const FilerInfo kInfo(Tarvo::EZtFilerType_t::StillImage, "StillImageFiler");

class StillImageFiler final : public Tarvo::IZtStillImageFiler,
                              public Tarvo::IZtFilerReleasable,
                              public ForkKept,
                              private Object {
public:
    // The features' getters and setters read settings_, which is declared before map_ and so is
    // constructed first.
    StillImageFiler() : map_(PELKORA_IFACE(IZtStillImageFiler), "StillImageFiler", features(), this) {}

    // IZtCallbackSource: this filer fires no events.
    Tarvo::ZtCallbackHandle RegisterCallback(Tarvo::IZtCallback*) override {
        // Registration is always refused, while DeregisterCallback accepts any handle and does
        // nothing.
        Fail<GenICam::LogicalErrorException>(PELKORA_OP(IZtStillImageFiler, RegisterCallback),
                                             "the still-image filer fires no events");
    }
    void DeregisterCallback(Tarvo::ZtCallbackHandle) override {}

    // IZtFiler
    const Tarvo::IZtFilerInfo* GetIZtFilerInfo() const override { return &kInfo; }
    GenApi::INodeMap* GetINodeMap() override {
        Call call(*this, PELKORA_OP(IZtStillImageFiler, GetINodeMap));
        return FilerNodeMap(map_);
    }
    void CopySettings(const Tarvo::IZtFiler* source) override {
        Call call(*this, PELKORA_OP(IZtStillImageFiler, CopySettings));
        Enter(PELKORA_OP(IZtFiler, CopySettings));
        const StillImageFiler* other =
            &CopySource<StillImageFiler>(source, PELKORA_OP(IZtStillImageFiler, CopySettings), "StillImageFiler");
        // Copying onto itself is skipped; otherwise the source's settings are copied out as one
        // value and then assigned here.
        if (other != this) settings_.Assign(other->settings_.Copy());
    }

    // IZtStillImageFiler
    bool IsSaveSupported(EZtPixelFormatNamingConvention_t format, EZtStillImageFileFormat_t file) const override {
        Enter(PELKORA_OP(IZtStillImageFiler, IsSaveSupported));
        CheckMember(PELKORA_OP(IZtStillImageFiler, IsSaveSupported), file);
        // Decided from the format table and the file kind alone: no file or image is touched.
        return files::can_write(static_cast<uint32_t>(format), static_cast<files::Kind>(file), facts_of);
    }
    bool IsLoadSupported(EZtPixelFormatNamingConvention_t format, EZtStillImageFileFormat_t file) const override {
        Enter(PELKORA_OP(IZtStillImageFiler, IsLoadSupported));
        CheckMember(PELKORA_OP(IZtStillImageFiler, IsLoadSupported), file);
        return files::can_read_as(static_cast<uint32_t>(format), static_cast<files::Kind>(file), facts_of);
    }

    void Save(const Tarvo::IZtImage* image, EZtStillImageFileFormat_t file, const gcstring& filename) override {
        const char* const where = PELKORA_OP(IZtStillImageFiler, Save);
        Call call(*this, where);
        Enter(where);
        CheckMember(where, file);
        CheckNotNull(where, image, "image");
        CheckFileName(where, filename);
        // The support check comes before the image is looked at or any file is opened, so an
        // unsupported pair fails with InvalidArgument naming both the format and the file kind.
        const uint32_t format = static_cast<uint32_t>(image->GetImagePixelFormat());
        const auto kind = static_cast<files::Kind>(file);
        if (!files::can_write(format, kind, facts_of))
            Fail<GenICam::InvalidArgumentException>(
                where, "pixel format " + format_name(format) + " not supported by " + kind_name(file));
        const pixel::ImageView v = image::Image::from(image, where).view(where);
        // One snapshot, so the JPEG quality and PNG level of this save come from the same settings
        // state.
        const StillSettings s = settings_.Copy();
        files::WriteOptions options;
        options.jpeg_quality = s.quality;
        options.png_level = s.compression_level;
        // The raster carries the view's data pointer, line pitch and plane count, so the codec
        // reads the image's own pixels.
        const files::RasterView raster{format, v.width, v.height, v.line_pitch, v.format->planes, v.data};
        save_file(
            where, filename.str(),
            [&](std::FILE* f) {
                FileOutput out(f, where, filename.str());
                try {
                    // A write or seek failure throws from FileOutput with its own message; only a
                    // codec's FormatError is rewrapped below, with the file name appended.
                    files::write_file(raster, kind, options, facts_of, out);
                } catch (const files::FormatError& e) {
                    Fail<GenICam::RuntimeException>(where, std::string(e.what()) + " ('" + filename.str() + "')");
                }
            },
            GenTLCode::None, Durability::Cached);
    }

    void Load(Tarvo::IZtImageBuffer* destination, const gcstring& filename) override {
        const char* const where = PELKORA_OP(IZtStillImageFiler, Load);
        Call call(*this, where);
        Enter(where);
        CheckNotNull(where, destination, "destination");
        image::ImageBuffer& buffer = image::ImageBuffer::from(destination, where);
        CheckFileName(where, filename);
        // Only regular files: a FIFO would block the open for ever, a device would read without end.
        struct stat st {};
        // A failing stat is not refused here; only a path that exists and is not a regular file
        // is.
        if (::stat(filename.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            Fail<GenICam::RuntimeException>(where, "'" + filename.str() + "' is not a regular file");
        // The read is capped at kMaxFileBytes.
        const std::string bytes = read_file(where, filename.str(), files::kMaxFileBytes, GenTLCode::None);
        files::Raster r;
        try {
            r = files::read_file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), facts_of);
        } catch (const files::FormatError& e) {
            // Bad file content is reported as InvalidArgument, whereas a failed write in Save is a
            // RuntimeException.
            Fail<GenICam::InvalidArgumentException>(where, std::string(e.what()) + " ('" + filename.str() + "')");
        }
        // The image rules (increments of the format) apply to loaded images as to made ones.
        image::check_geometry(r.width, r.height, r.pixel_format, where);
        // Every check above runs before the buffer is changed; the decoded bytes are copied into a
        // new block of exactly their size, with the decoded line pitch.
        pixel::BlockRef block = pixel::BlockRef::make(r.data.size(), r.line_pitch, where);
        std::memcpy(block.data(), r.data.data(), r.data.size());
        buffer.install(std::move(block), r.width, r.height, r.pixel_format, r.line_pitch);
    }

    uint32_t GetQuality() const override {
        return Result(PELKORA_OP(IZtStillImageFiler, GetQuality),
                      settings_.Read([](const StillSettings& s) { return s.quality; }));
    }
    void SetQuality(uint32_t quality) override {
        // Both limits are inclusive: 0 and 101 are refused, 1 and 100 are accepted.
        CheckRangeU(PELKORA_OP(IZtStillImageFiler, SetQuality), quality, 1, 100);
        settings_.Update([&](StillSettings& s) { s.quality = quality; });
    }
    int32_t GetCompressionLevel() const override {
        return Result(PELKORA_OP(IZtStillImageFiler, GetCompressionLevel),
                      settings_.Read([](const StillSettings& s) { return s.compression_level; }));
    }
    void SetCompressionLevel(int32_t level) override {
        // -1 is accepted as well as 0 through 9; -2 and 10 are refused.
        CheckRange(PELKORA_OP(IZtStillImageFiler, SetCompressionLevel), level, -1, 9);
        settings_.Update([&](StillSettings& s) { s.compression_level = level; });
    }

    // IZtReleasable
    void Release() override {
        // The release counter goes up only on the first Release, yet ReleaseObject is called on
        // every one.
        if (!IsReleased()) bump(Counter::Release);
        ReleaseObject();
    }

private:
    // Each feature's bounds match those of its setter, and the setter's own check runs again after
    // narrowing.
    std::vector<Feature> features() {
        // Checked before narrowing, so 2^32 + 50 is refused rather than taken as 50.
        return {IntFeature(
                    "Quality", 1, 100, [this] { return int64_t{GetQuality()}; },
                    [this](int64_t v) {
                        CheckRange(PELKORA_OP(IZtStillImageFiler, SetQuality), v, 1, 100);
                        SetQuality(static_cast<uint32_t>(v));
                    }),
                IntFeature(
                    "CompressionLevel", -1, 9, [this] { return int64_t{GetCompressionLevel()}; },
                    [this](int64_t v) {
                        CheckRange(PELKORA_OP(IZtStillImageFiler, SetCompressionLevel), v, -1, 9);
                        SetCompressionLevel(static_cast<int32_t>(v));
                    })};
    }

    Settings<StillSettings> settings_{*this};
    FeatureMap map_;
};

}  // namespace

// The caller receives ownership through the releasable interface and gives the object back with
// Release.
Tarvo::IZtFilerReleasable* CreateStillImageFiler() { return new StillImageFiler(); }

}  // namespace pelkora_sdk::ip
