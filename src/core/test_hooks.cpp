// test_hooks.cpp — registration of the internals the private test module exercises.
#include "core/test_hooks.h"
#include "core/parking.h"

#include "core/args.h"
#include "core/classes.h"
#include "core/errors.h"
#include "pelkora_sdk/hooks.h"

#include <cstring>

namespace pelkora::core {

namespace {

// Rethrows the stored exception so that std_mapping() runs while that exception is the one being
// handled inside the catch-all.
PyObject* std_mapping_of(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (...) {
        return std_mapping();
    }
}

// Returns a new list of str, one for each name in the class's operation table, in table order; on
// any failure the partly built list is dropped and null is returned with the error set.
PyObject* table_of(PyObject* cls) {
    if (!PyType_Check(cls)) return PyErr_Format(PyExc_TypeError, "a class is required");
    auto ops = operation_table(reinterpret_cast<PyTypeObject*>(cls));
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    for (const char* op : ops) {
        PyObject* s = PyUnicode_FromString(op);
        // Py_XDECREF covers both cases: a failed string creation (s is null) and a failed append
        // (s must still be released).
        if (!s || PyList_Append(list, s) < 0) {
            Py_XDECREF(s);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(s);
    }
    return list;
}

struct KindName {
    const char* name;
    Conv conv;
};
// The kind names accepted by convert; any name not listed here gives ValueError "unknown kind".
constexpr KindName kKinds[] = {
    {"object", Conv::Object},
    {"bool", Conv::Bool},
    {"int32", Conv::Int32},
    {"int64", Conv::Int64},
    {"uint32", Conv::UInt32},
    {"uint64", Conv::UInt64},
    {"size_t", Conv::SizeT},
    {"double", Conv::Double},
    {"unicode", Conv::Unicode},
    {"bytes", Conv::Bytes},
    {"charp", Conv::CharP},
    {"instance", Conv::Instance},
    {"enum32", Conv::Enum32},
    {"enum64", Conv::Enum64},
    {"enum_pixel", Conv::EnumPixel},
    {"enum_member", Conv::EnumMember},
    {"enum_through", Conv::EnumThrough},
};

// Builds a one-parameter spec of the chosen kind and runs the module's own parser over the single
// value, then returns the parsed slot as a Python object. For example, kind "uint32" with value 5
// is read back through u64(0) and returns the int 5.
PyObject* convert(const char* kind, const char* type, PyObject* value) {
    const KindName* k = nullptr;
    for (const KindName& c : kKinds)
        if (std::strcmp(c.name, kind) == 0) k = &c;
    if (!k) return PyErr_Format(PyExc_ValueError, "unknown kind %s", kind);
    const Param params[] = {{"value", k->conv, {}, nullptr, type}};
    Args a;
    if (!ArgParser::parse("convert", params, nullptr, &value, 1, nullptr, a)) return nullptr;
    switch (k->conv) {
        case Conv::Bool: return PyBool_FromLong(a.flag(0));
        case Conv::Int32:
        case Conv::Int64:
        case Conv::Enum32:
        case Conv::Enum64:
        case Conv::EnumPixel:
        case Conv::EnumMember:
        case Conv::EnumThrough: return PyLong_FromLongLong(a.i64(0));
        case Conv::UInt32:
        case Conv::UInt64:
        case Conv::SizeT: return PyLong_FromUnsignedLongLong(a.u64(0));
        case Conv::Double: return PyFloat_FromDouble(a.f64(0));
        case Conv::Bytes:
        case Conv::CharP:
            // For the byte kinds, None parses and comes back as None rather than as bytes.
            if (a.is_none(0)) Py_RETURN_NONE;
            return PyBytes_FromStringAndSize(a.bytes(0).data(), static_cast<Py_ssize_t>(a.bytes(0).size()));
        // Object, unicode and instance kinds return the parsed object itself as a new reference.
        default: return Py_NewRef(a.obj(0));
    }
}

// Requires a cell, a set cell, and something that cell keeps; any of the three missing gives
// TypeError naming the wrapper's type, truncated to 200 characters.
const pelkora_sdk::ForkKept* fork_kept_of(PyObject* wrapper) {
    const Cell* cell = cell_of(wrapper);
    if (cell && *cell && (*cell)->kept()) return (*cell)->kept();
    PyErr_Format(PyExc_TypeError, "%.200s holds nothing a forked child may go on using", Py_TYPE(wrapper)->tp_name);
    return nullptr;
}

}  // namespace

// Each function is cast to the signature type declared beside its key before the cast to void*, so
// a caller that casts the entry back by that type gets a matching call.
void register_test_hooks() {
    pelkora_sdk::register_hook(kHookConvert, reinterpret_cast<void*>(static_cast<ConvertFn>(convert)));
    pelkora_sdk::register_hook(kHookGuarded, reinterpret_cast<void*>(static_cast<TranslateFn>(raise_library_error)));
    pelkora_sdk::register_hook(kHookStdMapping, reinterpret_cast<void*>(static_cast<TranslateFn>(std_mapping_of)));
    pelkora_sdk::register_hook(kHookOperationTable, reinterpret_cast<void*>(static_cast<OperationTableFn>(table_of)));
    pelkora_sdk::register_hook(kHookForkKeptOf, reinterpret_cast<void*>(static_cast<ForkKeptOfFn>(fork_kept_of)));
}

}  // namespace pelkora::core
