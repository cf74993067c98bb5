#include "common/errors.h"

#include <cstdio>

namespace pelkora_sdk {

// A value outside the listed cases, such as an integer cast to GenTLCode, skips the switch and
// falls through to "ErrError".
const char* code_name(GenTLCode code) {
    switch (code) {
        case GenTLCode::None: return "";
        case GenTLCode::Error: return "ErrError";
        case GenTLCode::NotInitialized: return "ErrNotInitialized";
        case GenTLCode::ResourceInUse: return "ErrResourceInUse";
        case GenTLCode::AccessDenied: return "ErrAccessDenied";
        case GenTLCode::InvalidHandle: return "ErrInvalidHandle";
        case GenTLCode::InvalidParameter: return "ErrInvalidParameter";
        case GenTLCode::IO: return "ErrIO";
        case GenTLCode::Timeout: return "ErrTimeout";
        case GenTLCode::Abort: return "ErrAbort";
        case GenTLCode::NotAvailable: return "ErrNotAvailable";
        case GenTLCode::InvalidIndex: return "ErrInvalidIndex";
        case GenTLCode::ResourceExhausted: return "ErrResourceExhausted";
    }
    return "ErrError";
}

// The 40 extra reserved bytes cover ": ", the brackets, the longest code name and the number.
// Example: where "IZtDataStream::SetNumBuffers", what "0 out of range [1, 10]", InvalidParameter
// gives "IZtDataStream::SetNumBuffers: 0 out of range [1, 10] [ErrInvalidParameter -1009]".
std::string error_text(std::string_view where, std::string_view what, GenTLCode code) {
    std::string text;
    text.reserve(where.size() + what.size() + 40);
    text.append(where).append(": ").append(what);
    if (code != GenTLCode::None) {
        text.append(" [").append(code_name(code)).append(" ").append(std::to_string(static_cast<int32_t>(code)));
        text.append("]");
    }
    return text;
}

// Only five codes pick a specific kind; ResourceInUse, IO, Abort, NotAvailable, ResourceExhausted,
// Error and None all throw RuntimeException. The text is built first, so the message matches what
// error_text returns for the same arguments.
void fail(std::string_view where, std::string_view what, GenTLCode code, source_location at) {
    const std::string text = error_text(where, what, code);
    const char* file = at.file_name();
    const unsigned line = at.line();
    switch (code) {
        case GenTLCode::NotInitialized:
        case GenTLCode::InvalidHandle: throw GenICam::LogicalErrorException(text.c_str(), file, line);
        case GenTLCode::AccessDenied: throw GenICam::AccessException(text.c_str(), file, line);
        case GenTLCode::InvalidParameter: throw GenICam::InvalidArgumentException(text.c_str(), file, line);
        case GenTLCode::Timeout: throw GenICam::TimeoutException(text.c_str(), file, line);
        case GenTLCode::InvalidIndex: throw GenICam::OutOfRangeException(text.c_str(), file, line);
        default: throw GenICam::RuntimeException(text.c_str(), file, line);
    }
}

// Both bounds are inclusive: check_range(w, 5, 0, 4) throws InvalidArgumentException with "5 out
// of range [0, 4] [ErrInvalidParameter -1009]", while 4 passes.
void check_range(std::string_view where, int64_t value, int64_t lo, int64_t hi, source_location at) {
    if (value >= lo && value <= hi) return;
    fail(where, std::to_string(value) + " out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]",
         GenTLCode::InvalidParameter, at);
}

// The unsigned twin compares without sign conversion, so values above INT64_MAX are judged
// correctly.
void check_range_u(std::string_view where, uint64_t value, uint64_t lo, uint64_t hi, source_location at) {
    if (value >= lo && value <= hi) return;
    fail(where, std::to_string(value) + " out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]",
         GenTLCode::InvalidParameter, at);
}

// The range is half-open: index equal to count fails, and a count of 0 rejects every index.
void check_index(std::string_view where, uint64_t index, uint64_t count, source_location at) {
    if (index < count) return;
    fail(where, "index " + std::to_string(index) + " out of range [0, " + std::to_string(count) + ")",
         GenTLCode::InvalidIndex, at);
}

// Lowercase digits after "0x"; the largest value needs 2 + 16 characters plus the terminator,
// which fits in 24.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace pelkora_sdk
