// args.cpp — argument parsing and the conversions of the module's declared parameter types.
#include "core/args.h"

#include "core/classes.h"
#include "core/errors.h"
#include "core/call_frame.h"
#include "core/ref.h"
#include "core/state.h"

#include <climits>
#include <cstring>
#include <vector>

namespace pelkora::core {

namespace {

// Integers through __int__ are written by hand: PyLong_AsLongLong stopped calling __int__ in 3.10.
PyObject* as_int_object(PyObject* o) {
    // An int, or an int subclass, is returned as a new reference with no Python code run.
    if (PyLong_Check(o)) return Py_NewRef(o);
    PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
    // Any type with nb_int passes, float included, so 2.9 arrives as 2.
    if (!nb || !nb->nb_int) return raise_integer_required();
    PyObject* r = nb->nb_int(o);
    // __int__ is Python code that may have released the object the call is for.
    if (r && !frame_intact()) Py_CLEAR(r);
    // An int subclass returned by __int__ is kept as it is. Only a non-int result is dropped with
    // a TypeError.
    if (r && !PyLong_CheckExact(r)) {
        if (!PyLong_Check(r)) {
            PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(r)->tp_name);
            Py_DECREF(r);
            return nullptr;
        }
    }
    return r;
}

// Whether `o` is an instance of the enumeration `cls`. The test reads `__class__` of an object of another
// type, which a program may define: Python code that may release what the call is for.
int is_member(PyObject* o, PyObject* cls) {
    // Returns -1 both on a raised error and when the call's frame did not survive the Python code
    // the check ran.
    int is = PyObject_IsInstance(o, cls);
    return is < 0 || !frame_intact() ? -1 : is;
}

// A member's `value`: an attribute read, Python code (a property of the enumeration, or of an object posing
// as its member). New reference.
PyObject* member_value(PyObject* o) {
    Ref value = Ref::steal(PyObject_GetAttrString(o, "value"));
    // If the frame broke, the Ref drops the fetched value and nullptr is returned.
    return value && frame_intact() ? value.release() : nullptr;
}

}  // namespace

// Any value outside the signed 64-bit range, in either direction, sets overflow and is reported as
// too large for int64_t. For example, 2**63 is refused.
bool to_int64(PyObject* o, long long& out) {
    Ref n = Ref::steal(as_int_object(o));
    if (!n) return false;
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
    if (overflow) {
        raise_too_large("int64_t");
        return false;
    }
    // A real -1 is valid: failure is signalled only by -1 together with a pending error.
    return !(out == -1 && PyErr_Occurred());
}

