// avi_writer.h — AVI files of one video stream, written frame by frame into a sink: AVI 1.0 (one RIFF with
// an idx1 index) or AVI 2.0 (OpenDML: a super index in the header, an ix00 index per RIFF, further 'AVIX'
// RIFFs beyond the RIFF size limit, the total frame count in dmlh). Our own code: a general muxer writes the
// OpenDML structures by itself and could not honour the AVI 1.0 choice.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelkora_sdk::ip::avi {

// Why a frame cannot be taken; the video filer names its interface and operation in front.
class AviError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the bytes go (a temporary file in the filer; memory in tests).
class Sink {
public:
    virtual void Write(const void* data, size_t size) = 0;                     // appends
    virtual void WriteAt(uint64_t offset, const void* data, size_t size) = 0;  // patches what was written
    virtual uint64_t Size() const = 0;
    // Space set aside up to `end` without growing, so that the indexes Finish writes there cannot fail for
    // space; a sink that cannot set space aside does nothing.
    virtual void Reserve(uint64_t /*end*/) {}
    // Takes the end back to `size`, dropping what a failed frame left after it.
    virtual void Rewind(uint64_t size) noexcept = 0;

protected:
    ~Sink() = default;
};

struct StreamFormat {
    uint32_t width = 0, height = 0;
    uint16_t bits = 24;                       // uncompressed, rows top-down: 8 (grey palette), 24 (BGR) or 32 (BGRA)
    bool mjpeg = false;                       // Motion JPEG: one JPEG per frame
    double fps = 30;                          // 0 < fps <= 1000
    bool opendml = false;                     // AVI 2.0
    uint64_t riff_limit = uint64_t{1} << 30;  // largest RIFF chunk, 64 KiB to 1 GiB
    uint64_t max_file_size = 0;               // 0: no limit
};

// Bytes of one uncompressed frame: rows padded to 4 bytes.
uint64_t dib_frame_size(uint32_t width, uint32_t height, uint16_t bits);
// The frame rate as the rational the headers carry: rate / scale, the closest one whose terms are at most
// 2^31 - 1 (as readers hold them), the simplest that gives fps back exactly when there is one.
void rate_of(double fps, uint32_t& rate, uint32_t& scale);
// The header's microseconds per frame for that rate, rounded, at most 2^32 - 1.
uint32_t microseconds_per_frame(uint32_t rate, uint32_t scale);

class Writer {
public:
    // Writes the headers at once; the sink must be empty.
    Writer(Sink& sink, const StreamFormat& format);

    // Whether a frame of `size` bytes still fits this file under the file-size limit (and, for AVI 1.0,
    // the RIFF limit), counting what Finish will add. A file without frames takes any frame that fits an
    // empty file; one that does not is refused by AddFrame.
    bool Fits(size_t size) const;
    // Whether the frame fails to fit only because an AVI 1.0 file ends at its RIFF size limit.
    bool RiffLimitReached(size_t size) const;
    // Appends one frame (the encoded chunk data). AviError when it can never fit. A write that fails takes
    // the frame back whole: the writer and the sink stand as before the call, and Finish can still close the
    // file with the frames before it in the space the sink set aside.
    void AddFrame(const uint8_t* data, size_t size);
    uint32_t FrameCount() const { return total_frames_; }
    // Writes the indexes and patches the headers; the writer takes no frames afterwards.
    void Finish();

private:
    struct Entry {
        uint64_t offset;  // absolute offset of the chunk's header
        uint32_t size;    // data bytes, padding not counted
    };
    struct SuperEntry {
        uint64_t offset;
        uint32_t size, frames;
    };

    uint64_t chunk_bytes(size_t size) const { return 8 + ((size + 1) & ~size_t{1}); }
    bool riff_full(size_t size) const;
    void append_frame(const uint8_t* data, size_t size);
    void reserve_closing() { sink_.Reserve(sink_.Size() + closing_bytes(riff_entries_.size(), first_riff_)); }
    // Bytes the current RIFF still needs to be closed with `frames` frames in it.
    uint64_t closing_bytes(uint64_t frames, bool first_riff) const;
    void write_headers();
    void open_riff_avix();
    void close_riff();
    void put(const std::vector<uint8_t>& bytes) { sink_.Write(bytes.data(), bytes.size()); }

    Sink& sink_;
    StreamFormat f_;
    uint32_t rate_ = 30, scale_ = 1;
    bool finished_ = false;
    bool first_riff_ = true;
    uint64_t riff_start_ = 0, movi_start_ = 0;  // offsets of the current 'RIFF' and its 'movi' fourcc
    std::vector<Entry> riff_entries_;           // frames of the current RIFF
    std::vector<Entry> first_entries_;          // frames of the first RIFF (idx1)
    std::vector<SuperEntry> super_;             // one per finished RIFF (AVI 2.0)
    uint32_t total_frames_ = 0;
    uint32_t max_chunk_ = 0;
    // Offsets of the fields Finish patches.
    uint64_t avih_at_ = 0, strh_at_ = 0, indx_at_ = 0, dmlh_at_ = 0;
};

// Entries the super index reserves: a file whose RIFFs would need more is finished and the video goes on
// in the next file, as at the file-size limit.
inline constexpr uint32_t kSuperIndexEntries = 512;

}  // namespace pelkora_sdk::ip::avi
