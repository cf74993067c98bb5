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

// Reads a whole file of at most max_size bytes (larger ones are refused before reading).
std::string read_file(std::string_view where, const std::string& path, size_t max_size,
                      GenTLCode code = GenTLCode::IO);

// Test control: the next save fails with this errno (0 disarms).
void fail_next_file_write(int error_number);

}  // namespace pelkora_sdk