// 2**40 passes to_int64 and then fails the range test. 2**70 fails inside to_int64, and its
// int64_t OverflowError is replaced so both report "int".
bool to_int32(PyObject* o, int& out) {
    long long v;
    if (!to_int64(o, v)) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            raise_too_large("int");
        }
        return false;
    }
    if (v < INT_MIN || v > INT_MAX) {
        raise_too_large("int");
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

bool to_uint64(PyObject* o, const char* ctype, unsigned long long& out, unsigned long long max) {
    Ref n = Ref::steal(as_int_object(o));
    if (!n) return false;
    // The sign is tested first, so -1 gets the negative-value message rather than a too-large one.
    int sign = _PyLong_Sign(n.get());
    if (sign < 0) {
        raise_negative_unsigned(ctype);
        return false;
    }
    out = PyLong_AsUnsignedLongLong(n.get());
    if (out == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        raise_too_large(ctype);
        return false;
    }
    // The per-type cap comes after the 64-bit conversion. For example, 2**32 as UInt32 converts
    // fine and is then refused against UINT32_MAX.
    if (out > max) {
        raise_too_large(ctype);
        return false;
    }
    return true;
}

bool to_double(PyObject* o, double& out) {
    // An exact float is read directly. Anything else may run Python code, and -1.0 counts as a
    // failure only with an error pending.
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    out = PyFloat_AsDouble(o);  // __float__ or __index__: Python code
    return !(out == -1.0 && PyErr_Occurred()) && frame_intact();
}

bool to_flag(PyObject* o, bool& out) {
    // True, False and None are decided without calling Python, and None counts as false. Other
    // objects go through a truth test.
    if (o == Py_True || o == Py_False || o == Py_None) {
        out = (o == Py_True);
        return true;
    }
    int r = PyObject_IsTrue(o);
    if (r < 0 || !frame_intact()) return false;
    out = r != 0;
    return true;
}

// A member is replaced by its value. Any other object is converted as it stands, so plain ints are
// accepted too. With wide false the value must fit an int.
bool to_enum_int(PyObject* o, const char* enum_name, bool wide, long long& out) {
    // Held for the test: an instance check may run Python code that rebinds the name.
    Ref cls = Ref::borrow(lookup_global(enum_name));
    if (!cls) return false;
    int is = is_member(o, cls.get());
    if (is < 0) return false;
    // member_value returns a new reference, so it is stolen. The original object is only borrowed.
    Ref value = is ? Ref::steal(member_value(o)) : Ref::borrow(o);
    if (!value) return false;
    if (wide) return to_int64(value.get(), out);
    int v;
    if (!to_int32(value.get(), v)) return false;
    out = v;
    return true;
}

// Calls the enumeration class with the number as a Python int. A value with no member fails
// however the class's constructor fails.
PyObject* enum_result(const char* enum_name, long long value) {
    Ref cls = Ref::borrow(lookup_global(enum_name));
    if (!cls) return nullptr;
    return PyObject_CallFunction(cls.get(), "L", value);
}

namespace {

// Members only: a plain integer is refused, named after the parameter that received it.
bool to_enum_member(PyObject* o, const char* arg, const char* enum_name, long long& out) {
    // Members only: a plain integer is refused with a message naming the parameter. The value is
    // always read as 64-bit.
    Ref cls = Ref::borrow(lookup_global(enum_name));
    if (!cls) return false;
    int is = is_member(o, cls.get());
    if (is < 0) return false;
    if (!is) {
        raise_not_member(arg, enum_name);
        return false;
    }
    Ref value = Ref::steal(member_value(o));
    return value && to_int64(value.get(), out);
}

// Passes the object to the class call, so anything the class accepts there (a member or a valid
// raw value) converts. The resulting member's value is then read as 64-bit.
bool to_enum_through(PyObject* o, const char* enum_name, long long& out) {
    Ref cls = Ref::borrow(lookup_global(enum_name));
    if (!cls) return false;
    Ref member = Ref::steal(PyObject_CallOneArg(cls.get(), o));
    if (!member || !frame_intact()) return false;
    Ref value = Ref::steal(member_value(member.get()));
    return value && to_int64(value.get(), out);
}

}  // namespace

bool to_utf8(PyObject* o, std::string& out) {
    // None is refused with the error an attribute lookup of "encode" on None would give.
    if (o == Py_None) {
        raise_none_attribute("encode");
        return false;
    }
    // The "ignore" error handler drops characters UTF-8 cannot encode, such as lone surrogates.
    Ref b = Ref::steal(PyUnicode_AsEncodedString(o, "utf-8", "ignore"));
    if (!b) return false;
    out.assign(PyBytes_AS_STRING(b.get()));  // the library sees a C string: it ends at the first NUL
    return true;
}

// A null pointer becomes the empty str, and invalid UTF-8 bytes are dropped rather than raising.
PyObject* from_utf8(const char* s) {
    if (!s) s = "";
    return PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(std::strlen(s)), "ignore");
}

