// file_io.h — how the stand-in libraries write and read files.
//
// A save follows a symbolic link to the file it names and replaces that file atomically: the bytes go to a
// temporary file in the target's own folder, readable by its owner only while it is written, and are renamed
// over the target only when every byte is written. Just before the rename the new file gets what a file made
// or written in place would have: a new one the mode the umask (or the folder's default ACL) gives; a replaced
// one the old owner, group and mode, the set-id bits dropped where the owner or group cannot be kept. An
// existing target that is not a regular file (a folder, a FIFO, a device) is refused before anything is
// written, and nothing else in the file system changes. A save does no more than open() would allow: an
// existing target the caller may not write is refused ("Permission denied"), so is one in a folder the caller
// may not write (the file is never written in place), and in a sticky folder the caller may write a link is
// followed, and a regular file replaced, only when it belongs to the caller or to the folder's owner. What the
// rename could not do is refused before anything is written too: replacing an append-only or immutable file,
// or renaming in an append-only or immutable folder. On any failure the temporary file is removed and the
// target stays as it was. The temporary file is hidden and named for its target:
// ".pelkora-save-<up to 64 bytes of the target's name>-<ten random letters and digits>".
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/errors.h"

namespace pelkora_sdk {

// Whether a save reaches the disk before it returns. Either way a program that ends, crashes or is killed
// leaves the old file or the new one whole (the kernel keeps what was written), and no reader sees half a file.
// A flushed save is on the disk, file and name, once it returns, so a power cut or a system crash leaves the old
// file or the new one whole too: for what took long to make or is hard to make again (a recording, settings).
// A cached one is left to the kernel, as most programs leave theirs: a power cut before the kernel writes it out
// (about half a minute at most, by default) may bring it back empty or missing, and where it replaced a file,
// the old content lost as well. Flushing costs a few milliseconds a save.
enum class Durability { Flushed, Cached };

// Writes path through write(FILE*); write reports failure by throwing (the temporary file is removed and
// the exception goes on). I/O failures throw RuntimeException "<where>: cannot write '<path>': <strerror>",
// with code's bracket (GenTLCode::None for image processing).
void save_file(std::string_view where, const std::string& path, const std::function<void(std::FILE*)>& write,
               GenTLCode code = GenTLCode::IO, Durability durability = Durability::Flushed);
void save_bytes(std::string_view where, const std::string& path, const void* data, size_t size,
                GenTLCode code = GenTLCode::IO, Durability durability = Durability::Flushed);

// The name made absolute against the working directory of now, so that a later change of directory does not
// move the file it names; an absolute name (or one that cannot be completed) comes back as it is.
std::string absolute_name(const std::string& path);

// Where a save lands: the folder (device and inode) and the name in it. Two names with one identity are one
// file: a save to either replaces the same entry. Hard links are separate names, each replaced on its own.
struct FileIdentity {
    uint64_t dev = 0, ino = 0;
    std::string name;
    bool operator==(const FileIdentity& o) const { return dev == o.dev && ino == o.ino && name == o.name; }
};

// The identity a save to `path` would replace now, links on its last component followed as a save follows
// them and the folder as the kernel resolves it; false when it cannot be told (no such folder, a link loop).
bool identify(const std::string& path, FileIdentity& out);

// A temporary file that stays open across many writes (a video being recorded) and becomes the target by
// Commit. The target is resolved and checked when the object is made, and its folder is held open, so the
// file lands where it was meant to whatever the working directory does meanwhile. Discard (also by the
// destructor) removes it; so does the end of the process, for one still open then that its owner does not
// finish (ExitFinish). Failures throw as save_file's.
class TempFile {
public:
    TempFile(std::string_view where, const std::string& target, GenTLCode code = GenTLCode::IO,
             Durability durability = Durability::Flushed);
    ~TempFile();
    TempFile(TempFile&& other) = delete;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void Write(const void* data, size_t size);                     // appends
    void WriteAt(uint64_t offset, const void* data, size_t size);  // overwrites; the end stays where it was
    uint64_t Size() const { return size_; }
    // Sets aside the disk space up to `end` without growing the file, so that writing there later cannot
    // fail for space; on a file system that cannot do so it does nothing.
    void Reserve(uint64_t end);
    // Takes the end back to `size` (what came after is cut off at Commit): a write that failed half-way.
    void Rewind(uint64_t size) noexcept;
    int last_error() const { return error_; }  // the errno of the last failure, 0 if none
    // Closes and renames over the target, a flushed file flushed before the rename and its folder after it;
    // after it the object is empty. Failures name `where`. With `kept` set, a failure before the rename keeps
    // the temporary file and the message ends "; <kept> kept in '<its path>'", so nothing written is lost;
    // otherwise the temporary file is removed. A failure of the folder's flush comes with the new file in place.
    void Commit(std::string_view where, const char* kept = nullptr);
    void Commit() { Commit(where_); }
    void set_where(std::string_view where) { where_ = where; }  // the operation later failures name
    void Discard() noexcept;                                    // closes and removes the temporary file
    // Closes the temporary file and leaves it where it is, holding what was written; returns its path. Only
    // building the path can fail (memory), and then before anything changed.
    std::string Keep();
    const FileIdentity& identity() const { return identity_; }  // where Commit puts the file

private:
    friend void save_file(std::string_view, const std::string&, const std::function<void(std::FILE*)>&, GenTLCode,
                          Durability);
    [[noreturn]] void fail_io(std::string_view where, int error);
    std::string where_, target_, name_, temp_, shown_folder_;
    FileIdentity identity_;
    GenTLCode code_;
    int dir_ = -1, fd_ = -1;
    uint64_t size_ = 0;
    bool cut_to_size() noexcept;  // drops what lies past size_: a failed write's start, space set aside
    uint64_t reserved_ = 0;       // the end of the space set aside
    bool rewound_ = false, can_reserve_ = true;
    int error_ = 0;
    mode_t new_mode_ = 0;  // the mode a new file made in the folder got when this one was made
    bool flushed_;
};

// What a temporary file's owner does with it at a normal end of the process, in place of its removal: a
// recording still open then is finished with the frames it has, whatever thread was recording it. Made by the
// owner for its life; `finish` must never throw, and waits only for the owner's own short locks. A child made
// by fork() runs none of its parent's. The destructor waits for a finish the exit is running.
class ExitFinish {
public:
    explicit ExitFinish(std::function<void()> finish);
    ~ExitFinish();
    ExitFinish(const ExitFinish&) = delete;
    ExitFinish& operator=(const ExitFinish&) = delete;

