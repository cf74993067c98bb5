// exceptions.h — the GenICam exception family. GenericException is its own root: it does not derive
// from std::exception, so code that catches std::exception never sees a GenICam failure by accident.
#pragma once
#include "GCBase/gcstring.h"

namespace GenICam {

class GenericException {
public:
    // description: the message; type: the exception's kind name; file/line: where it was thrown.
    GenericException(const char* description, const char* source_file = "", unsigned source_line = 0,
                     const char* type = "GenericException");
    virtual ~GenericException();
    GenericException(const GenericException&) = default;
    GenericException& operator=(const GenericException&) = default;

    const char* GetDescription() const noexcept;     // the message as thrown (may be empty, any bytes)
    const char* GetSourceFileName() const noexcept;  // the file that threw
    unsigned GetSourceLine() const noexcept;         // the line that threw
    const char* GetExceptionType() const noexcept;   // the kind name, e.g. "AccessException"
    virtual const char* what() const noexcept;       // "<type>: <description> : thrown in <file>, line <n>"

private:
    gcstring description_, type_, file_, what_;
    unsigned line_ = 0;
};

#define PELKORA_GC_EXCEPTION(Name)                                                              \
    class Name : public GenericException {                                                      \
    public:                                                                                     \
        explicit Name(const char* description, const char* source_file = "", unsigned line = 0) \
            : GenericException(description, source_file, line, #Name) {}                        \
    }

PELKORA_GC_EXCEPTION(BadAllocException);         // allocation failed
PELKORA_GC_EXCEPTION(InvalidArgumentException);  // an argument is not acceptable
PELKORA_GC_EXCEPTION(OutOfRangeException);       // a value lies outside its node's range
PELKORA_GC_EXCEPTION(PropertyException);         // a node property is missing or malformed
PELKORA_GC_EXCEPTION(RuntimeException);          // a failure at run time
PELKORA_GC_EXCEPTION(LogicalErrorException);     // the caller broke a rule of use
PELKORA_GC_EXCEPTION(AccessException);           // the node's access mode forbids the operation
PELKORA_GC_EXCEPTION(TimeoutException);          // a wait ran out
PELKORA_GC_EXCEPTION(DynamicCastException);      // an object is not of the kind asked for

class ReadOnlyException : public AccessException {  // a write to a read-only node
public:
    explicit ReadOnlyException(const char* description, const char* source_file = "", unsigned line = 0)
        : AccessException(description, source_file, line) {}
};

#undef PELKORA_GC_EXCEPTION

}  // namespace GenICam