namespace {

bool convert(const Param& p, PyObject* o, Arg& a, std::unique_ptr<std::string[]>& texts, size_t k) {
    // Allocates kMaxParams string slots the first time any Bytes or CharP parameter needs one.
    // Slot k belongs to parameter k.
    auto text = [&]() -> std::string& {
        if (!texts) texts = std::make_unique<std::string[]>(kMaxParams);
        return texts[k];
    };
    // The original object is stored first for every kind, so Object, Unicode and None-accepting
    // cases need nothing more.
    a.obj = o;
    switch (p.conv) {
        case Conv::Object: return true;
        case Conv::Bool: return to_flag(o, a.b);
        case Conv::Int32: {
            int v;
            if (!to_int32(o, v)) return false;
            a.i = v;
            return true;
        }
        case Conv::Int64: return to_int64(o, a.i);
        case Conv::UInt32: return to_uint64(o, "uint32_t", a.u, UINT32_MAX);
        case Conv::UInt64: return to_uint64(o, "uint64_t", a.u, ULLONG_MAX);
        case Conv::SizeT: return to_uint64(o, "size_t", a.u, SIZE_MAX);
        case Conv::Double: return to_double(o, a.d);
        case Conv::Unicode:
            // Only an exact str or None passes: a str subclass is refused. Nothing is copied,
            // because the text stays in a.obj.
            if (o == Py_None || PyUnicode_CheckExact(o)) return true;
            raise_arg_type(p.name, "str", o);
            return false;
        case Conv::Bytes:
            // Exact bytes are copied with their length, keeping embedded NULs. None leaves the
            // slot untouched.
            if (o == Py_None) return true;
            if (!PyBytes_CheckExact(o)) {
                raise_arg_type(p.name, "bytes", o);
                return false;
            }
            text().assign(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
            return true;
        case Conv::CharP:
            // bytes subclasses and bytearray are accepted here, but each is copied only up to its
            // first NUL.
            if (PyBytes_Check(o)) {
                text().assign(PyBytes_AS_STRING(o));
                return true;
            }
            if (PyByteArray_Check(o)) {
                text().assign(PyByteArray_AS_STRING(o));
                return true;
            }
            PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(o)->tp_name);
            return false;
        case Conv::Instance: {
            // None passes only when none_ok is set. If the class name is unknown, the error names
            // the declared type string.
            if (o == Py_None && p.none_ok) return true;
            PyTypeObject* t = class_by_name(p.type);
            if (t && PyObject_TypeCheck(o, t)) return true;
            raise_arg_type(p.name, t ? t->tp_name : p.type, o);
            return false;
        }
        case Conv::Enum32:
        case Conv::Enum64: return to_enum_int(o, p.type, p.conv == Conv::Enum64, a.i);
        case Conv::EnumPixel:
            if (!to_enum_int(o, p.type, true, a.i)) return false;
            // For example, -1 becomes 4294967295, and 0x100000001 becomes 1.
            a.i &= 0xFFFFFFFFLL;  // the library's pixel formats are 32-bit
            return true;
        case Conv::EnumMember: return to_enum_member(o, p.name, p.type, a.i);
        case Conv::EnumThrough: return to_enum_through(o, p.type, a.i);
    }
    return true;
}

// The count of parameters with no default, used as the minimum in argument-count errors.
Py_ssize_t required_count(std::span<const Param> params) {
    Py_ssize_t n = 0;
    for (const Param& p : params)
        if (p.dflt.kind == DKind::Required) ++n;
    return n;
}

// The object an omitted parameter stands for; constants are immortal enough to borrow.
PyObject* default_object(const Param& p, PyObject* member, PyObject*& keep) {
    // Constants are returned borrowed. An Int default is a new int whose reference goes to keep,
    // which is out.keep_[k]. A failed allocation returns nullptr, and parse returns false.
    switch (p.dflt.kind) {
        case DKind::None: return Py_None;
        case DKind::False: return Py_False;
        case DKind::True: return Py_True;
        case DKind::Member: return member;
        case DKind::Int: keep = PyLong_FromLongLong(p.dflt.value); return keep;
        case DKind::Required: break;
    }
    return nullptr;
}

}  // namespace

