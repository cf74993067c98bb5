// exceptions.cpp — GenericException keeps its texts in gcstrings so that what() stays valid for its life.
#include "GCBase/exceptions.h"

#include <string>

namespace GenICam {

GenericException::GenericException(const char* description, const char* source_file, unsigned source_line,
                                   const char* type)
    : description_(description), type_(type), file_(source_file), line_(source_line) {
    std::string w = std::string(type_.c_str()) + ": " + description_.c_str();
    // With an empty source file the location part is left out, so the same example reads just "E:
    // d".
    if (!file_.empty()) w += " : thrown in " + std::string(file_.c_str()) + ", line " + std::to_string(line_);
    what_ = gcstring(w);
}

GenericException::~GenericException() = default;

const char* GenericException::GetDescription() const noexcept { return description_.c_str(); }
const char* GenericException::GetSourceFileName() const noexcept { return file_.c_str(); }
unsigned GenericException::GetSourceLine() const noexcept { return line_; }
const char* GenericException::GetExceptionType() const noexcept { return type_.c_str(); }
const char* GenericException::what() const noexcept { return what_.c_str(); }

}  // namespace GenICam
