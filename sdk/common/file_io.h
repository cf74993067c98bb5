// file_io.h — how the stand-in libraries write and read files. A save goes to a temporary file in the
// target's folder, made with the mode the target would get, and is renamed over the target only when every
// byte is written; on any failure the temporary file is removed and the target stays as it was.
#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace pelkora_sdk {

// Writes path through write(FILE*); write reports failure by throwing (the temporary file is removed and
// the exception goes on). I/O failures throw RuntimeException "<where>: cannot write '<path>': <strerror>",
// with code's bracket (GenTLCode::None for image processing).
void save_file(std::string_view where, const std::string& path, const std::function<void(std::FILE*)>& write,
               GenTLCode code = GenTLCode::IO);
void save_bytes(std::string_view where, const std::string& path, const void* data, size_t size,
                GenTLCode code = GenTLCode::IO);

// A temporary file that stays open across many writes (a video being recorded) and becomes the target by
// Commit. Discard (also by the destructor) removes it. Failures throw as save_file's.
class TempFile {
public:
    TempFile(std::string_view where, const std::string& target, GenTLCode code = GenTLCode::IO);
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void Write(const void* data, size_t size);                   // appends
    void WriteAt(uint64_t offset, const void* data, size_t size);  // overwrites; the end stays where it was
    uint64_t Size() const { return size_; }
    void Commit();            // closes and renames over the target; after it the object is empty
    void Discard() noexcept;  // closes and removes the temporary file

private:
    [[noreturn]] void fail_io(int error);
    std::string where_, target_, temp_;
    GenTLCode code_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Reads a whole regular file of at most max_size bytes; larger ones, directories, FIFOs and devices are
// refused before anything is read.
std::string read_file(std::string_view where, const std::string& path, size_t max_size,
                      GenTLCode code = GenTLCode::IO);

// Test control: the next save fails with this errno (0 disarms).
void fail_next_file_write(int error_number);

}  // namespace pelkora_sdk