// Output slots follow parameter order. Positionals fill the first slots, then each keyword is
// matched to its parameter by name, and only then are omitted parameters defaulted.
bool ArgParser::parse(const char* func, std::span<const Param> params, PyObject* const* defaults, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, Args& out) {
    // Refusing more than kMaxParams keeps given[], keep_ and the text slots in bounds.
    if (params.size() > kMaxParams) {
        raise_too_many_params(func, kMaxParams);
        return false;
    }
    const Py_ssize_t max = static_cast<Py_ssize_t>(params.size());
    if (nargs == max && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) {
        // Every parameter given by position, the usual call: nothing to match, nothing to fill in.
        for (size_t k = 0; k < params.size(); ++k) out.keep_[k] = nullptr;
        out.n_ = params.size();
        for (size_t k = 0; k < params.size(); ++k)
            if (!convert(params[k], args[k], out.v_[k], out.text_, k)) return false;
        return true;
    }
    const Py_ssize_t min = required_count(params);
    if (nargs > max) {
        // min == max lets the message state an exact count instead of a range.
        raise_arg_count(func, min == max, min, max, nargs);
        return false;
    }
    PyObject* given[kMaxParams] = {};
    for (Py_ssize_t k = 0; k < nargs; ++k) given[k] = args[k];
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, j);
            // A keyword whose name is not a str is refused.
            if (!PyUnicode_Check(key)) {
                raise_keywords_not_strings(func);
                return false;
            }
            Py_ssize_t idx = -1;
            // Linear search, comparing each parameter name as ASCII.
            for (Py_ssize_t k = 0; k < max; ++k) {
                if (PyUnicode_CompareWithASCIIString(key, params[k].name) == 0) {
                    idx = k;
                    break;
                }
            }
            if (idx < 0) {
                raise_unexpected_keyword(func, key);
                return false;
            }
            // A keyword that repeats a parameter already given, by position or by an earlier
            // keyword, is refused.
            if (given[idx]) {
                raise_multiple_values(func, key);
                return false;
            }
            // In the vectorcall array, keyword values follow the positionals in kwnames order.
            given[idx] = args[nargs + j];
        }
    }
    // Cleared before any default can store a reference in keep_.
    for (size_t k = 0; k < params.size(); ++k) out.keep_[k] = nullptr;
    out.n_ = params.size();
    size_t member_index = 0;
    for (Py_ssize_t k = 0; k < max; ++k) {
        const Param& p = params[k];
        PyObject* o = given[k];
        if (!o) {
            if (p.dflt.kind == DKind::Required) {
                // k is the index of the first missing parameter. For example, with a required
                // third parameter missing, 2 is reported as given.
                raise_arg_count(func, min == max, min, max, k);
                return false;
            }
            // defaults holds one object per Member-kind parameter, in parameter order, whether or
            // not that parameter was omitted.
            o = default_object(p, defaults ? defaults[member_index] : nullptr, out.keep_[k]);
            if (!o) return false;
            // An omitted unsigned parameter takes its declared default bit for bit (-1: all bits set),
            // which an explicit negative argument may not.
            if (p.dflt.kind == DKind::Int &&
                (p.conv == Conv::UInt32 || p.conv == Conv::UInt64 || p.conv == Conv::SizeT)) {
                out.v_[k].obj = o;
                out.v_[k].u = static_cast<unsigned long long>(p.dflt.value);
                // For example, a UInt32 default of -1 becomes 0xFFFFFFFF. Skipping convert avoids
                // its refusal of a negative value.
                if (p.conv == Conv::UInt32) out.v_[k].u &= UINT32_MAX;
                continue;
            }
        }
        // Counted for given arguments too, so a later omitted Member parameter picks the right
        // defaults entry. For example, with A(Member) given and C(Member) omitted, C uses
        // defaults[1].
        if (p.dflt.kind == DKind::Member) ++member_index;
        if (!convert(p, o, out.v_[k], out.text_, static_cast<size_t>(k))) return false;
    }
    return true;
}

bool ArgParser::parse_tuple(const char* func, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                            Args& out) {
    // The parser takes a vectorcall array: the positional arguments, then the keyword values.
    std::vector<PyObject*> flat(&PyTuple_GET_ITEM(args, 0), &PyTuple_GET_ITEM(args, 0) + PyTuple_GET_SIZE(args));
    // names stays null when kwargs is missing or empty, which parse treats as having no keywords.
    Ref names;
    if (kwargs && PyDict_GET_SIZE(kwargs)) {
        names = Ref::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
        if (!names) return false;
        Py_ssize_t pos = 0, k = 0;
        PyObject *key, *value;
        // Dict order becomes keyword order. The names tuple owns new references, while the values
        // stay borrowed from the dict for the call.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SET_ITEM(names.get(), k++, Py_NewRef(key));
            flat.push_back(value);
        }
    }
    // nargs is the tuple size, so everything after it in flat is a keyword value. No defaults
    // array is passed.
    return parse(func, params, nullptr, flat.data(), PyTuple_GET_SIZE(args), names.get(), out);
}

}  // namespace pelkora::core