    struct Hook {
        std::mutex m;  // held while the exit runs `finish`
        std::function<void()> finish;
    };

private:
    std::shared_ptr<Hook> hook_;
};

// A regular file opened for reading, its size known before anything is read. Directories, FIFOs and devices
// are refused at once (a FIFO would block for ever, a device never ends); a read that comes short (the file
// shrank) fails. Failures throw RuntimeException "<where>: cannot read '<path>': <strerror>" with code's
// bracket.
class ReadFile {
public:
    ReadFile(std::string_view where, const std::string& path, GenTLCode code = GenTLCode::IO);
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    uint64_t size() const { return size_; }
    void read(void* out, size_t bytes);  // exactly `bytes` more bytes

private:
    std::string where_, path_;
    GenTLCode code_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Reads a whole regular file of at most max_size bytes; larger ones, directories, FIFOs and devices are
// refused before anything is read.
std::string read_file(std::string_view where, const std::string& path, size_t max_size, GenTLCode code = GenTLCode::IO);

// Test control: the next save fails with this errno (0 disarms).
void fail_next_file_write(int error_number);
// Test control: the nth flush to the disk from now (1: the next) fails with this errno (0 disarms). A flushed
// save flushes its file before the rename and its folder after it.
void fail_file_flush(int nth, int error_number);

}  // namespace pelkora_sdk
