// errors.h — how the engine reports a failure: the GenICam exception kind, with the description
// "<subject>: <what>", where the subject is the node (or node map) the failure concerns.
#pragma once
#include <source_location>
#include <string>
#include <string_view>

#include "GCBase/exceptions.h"
#include "namespace.h"

namespace pelkora_sdk::genapi {

template <class E>
[[noreturn]] void fail(std::string_view subject, std::string_view what,
                       std::source_location where = std::source_location::current()) {
    std::string text;
    text.reserve(subject.size() + what.size() + 2);
    text.append(subject).append(": ").append(what);
    throw E(text.c_str(), where.file_name(), where.line());
}

// Quotes a name or text inside a message.
inline std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.append(1, '\'').append(s).append(1, '\'');
    return out;
}

}  // namespace pelkora_sdk::genapi

namespace pelkora_sdk::genapi {

// Runs a loading step; a PropertyException it throws gets the byte offset of the description appended.
template <class F>
void at_offset(size_t offset, F&& step) {
    try {
        step();
    } catch (const GenICam::PropertyException& e) {
        const std::string text = std::string(e.GetDescription()) + " (at byte " + std::to_string(offset) + ")";
        throw GenICam::PropertyException(text.c_str(), e.GetSourceFileName(), e.GetSourceLine());
    }
}

}  // namespace pelkora_sdk::genapi
