// video_filer.cpp — writes registered images into AVI files, one registered name after another. Every call
// runs on the calling thread; the state is guarded by one mutex, released before any event is fired, so a
// callback may call back into the filer (Release included). A call that finds the filer released after a
// delivery stops there. Release never waits: when a frame is being written on another thread, the last call
// to leave finishes the file and frees the object. A finish that fails at Release still gives the object
// back, then throws to the caller of Release. A file is finished (its index written, the file flushed to the
// disk and renamed into place) with the mutex let go: the settings can be read and written meanwhile, and the
// calls that record wait for the finish to end, in their timed forms (pelkora_sdk/filer_waits.h) for at most
// the time they were given, so that a host waits in slices and looks for its signals between them.
#include "ip/files/video_filer.h"

#include <turbojpeg.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/faults.h"
#include "common/file_io.h"
#include "common/operation.h"
#include "image/image.h"
#include "ip/files/avi_writer.h"
#include "ip/files/filer_common.h"
#include "ip/files/formats/image_files.h"
#include "ip/object.h"
#include "pelkora_sdk/event_source.h"
#include "pelkora_sdk/filer_waits.h"
#include "pelkora_sdk/parking.h"
#include "pixel/formats.h"

namespace pelkora_sdk::ip {

namespace {

using GenICam::gcstring;
using Tarvo::EZtCallbackType;
using Tarvo::EZtVideoFileCompression_t;
using Tarvo::EZtVideoFileFormat_t;
constexpr uint32_t kMono8 = 0x01080001, kRGB8 = 0x02180014, kBGR8 = 0x02180015, kBGRa8 = 0x02200017;
constexpr uint64_t kMinLimit = uint64_t{64} << 10, kMaxRiff = uint64_t{1} << 30, kMaxFileSize = uint64_t{1} << 62;
constexpr int32_t kMaxFrameGap = 1000;
constexpr char kFinishStep[] = "video file finish";       // a test may hold it: a slow disk
constexpr char kFinishWait[] = "video file finish wait";  // where a test sees a call wait to record

struct VideoSettings {
    EZtVideoFileFormat_t format = EZtVideoFileFormat_t::AVI1;
    EZtVideoFileCompression_t compression = EZtVideoFileCompression_t::Uncompressed;
    uint32_t quality = 90;
    bool reverse_y = false;
    double fps = 30;
    uint64_t max_frames = 0;
    uint64_t max_file_size = 0;
    uint64_t riff_limit = kMaxRiff;
};

// The temporary file as the AVI writer's sink.
class FileSink final : public avi::Sink {
public:
    explicit FileSink(TempFile& f) : f_(f) {}
    void Write(const void* data, size_t size) override { f_.Write(data, size); }
    void WriteAt(uint64_t offset, const void* data, size_t size) override { f_.WriteAt(offset, data, size); }
    uint64_t Size() const override { return f_.Size(); }
    void Reserve(uint64_t end) override { f_.Reserve(end); }
    void Rewind(uint64_t size) noexcept override { f_.Rewind(size); }

private:
    TempFile& f_;
};

// Only counts: tells whether a frame fits a file before a name is used for it.
class CountingSink final : public avi::Sink {
public:
    void Write(const void*, size_t size) override { size_ += size; }
    void WriteAt(uint64_t, const void*, size_t) override {}
    uint64_t Size() const override { return size_; }
    void Rewind(uint64_t size) noexcept override { size_ = size < size_ ? size : size_; }

private:
    uint64_t size_ = 0;
};

// A registered name: as the program gave it (events and messages show it) and as it was meant when it was
// registered (where the file goes, whatever the working directory is later), with the file it reached then,
// if its folder existed.
struct FileName {
    std::string shown, path;
    std::optional<FileIdentity> identity;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
    FileIdentity id;
    if (!identify(path, id)) return std::nullopt;
    return id;
}

// A file this recording made: its name and where it is.
struct MadeFile {
    std::string shown;
    FileIdentity identity;
};

// One file being written. Opening it resolves and checks the target, so a frame accepted into it is a frame
// that reaches a file.
struct OpenFile {
    std::string name;
    TempFile file;
    FileSink sink;
    avi::Writer writer;
    uint32_t width, height, pixel_format;
    OpenFile(const FileName& n, const std::string& where, const avi::StreamFormat& f, uint32_t pf)
        : name(n.shown),
          file(where, n.path, GenTLCode::None),
          sink(file),
          writer(sink, f),
          width(f.width),
          height(f.height),
          pixel_format(pf) {}
};

// No registered name is left for the frame: refused as a frame number out of range is, so that a name
// registered next takes the next frame.
class NoNameLeft : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JpegHandle {
    void operator()(void* h) const { tjDestroy(h); }
};
struct JpegFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

// Events to fire once the state is settled and the lock is given up, in order.
using Events = std::vector<EventSpec>;

using Lock = std::unique_lock<std::timed_mutex>;

const FilerInfo kInfo(Tarvo::EZtFilerType_t::Video, "VideoFiler");

class VideoFiler final : public Tarvo::IZtVideoFiler,
                         public Tarvo::IZtFilerReleasable,
                         public CEventSource,
                         private Object {
public:
    VideoFiler() : map_(PELKORA_IFACE(IZtVideoFiler), "VideoFiler", features()) {}

    ~VideoFiler() override {
        exit_finish_.reset();  // first: the exit's finish uses every member
        // Released while a frame was being written elsewhere: that call left last, and the file is finished
        // here, quietly (the registrations are gone).
        Lock lock(m_);
        finish_quietly(lock);
    }

    // IZtCallbackSource comes from CEventSource.

    // IZtFiler
    const Tarvo::IZtFilerInfo* GetIZtFilerInfo() const override { return &kInfo; }
    GenApi::INodeMap* GetINodeMap() override {
        Call call(*this, PELKORA_OP(IZtVideoFiler, GetINodeMap));
        return FilerNodeMap(map_);
    }
    void CopySettings(const Tarvo::IZtFiler* source) override {
        Call call(*this, PELKORA_OP(IZtVideoFiler, CopySettings));
        Enter(PELKORA_OP(IZtFiler, CopySettings));
        const VideoFiler* other =
            &CopySource<VideoFiler>(source, PELKORA_OP(IZtVideoFiler, CopySettings), "VideoFiler");
        if (other == this) return;
        const VideoSettings s = other->settings(PELKORA_OP(IZtVideoFiler, CopySettings));
        std::lock_guard lock(m_);
        refuse_while_open(PELKORA_OP(IZtVideoFiler, CopySettings));
        s_ = s;
    }

    // IZtVideoFiler: settings
    EZtVideoFileFormat_t GetVideoFileFormat() const override {
        return Result(PELKORA_OP(IZtVideoFiler, GetVideoFileFormat),
                      settings(PELKORA_OP(IZtVideoFiler, GetVideoFileFormat)).format);
    }
    void SetVideoFileFormat(EZtVideoFileFormat_t format) override {
        CheckMember(PELKORA_OP(IZtVideoFiler, SetVideoFileFormat), format);
        set(PELKORA_OP(IZtVideoFiler, SetVideoFileFormat), true, [&](VideoSettings& s) { s.format = format; });
    }
    EZtVideoFileCompression_t GetVideoFileCompression() const override {
        return Result(PELKORA_OP(IZtVideoFiler, GetVideoFileCompression),
                      settings(PELKORA_OP(IZtVideoFiler, GetVideoFileCompression)).compression);
    }
    void SetVideoFileCompression(EZtVideoFileCompression_t compression) override {
        CheckMember(PELKORA_OP(IZtVideoFiler, SetVideoFileCompression), compression);
        set(PELKORA_OP(IZtVideoFiler, SetVideoFileCompression), true,
            [&](VideoSettings& s) { s.compression = compression; });
    }
    uint32_t GetQuality() const override { return settings(PELKORA_OP(IZtVideoFiler, GetQuality)).quality; }
    void SetQuality(uint32_t quality) override {
        CheckRangeU(PELKORA_OP(IZtVideoFiler, SetQuality), quality, 1, 100);
        set(PELKORA_OP(IZtVideoFiler, SetQuality), false, [&](VideoSettings& s) { s.quality = quality; });
    }
    bool GetReverseY() const override { return settings(PELKORA_OP(IZtVideoFiler, GetReverseY)).reverse_y; }
    void SetReverseY(bool reverse) override {
        set(PELKORA_OP(IZtVideoFiler, SetReverseY), true, [&](VideoSettings& s) { s.reverse_y = reverse; });
    }
    double GetFPS() const override { return settings(PELKORA_OP(IZtVideoFiler, GetFPS)).fps; }
    void SetFPS(double fps) override {
        CheckFloat(PELKORA_OP(IZtVideoFiler, SetFPS), fps, 0, 1000, true);
        set(PELKORA_OP(IZtVideoFiler, SetFPS), true, [&](VideoSettings& s) { s.fps = fps; });
    }
    size_t GetMaximumFrameCountPerFile() const override {
        return settings(PELKORA_OP(IZtVideoFiler, GetMaximumFrameCountPerFile)).max_frames;
    }
    void SetMaximumFrameCountPerFile(size_t count) override {
        CheckRangeU(PELKORA_OP(IZtVideoFiler, SetMaximumFrameCountPerFile), count, 0, 0xFFFFFFFFu);
        set(PELKORA_OP(IZtVideoFiler, SetMaximumFrameCountPerFile), false,
            [&](VideoSettings& s) { s.max_frames = count; });
    }
    void SetMaximumFileSize(uint64_t bytes) {
        if (bytes != 0) CheckRangeU(PELKORA_OP(IZtVideoFiler, SetMaximumFileSize), bytes, kMinLimit, kMaxFileSize);
        set(PELKORA_OP(IZtVideoFiler, SetMaximumFileSize), false, [&](VideoSettings& s) { s.max_file_size = bytes; });
    }
    void SetRiffChunkSizeLimit(uint64_t bytes) {
        CheckRangeU(PELKORA_OP(IZtVideoFiler, SetRiffChunkSizeLimit), bytes, kMinLimit, kMaxRiff);
        set(PELKORA_OP(IZtVideoFiler, SetRiffChunkSizeLimit), false, [&](VideoSettings& s) { s.riff_limit = bytes; });
    }

    // IZtVideoFiler: recording
    void RegisterFileName(const gcstring& filename) override { register_file_name(filename, -1); }
    // The calls that record wait at most `wait_ms` (negative: without limit) for another call's finish of a file
    // and for the lock; false, having done nothing, when the time ran out.
    bool register_file_name(const gcstring& filename, int64_t wait_ms) {
        Call call(*this, PELKORA_OP(IZtVideoFiler, RegisterFileName));
        Enter(PELKORA_OP(IZtVideoFiler, RegisterFileName));
        CheckFileName(PELKORA_OP(IZtVideoFiler, RegisterFileName), filename);
        FileName name{filename.str(), absolute_name(filename.str()), std::nullopt};
        // Two names of one file would have the second file renamed over the first, its frames lost: names are
        // compared by the file they reach (".", "..", links), and by their text where that cannot be told yet.
        name.identity = identity_of(name.path);
        const Lock lock = settled(wait_ms);  // a Reset finishing its file forgets the names after it
        if (!lock) return false;
        refuse_if_released(PELKORA_OP(IZtVideoFiler, RegisterFileName));
        for (const FileName& n : all_names_) {
            if (n.path == name.path)
                Fail<GenICam::InvalidArgumentException>(PELKORA_OP(IZtVideoFiler, RegisterFileName),
                                                        "'" + n.shown + "' is already registered");
            if (n.identity && name.identity && *n.identity == *name.identity)
                Fail<GenICam::InvalidArgumentException>(
                    PELKORA_OP(IZtVideoFiler, RegisterFileName),
                    "'" + name.shown + "' names the same file as '" + n.shown + "', which is already registered");
        }
        all_names_.push_back(name);
        unused_.push_back(name);
        return true;
    }

    bool IsStopped() const override {
        const Call call = guard(PELKORA_OP(IZtVideoFiler, IsStopped));
        Enter(PELKORA_OP(IZtVideoFiler, IsStopped));
        std::lock_guard lock(m_);
        return stopped_locked();
    }

    void RegisterImage(const Tarvo::IZtImage* image, int32_t frame_no) override { register_image(image, frame_no, -1); }
    bool register_image(const Tarvo::IZtImage* image, int32_t frame_no, int64_t wait_ms) {
        const char* const where = PELKORA_OP(IZtVideoFiler, RegisterImage);
        Call call(*this, where);
        Enter(where);
        CheckNotNull(where, image, "image");
        const uint32_t format = static_cast<uint32_t>(image->GetImagePixelFormat());
        if (format != kMono8 && format != kRGB8 && format != kBGR8 && format != kBGRa8) {
            const pixel::Format* f = pixel::find_format(format);
            Fail<GenICam::InvalidArgumentException>(
                where, "pixel format " + (f ? std::string(f->name) : hex(format)) + " not supported");
        }
        // Held while the frame is encoded: a result stored into the image meanwhile cannot free this memory.
        const auto held = image::Image::from(image, where).held_view(where);
        const pixel::ImageView& view = held.view;

        Events events;
        std::exception_ptr failure;
        std::string refusal, no_name;
        {
            Lock lock = settled(wait_ms);
            if (!lock) return false;
            refuse_if_released(where);
            if (failed_)
                Fail<GenICam::LogicalErrorException>(where, "the filer stopped after an error; Reset starts again");
            if (frame_no < 0 ||
                (last_frame_no_ && (frame_no <= *last_frame_no_ || frame_no - *last_frame_no_ > kMaxFrameGap)))
                Fail<GenICam::InvalidArgumentException>(
                    where, "frame number " + std::to_string(frame_no) + " out of range [" +
                               std::to_string(last_frame_no_ ? *last_frame_no_ + 1 : 0) + ", " +
                               std::to_string(last_frame_no_ ? *last_frame_no_ + kMaxFrameGap : INT32_MAX) + "]");
            if (open_ && (view.width != open_->width || view.height != open_->height || format != open_->pixel_format))
                Fail<GenICam::InvalidArgumentException>(
                    where, "image of " + std::to_string(view.width) + " x " + std::to_string(view.height) + " " +
                               std::string(view.format->name) + " differs from the file's first frame");
            try {
                record(lock, view, format, frame_no, events);
            } catch (const avi::AviError& e) {
                refusal = e.what();  // a frame no file can hold: refused, the filer goes on
            } catch (const NoNameLeft& e) {
                no_name = e.what();
            } catch (const GenICam::GenericException& e) {
                failure = std::current_exception();
                fail_locked(e, events);
            }
        }
        fire(events, where);
        if (failure) std::rethrow_exception(failure);
        if (!refusal.empty()) Fail<GenICam::InvalidArgumentException>(where, refusal);
        if (!no_name.empty()) Fail<GenICam::LogicalErrorException>(where, no_name);
        return true;
    }

    void Reset() override { reset(-1); }
    bool reset(int64_t wait_ms) {
        Call call(*this, PELKORA_OP(IZtVideoFiler, Reset));
        Enter(PELKORA_OP(IZtVideoFiler, Reset));
        Events events;
        std::exception_ptr failure;
        {
            Lock lock = settled(wait_ms);
            if (!lock) return false;
            refuse_if_released(PELKORA_OP(IZtVideoFiler, Reset));
            try {
                finish(lock, events, PELKORA_OP(IZtVideoFiler, Reset));
            } catch (const GenICam::GenericException& e) {
                failure = std::current_exception();
                fail_locked(e, events);
            }
            unused_.clear();
            all_names_.clear();
            made_.clear();
            last_frame_no_.reset();
            failed_ = false;
            riff_limit_reached_ = false;
        }
        fire(events, PELKORA_OP(IZtVideoFiler, Reset));
        if (failure) std::rethrow_exception(failure);
        return true;
    }

    // IZtReleasable: finishes an open file (Close event) unless a frame is being written on another thread,
    // then ends the registrations without waiting and lets the last call free the object.
    void Release() override {
        // Once only, also when a callback of the Close event below releases again.
        if (releasing_.exchange(true)) return;
        bump(Counter::Release);
        Call call(*this, PELKORA_OP(IZtVideoFiler,
                                    Release));  // the object outlives this function even when no other call holds it
        Events events;
        std::exception_ptr failure;
        {
            Lock lock(m_, std::try_to_lock);
            if (lock.owns_lock()) {
                try {
                    finish(lock, events, PELKORA_OP(IZtVideoFiler, Release));
                } catch (const GenICam::GenericException&) {
                    // The object is given back all the same; the caller still learns that its last file was
                    // not written, and where its frames were kept when only the rename failed.
                    failure = std::current_exception();
                }
            }
        }
        for (const EventSpec& e : events) Fire(e);
        Abandon();
        ReleaseObject();
        if (failure) std::rethrow_exception(failure);
    }

private:
    VideoSettings settings(const char* op) const {
        const Call call = guard(op);
        std::lock_guard lock(m_);
        return s_;
    }

    template <class F>
    void set(const char* op, bool refused_while_open, F&& f) {
        const Call call = guard(op);
        std::lock_guard lock(m_);
        if (refused_while_open) refuse_while_open(op);
        f(s_);
    }

    // A file being finished counts as open: a recording that rolls over makes its next file with the settings
    // it started with.
    void refuse_while_open(const char* op) const {
        const OpenFile* open = open_ ? open_.get() : finishing_;
        if (open) Fail<GenICam::LogicalErrorException>(op, "refused while '" + open->name + "' is open");
    }

    // m_, taken once no other call finishes a file: the recording is settled then. Waits at most `wait_ms` in
    // all (negative: without limit), woken when the finish ends; not owned when the time ran out.
    Lock settled(int64_t wait_ms) {
        const auto idle = [this] { return finishing_ == nullptr; };
        Lock lock(m_, std::try_to_lock);
        if (lock && idle()) return lock;  // as most calls find it, without reading the clock
        const WaitingAt waiting(kFinishWait);
        if (wait_ms < 0) {
            if (!lock) lock.lock();
            finished_.wait(lock, idle);
            return lock;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        if ((lock || lock.try_lock_until(deadline)) && !finished_.wait_until(lock, deadline, idle)) lock.unlock();
        return lock;
    }

    // A Release that came between the call's start and its taking the lock has finished the file already.
    void refuse_if_released(const char* op) const {
        if (IsReleased()) Fail<GenICam::LogicalErrorException>(op, "filer released");
    }

    // Every operation but Release counts as a call in progress, so the object outlives it.
    Call guard(const char* op) const { return Call(const_cast<VideoFiler&>(*this), op); }

    bool stopped_locked() const { return failed_ || (!open_ && !finishing_ && unused_.empty()); }

    // Encodes the frame, rolls over when the file is full, opens the next name and writes the frame after
    // any frames that repeat the previous one over a gap; NoNameLeft when there is no name to open. Events go
    // to `events`; m_ is held by `lock` (let go while a full file is finished).
    void record(Lock& lock, const pixel::ImageView& view, uint32_t format, int32_t frame_no, Events& events) {
        const VideoSettings s = s_;
        encode(view, format, s);
        if (open_) {
            // Within a file a gap repeats the previous frame, so playback keeps the frame rate.
            int32_t repeats = frame_no - *last_frame_no_ - 1;
            while (repeats-- > 0 && room(s, previous_.size())) add(lock, previous_, events);
            if (!room(s, frame_.size())) {
                riff_limit_reached_ = open_->writer.RiffLimitReached(frame_.size()) &&
                                      (s.max_frames == 0 || open_->writer.FrameCount() < s.max_frames);
                finish(lock, events, PELKORA_OP(IZtVideoFiler, RegisterImage));
            }
        }
        if (!open_) {
            avi::StreamFormat f;
            f.width = static_cast<uint32_t>(view.width);
            f.height = static_cast<uint32_t>(view.height);
            f.bits = format == kMono8 ? 8 : format == kBGRa8 ? 32 : 24;
            f.mjpeg = s.compression == EZtVideoFileCompression_t::MotionJPEG;
            f.fps = s.fps;
            f.opendml = s.format == EZtVideoFileFormat_t::AVI2;
            f.riff_limit = s.riff_limit;
            f.max_file_size = s.max_file_size;
            CountingSink counter;
            if (!avi::Writer(counter, f).Fits(frame_.size()))
                throw avi::AviError("frame of " + std::to_string(frame_.size()) +
                                    " bytes does not fit an empty file under the size limits");
            if (unused_.empty())
                throw NoNameLeft(riff_limit_reached_
                                     ? "no file name left: the AVI 1.0 limit of " + size_text(s.riff_limit) +
                                           " was reached; set the video file format to AVI2, or "
                                           "register more file names, to record on"
                                 : all_names_.empty() ? std::string("no file name was registered")
                                                      : std::string("no file name left"));
            const FileName name = unused_.front();
            unused_.pop_front();
            refuse_made_file(name);
            open_ = std::make_unique<OpenFile>(name, PELKORA_OP(IZtVideoFiler, RegisterImage), f, format);
            riff_limit_reached_ = false;
            events.emplace_back(EZtCallbackType::TarvoIPVideoFilerOpen, 0, name.shown);
        }
        add(lock, frame_, events);
        last_frame_no_ = frame_no;
        previous_.swap(frame_);
    }

    // A name that now reaches a file this recording made (a link or folder changed since it was registered)
    // would replace that file and lose its frames: refused before the file opens. m_ is held.
    void refuse_made_file(const FileName& name) const {
        const std::optional<FileIdentity> now = identity_of(name.path);
        if (!now) return;  // no folder: opening the file reports it
        for (const MadeFile& m : made_)
            if (m.identity == *now)
                Fail<GenICam::LogicalErrorException>(PELKORA_OP(IZtVideoFiler, RegisterImage),
                                                     "'" + name.shown + "' now names '" + m.shown +
                                                         "', a file this recording made; its frames are kept, and "
                                                         "this name is refused");
    }

    // Appends a chunk to the open file. A write that fails for space ends the recording with the frames that
    // fit: the writer has taken the failed frame back, and the file is finished under its name, its index
    // going into the space set aside for it. m_ is held by `lock`.
    void add(Lock& lock, const std::vector<uint8_t>& chunk, Events& events) {
        try {
            open_->writer.AddFrame(chunk.data(), chunk.size());
        } catch (const GenICam::GenericException& e) {
            const int error = open_->file.last_error();
            if ((error != ENOSPC && error != EDQUOT && error != EFBIG) || open_->writer.FrameCount() == 0) throw;
            const std::string full = e.GetDescription();
            const std::string frames = count_of_frames(open_->writer.FrameCount());
            finish(lock, events, PELKORA_OP(IZtVideoFiler, RegisterImage), "the " + frames);
            throw GenICam::RuntimeException(
                (full + "; the recording ended there, and the file holds the " + frames + " that fit").c_str(),
                __FILE__, __LINE__);
        }
    }

    // "1 GiB", "64 KiB": the RIFF limit as a user reads it.
    static std::string size_text(uint64_t bytes) {
        static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB"};
        int unit = 0;
        while (unit < 3 && bytes >= 1024 && bytes % 1024 == 0) {
            bytes /= 1024;
            ++unit;
        }
        return std::to_string(bytes) + " " + kUnits[unit];
    }

    static std::string count_of_frames(uint32_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

    bool room(const VideoSettings& s, size_t bytes) const {
        if (s.max_frames != 0 && open_->writer.FrameCount() >= s.max_frames) return false;
        return open_->writer.Fits(bytes);
    }

    // Finishes and renames the open file; Close event. Failures name op, the operation that finished the
    // file; a finish or rename that fails keeps the frames in the temporary file, whose name the message
    // gives. m_ is held by `lock` on entry and on return, failure or not, and let go in between: the index and
    // the flush take seconds for a large file on a slow disk. Meanwhile the file is finishing_, reached by
    // this call alone: the calls that record wait for it, and the settings take it for the open file.
    void finish(Lock& lock, Events& events, const char* op, const std::string& kept = "the frames") {
        if (!open_) return;
        const std::string where = op;
        const FileIdentity identity = open_->file.identity();
        made_.reserve(made_.size() + 1);  // nothing to fail once the file is there
        std::unique_ptr<OpenFile> f = std::move(open_);
        finishing_ = f.get();
        lock.unlock();
        std::exception_ptr failure;
        try {
            hold_point(kFinishStep);
            finish_file(*f, where, kept);
        } catch (...) {
            pelkora_sdk::PassOnForeignException();
            failure = std::current_exception();
        }
        lock.lock();
        finishing_ = nullptr;
        finished_.notify_all();
        if (failure) std::rethrow_exception(failure);
        made_.push_back({f->name, identity});
        events.emplace_back(EZtCallbackType::TarvoIPVideoFilerClose, 0, f->name);
    }

    // Writes the index and puts the file in place. A failure keeps the frames: see finish.
    static void finish_file(OpenFile& f, const std::string& where, const std::string& kept) {
        f.file.set_where(where);
        try {
            f.writer.Finish();
        } catch (const GenICam::GenericException& e) {
            // Every accepted frame is in the temporary file: it stays, and the message says where.
            const std::string text = std::string(e.GetDescription()) + "; " + kept + " kept in '" + f.file.Keep() + "'";
            throw GenICam::RuntimeException(text.c_str(), __FILE__, __LINE__);
        }
        f.file.Commit(where, kept.c_str());
    }

    // No caller waits here, so a failed finish goes to standard error; a failed rename keeps the frames, as
    // everywhere else.
    void finish_quietly(Lock& lock) noexcept {
        try {
            finish(lock, scratch_events_, PELKORA_OP(IZtVideoFiler, Release));
        } catch (const GenICam::GenericException& e) {
            std::fprintf(stderr, "pelkora: a video file could not be finished: %s\n", e.what());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelkora: a video file could not be finished: %s\n", e.what());
        } catch (...) {
            pelkora_sdk::PassOnForeignException();
            std::fprintf(stderr, "pelkora: a video file could not be finished\n");
        }
    }

    // After a failure while recording: the temporary file goes, the filer stops until Reset, and the Error
    // event carries the exception the call throws. m_ is held.
    void fail_locked(const GenICam::GenericException& e, Events& events) {
        open_.reset();
        failed_ = true;
        auto keep = std::make_shared<std::exception_ptr>(std::current_exception());
        events.emplace_back(EZtCallbackType::TarvoIPVideoFilerError, 0, e.GetDescription(),
                            std::shared_ptr<const GenICam::GenericException>(keep, &e));
    }

    // Fires without the lock; a callback that released the filer ends the call here.
    void fire(const Events& events, const char* op) {
        for (const EventSpec& e : events) {
            Fire(e);
            if (IsReleased()) Fail<GenICam::LogicalErrorException>(op, "filer released");
        }
    }

    // The frame as its chunk will hold it, into frame_.
    void encode(const pixel::ImageView& v, uint32_t format, const VideoSettings& s) {
        const uint32_t w = static_cast<uint32_t>(v.width), h = static_cast<uint32_t>(v.height);
        if (s.compression == EZtVideoFileCompression_t::MotionJPEG) {
            if (!jpeg_) jpeg_.reset(tjInitCompress());
            if (!jpeg_)
                Fail<GenICam::RuntimeException>(PELKORA_OP(IZtVideoFiler, RegisterImage), "JPEG encoder unavailable");
            const int pf = format == kMono8  ? TJPF_GRAY
                           : format == kRGB8 ? TJPF_RGB
                           : format == kBGR8 ? TJPF_BGR
                                             : TJPF_BGRX;
            const int sub = format == kMono8 ? TJSAMP_GRAY : s.quality < 90 ? TJSAMP_420 : TJSAMP_444;
            // One output buffer of the worst-case size for the filer's life: no allocation per frame.
            const unsigned long capacity = tjBufSize(static_cast<int>(w), static_cast<int>(h), sub);
            if (capacity == static_cast<unsigned long>(-1) || capacity > 0x7FFFFFFFul)
                Fail<GenICam::InvalidArgumentException>(PELKORA_OP(IZtVideoFiler, RegisterImage),
                                                        "image too large for Motion JPEG");
            if (capacity > jpeg_capacity_) {
                jpeg_out_.reset(tjAlloc(static_cast<int>(capacity)));
                jpeg_capacity_ = jpeg_out_ ? capacity : 0;
                if (!jpeg_out_)
                    Fail<GenICam::RuntimeException>(PELKORA_OP(IZtVideoFiler, RegisterImage),
                                                    "out of memory for a JPEG frame");
            }
            unsigned char* out = jpeg_out_.get();
            unsigned long size = jpeg_capacity_;
            const int rc = files::encode_jpeg(jpeg_.get(), v.data, static_cast<int>(w), static_cast<int>(h),
                                              static_cast<int>(v.line_pitch), pf, sub, static_cast<int>(s.quality),
                                              s.reverse_y, out, size);
            if (rc != 0)
                Fail<GenICam::RuntimeException>(PELKORA_OP(IZtVideoFiler, RegisterImage),
                                                std::string("JPEG encoding failed: ") + tjGetErrorStr2(jpeg_.get()));
            frame_.assign(out, out + size);
            return;
        }
        const uint16_t bits = format == kMono8 ? 8 : format == kBGRa8 ? 32 : 24;
        const uint64_t row = (uint64_t{w} * bits + 31) / 32 * 4;
        const uint32_t bpp = bits / 8;
        frame_.assign(row * h, 0);
        for (uint32_t k = 0; k < h; ++k) {
            // The stream is top-down (avi_writer.cpp): rows in order show the image upright.
            const uint8_t* src = v.data + (s.reverse_y ? h - 1 - k : k) * v.line_pitch;
            uint8_t* dst = frame_.data() + k * row;
            if (format == kRGB8) {
                for (uint32_t x = 0; x < w; ++x) {
                    dst[3 * x] = src[3 * x + 2];
                    dst[3 * x + 1] = src[3 * x + 1];
                    dst[3 * x + 2] = src[3 * x];
                }
            } else {
                std::memcpy(dst, src, size_t{w} * bpp);
            }
        }
    }

    // Integer features check before narrowing, so a value beyond the setter's type is refused, not wrapped.
    Feature checked(const char* name, const char* op, int64_t min, int64_t max, std::function<int64_t()> get,
                    std::function<void(int64_t)> set) {
        return IntFeature(name, min, max, std::move(get), [op, min, max, set = std::move(set)](int64_t v) {
            CheckRange(op, v, min, max);
            set(v);
        });
    }

    std::vector<Feature> features() {
        const auto max_size = static_cast<int64_t>(kMaxFileSize);
        return {
            EnumFeature(
                "VideoFileFormat", {{"AVI1", 0}, {"AVI2", 1}}, [this] { return int64_t(GetVideoFileFormat()); },
                [this](int64_t v) { SetVideoFileFormat(static_cast<EZtVideoFileFormat_t>(v)); }),
            EnumFeature(
                "VideoFileCompression", {{"Uncompressed", 0}, {"MotionJPEG", 1}},
                [this] { return int64_t(GetVideoFileCompression()); },
                [this](int64_t v) { SetVideoFileCompression(static_cast<EZtVideoFileCompression_t>(v)); }),
            checked(
                "Quality", PELKORA_OP(IZtVideoFiler, SetQuality), 1, 100, [this] { return int64_t{GetQuality()}; },
                [this](int64_t v) { SetQuality(static_cast<uint32_t>(v)); }),
            BoolFeature(
                "ReverseY", [this] { return GetReverseY(); }, [this](bool v) { SetReverseY(v); }),
            FloatFeature(
                "FPS", 0, 1000, [this] { return GetFPS(); }, [this](double v) { SetFPS(v); }),
            checked(
                "MaximumFrameCountPerFile", PELKORA_OP(IZtVideoFiler, SetMaximumFrameCountPerFile), 0, 0xFFFFFFFFu,
                [this] { return static_cast<int64_t>(GetMaximumFrameCountPerFile()); },
                [this](int64_t v) { SetMaximumFrameCountPerFile(static_cast<size_t>(v)); }),
            // File-size and RIFF limits exist in the node map only: they let tests roll over with small files.
            checked(
                "MaximumFileSize", PELKORA_OP(IZtVideoFiler, SetMaximumFileSize), 0, max_size,
                [this] {
                    return static_cast<int64_t>(settings(PELKORA_OP(IZtVideoFiler, GetMaximumFileSize)).max_file_size);
                },
                [this](int64_t v) { SetMaximumFileSize(static_cast<uint64_t>(v)); }),
            checked(
                "RiffChunkSizeLimit", PELKORA_OP(IZtVideoFiler, SetRiffChunkSizeLimit), static_cast<int64_t>(kMinLimit),
                static_cast<int64_t>(kMaxRiff),
                [this] {
                    return static_cast<int64_t>(settings(PELKORA_OP(IZtVideoFiler, GetRiffChunkSizeLimit)).riff_limit);
                },
                [this](int64_t v) { SetRiffChunkSizeLimit(static_cast<uint64_t>(v)); }),
            BoolFeature(
                "IsStopped", [this] { return IsStopped(); }, nullptr),
        };
    }

    mutable std::timed_mutex m_;
    std::condition_variable_any finished_;  // notified when finishing_ clears
    const OpenFile* finishing_ = nullptr;   // the file a call is finishing with m_ let go
    std::atomic<bool> releasing_{false};
    VideoSettings s_;
    std::deque<FileName> unused_;      // registered names not yet used, in order
    std::vector<FileName> all_names_;  // every name registered since Reset
    std::vector<MadeFile> made_;       // every file finished since Reset
    std::unique_ptr<OpenFile> open_;
    std::optional<int32_t> last_frame_no_;
    bool failed_ = false;
    bool riff_limit_reached_ = false;        // the last file ended at the AVI 1.0 size limit
    std::vector<uint8_t> frame_, previous_;  // encoded chunks: this frame and the one before
    std::unique_ptr<void, JpegHandle> jpeg_;
    std::unique_ptr<unsigned char, JpegFree> jpeg_out_;
    unsigned long jpeg_capacity_ = 0;
    Events scratch_events_;
    FeatureMap map_;
    // A normal end of the process finishes the open file with the frames it has, whatever thread was
    // recording: a call recording now holds m_ only while it writes, and a finish in progress is waited for.
    std::unique_ptr<ExitFinish> exit_finish_ = std::make_unique<ExitFinish>([this]() noexcept {
        Lock lock = settled(-1);
        finish_quietly(lock);
    });
};

}  // namespace

Tarvo::IZtFilerReleasable* CreateVideoFiler() { return new VideoFiler(); }

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk {

namespace {

// `timed` on this library's filer; the plain call, waiting as long as it takes, on another's.
template <class Timed, class Plain>
bool within(Tarvo::IZtVideoFiler* filer, Timed&& timed, Plain&& plain) {
    if (auto* own = dynamic_cast<ip::VideoFiler*>(filer)) return timed(*own);
    plain();
    return true;
}

}  // namespace

bool RegisterFileNameWithin(Tarvo::IZtVideoFiler* filer, const GenICam::gcstring& filename, int64_t timeout_ms) {
    return within(
        filer, [&](ip::VideoFiler& f) { return f.register_file_name(filename, timeout_ms); },
        [&] { filer->RegisterFileName(filename); });
}

bool RegisterImageWithin(Tarvo::IZtVideoFiler* filer, const Tarvo::IZtImage* image, int32_t frame_no,
                         int64_t timeout_ms) {
    return within(
        filer, [&](ip::VideoFiler& f) { return f.register_image(image, frame_no, timeout_ms); },
        [&] { filer->RegisterImage(image, frame_no); });
}

bool ResetWithin(Tarvo::IZtVideoFiler* filer, int64_t timeout_ms) {
    return within(
        filer, [&](ip::VideoFiler& f) { return f.reset(timeout_ms); }, [&] { filer->Reset(); });
}

}  // namespace pelkora_sdk
