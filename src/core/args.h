// args.h — parameter tables and the one argument parser that every callable of the module goes through.
//
// A callable declares its parameters as a constexpr table; the parser checks the counts and keywords
// with the module's fixed messages, fills omitted parameters from their effective defaults, and
// converts every argument by its declared kind before the callable's own code runs.
#pragma once
#include "core/python.h"
#include "core/ref.h"

#include <cstdint>
#include <span>
#include <memory>
#include <string>

namespace pelkora::core {

enum class Conv : uint8_t {
    Object,       // any object, passed on as it is
    Bool,         // truth value of any object; None is false
    Int32,        // signed 32-bit, `int`, or anything with __int__ (a float is truncated)
    Int64,        // signed 64-bit, likewise
    UInt32,       // unsigned 32-bit; a negative value is refused
    UInt64,       // unsigned 64-bit; a negative value is refused
    SizeT,        // size_t
    Double,       // a real number
    Unicode,      // exactly `str`, or None (which fails later, where the text is encoded)
    Bytes,        // exactly `bytes`, or None
    CharP,        // `const char *`: bytes or bytearray, copied
    Instance,     // an instance of a module class (or a subclass); None only where allowed
    Enum32,       // a member of the named enumeration (its value), or a signed 32-bit integer
    Enum64,       // likewise, signed 64-bit
    EnumPixel,    // a pixel format: member or integer as 64-bit, of which the library sees the low 32 bits
    EnumMember,   // a member of the named enumeration and nothing else (ValueError otherwise)
    EnumThrough,  // anything the enumeration's constructor turns into a member (its ValueError otherwise)
};

enum class DKind : uint8_t { Required, None, False, True, Int, Member };

// The default of a trailing parameter: what an omitted argument means, and what introspection shows.
struct Default {
    DKind kind = DKind::Required;
    long long value = 0;           // DKind::Int (reinterpreted for unsigned parameters)
    const char* member = nullptr;  // DKind::Member: "EnumName.Member", looked up once at import
};

inline constexpr Default dNone{DKind::None};
inline constexpr Default dFalse{DKind::False};
inline constexpr Default dTrue{DKind::True};
constexpr Default dInt(long long v) { return {DKind::Int, v, nullptr}; }
constexpr Default dMember(const char* m) { return {DKind::Member, 0, m}; }

struct Param {
    const char* name;
    Conv conv = Conv::Object;
    Default dflt = {};
    const char* decl = nullptr;  // declared type for the signature line; nullptr: the kind's own
    const char* type = nullptr;  // Instance: module class name; Enum*: enumeration name
    bool none_ok = false;        // Instance: None accepted
};

inline constexpr size_t kMaxParams = 12;

// One converted argument. `obj` is the argument as given (borrowed for the call) or its default.
// Left unset until the parser fills it: a call's arguments are parsed on every call, and most functions
// take only a few of the parameters a table may have.
struct Arg {
    PyObject* obj;
    union {
        long long i;
        unsigned long long u;
        double d;
        bool b;
    };
};

class Args {
public:
    PyObject* obj(size_t k) const { return v_[k].obj; }            // the object as passed
    bool flag(size_t k) const { return v_[k].b; }                  // Bool
    int i32(size_t k) const { return static_cast<int>(v_[k].i); }  // Int32, Enum32
    long long i64(size_t k) const { return v_[k].i; }              // Int64, Enum64
    unsigned long long u64(size_t k) const { return v_[k].u; }     // UInt32, UInt64, SizeT
    double f64(size_t k) const { return v_[k].d; }                 // Double
    const std::string& bytes(size_t k) const {                     // CharP, Bytes (copied); None: empty
        static const std::string none;
        return text_ ? text_[k] : none;
    }
    bool is_none(size_t k) const { return v_[k].obj == Py_None; }
    size_t size() const { return n_; }

private:
    friend class ArgParser;
    Arg v_[kMaxParams];
    std::unique_ptr<std::string[]> text_;  // made by the first text argument: most calls have none
    PyObject* keep_[kMaxParams];           // default objects made for this call, the first n_ owned or null
    size_t n_ = 0;

public:
    Args() = default;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args() {
        if (destructors_leave_python_alone()) return;  // Python is not its to touch
        for (size_t k = 0; k < n_; ++k) Py_XDECREF(keep_[k]);
    }
};

// ---- conversions shared with property setters and hand-written checks ----------------------------
bool to_int64(PyObject* o, long long& out);  // "an integer is required", OverflowError
bool to_int32(PyObject* o, int& out);
bool to_uint64(PyObject* o, const char* ctype, unsigned long long& out, unsigned long long max);
bool to_double(PyObject* o, double& out);
bool to_flag(PyObject* o, bool& out);  // truth value
// An enumeration argument: a member of `enum_name` (looked up now) gives its value; anything else is
// converted as an integer. `wide` selects 64-bit over 32-bit.
bool to_enum_int(PyObject* o, const char* enum_name, bool wide, long long& out);
// The member of `enum_name` (looked up now) whose value is `value`; the enumeration's own ValueError
// when no member has it. New reference.
PyObject* enum_result(const char* enum_name, long long value);
// Text for the library: UTF-8 with unencodable characters dropped, ending at the first NUL.
// None fails with the AttributeError of calling `encode` on it.
bool to_utf8(PyObject* o, std::string& out);
// Text from the library: decoded as UTF-8 with undecodable bytes dropped; new reference.
PyObject* from_utf8(const char* s);

// Parses a vectorcall argument array against a parameter table.
class ArgParser {
public:
    // `defaults` holds the effective default of each Member-default parameter, in parameter order.
    static bool parse(const char* func, std::span<const Param> params, PyObject* const* defaults, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, Args& out);
    // The same for a call given as a tuple and a keyword dictionary (constructors, __init__).
    static bool parse_tuple(const char* func, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                            Args& out);
};

}  // namespace pelkora::core
