// errors.h — how the stand-in libraries report a failure: "<Interface>::<Operation>: <what>", with
// " [<code name> <code>]" appended when a GenTL error code applies. The code picks the GenICam exception
// kind, so a code and its kind never disagree; image processing throws a named kind without a code.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

#include "GCBase/exceptions.h"

namespace pelkora_sdk {

#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
// Standard libraries without std::source_location (clang 14 over libstdc++ 12): the throw site stays unnamed.
struct source_location {
    static constexpr source_location current() noexcept { return {}; }
    constexpr const char* file_name() const noexcept { return ""; }
    constexpr unsigned line() const noexcept { return 0; }
};
#endif

enum class GenTLCode : int32_t {
    None = 0,  // no code: the message carries no bracket
    Error = -1001,
    NotInitialized = -1002,
    ResourceInUse = -1004,
    AccessDenied = -1005,
    InvalidHandle = -1006,
    InvalidParameter = -1009,
    IO = -1010,
    Timeout = -1011,
    Abort = -1012,
    NotAvailable = -1014,
    InvalidIndex = -1017,
    ResourceExhausted = -1020,
};

const char* code_name(GenTLCode code);  // "ErrInvalidParameter"; "" for None

// The full description: where ("IZtDataStream::SetNumBuffers"), what, and the code's bracket.
std::string error_text(std::string_view where, std::string_view what, GenTLCode code);

// Throws the kind the code stands for (None: RuntimeException).
[[noreturn]] void fail(std::string_view where, std::string_view what, GenTLCode code,
                       source_location at = source_location::current());

// Throws kind E with "<where>: <what>" and no code (image processing, or a kind the code does not pick).
template <class E>
[[noreturn]] void fail_as(std::string_view where, std::string_view what,
                          source_location at = source_location::current()) {
    const std::string text = error_text(where, what, GenTLCode::None);
    throw E(text.c_str(), at.file_name(), at.line());
}

// "<value> out of range [<lo>, <hi>]" [ErrInvalidParameter] unless lo <= value <= hi.
void check_range(std::string_view where, int64_t value, int64_t lo, int64_t hi,
                 source_location at = source_location::current());
void check_range_u(std::string_view where, uint64_t value, uint64_t lo, uint64_t hi,
                   source_location at = source_location::current());
// "index <i> out of range [0, <count>)" [ErrInvalidIndex] unless index < count.
void check_index(std::string_view where, uint64_t index, uint64_t count,
                 source_location at = source_location::current());

std::string hex(uint64_t value);  // "0x1a"

}  // namespace pelkora_sdk
