// gcstring.h — the text type of the GenICam base library: a std::string with the GenICam names.
#pragma once
#include <string>
#include <vector>

namespace GenICam {

// A byte string; c_str() ends at the first NUL, as the GenICam text convention expects.
class gcstring {
public:
    gcstring() = default;
    gcstring(const char* s) : s_(s ? s : "") {}  // copies up to the first NUL
    gcstring(const char* s, size_t n) : s_(s ? std::string(s, n) : std::string()) {}
    gcstring(const std::string& s) : s_(s) {}
    const char* c_str() const { return s_.c_str(); }     // NUL-terminated view
    size_t size() const { return s_.size(); }            // length in bytes
    size_t length() const { return s_.size(); }          // same as size()
    bool empty() const { return s_.empty(); }            // true for ""
    const std::string& str() const { return s_; }        // the underlying bytes
    operator const char*() const { return s_.c_str(); }  // GenICam code passes gcstrings as C strings
    bool operator==(const gcstring& o) const { return s_ == o.s_; }
    bool operator!=(const gcstring& o) const { return s_ != o.s_; }
    bool operator<(const gcstring& o) const { return s_ < o.s_; }
    gcstring& operator+=(const gcstring& o) {
        s_ += o.s_;
        return *this;
    }
    friend gcstring operator+(gcstring a, const gcstring& b) { return a += b; }

private:
    std::string s_;
};

// A list of texts, as node and property names are handed out.
using gcstring_vector = std::vector<gcstring>;

}  // namespace GenICam
