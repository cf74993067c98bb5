// testsupport.cpp — pelkora._testsupport: a private module through which the tests reach paths that
// a real camera would need to fail on purpose (library exceptions of every kind, engine faults).
#include "core/python.h"
#include "core/parking.h"
#include "core/test_hooks.h"
#include "testsupport/support.h"

#include "GCBase/exceptions.h"
#include "pelkora_sdk/hooks.h"

#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

using pelkora::core::TranslateFn;

using pelkora::testsupport::hook;

// The exceptions a test can have thrown, by name; `text` is the description or what() text.
struct Thrower {
    // kind is matched exactly against throw_error's first argument; raise always throws and never
    // returns.
    const char* kind;
    void (*raise)(const char* text);
};

// GenICam exceptions take a description, file and line, so the location recorded is this file.
template <class E>
void throw_genicam(const char* text) {
    throw E(text, __FILE__, __LINE__);
}
template <class E>
void throw_std(const char* text) {
    throw E(text);
}
// For exceptions built with no message (bad_alloc, bad_cast, bad_typeid) the text is dropped.
template <class E>
void throw_plain(const char*) {
    throw E();
}

// The names are unique, so order does not matter; a new kind needs only one row here.
constexpr Thrower kThrowers[] = {
    {"GenericException", throw_genicam<GenICam::GenericException>},
    {"LogicalErrorException", throw_genicam<GenICam::LogicalErrorException>},
    {"BadAllocException", throw_genicam<GenICam::BadAllocException>},
    {"InvalidArgumentException", throw_genicam<GenICam::InvalidArgumentException>},
    {"OutOfRangeException", throw_genicam<GenICam::OutOfRangeException>},
    {"PropertyException", throw_genicam<GenICam::PropertyException>},
    {"AccessException", throw_genicam<GenICam::AccessException>},
    {"ReadOnlyException", throw_genicam<GenICam::ReadOnlyException>},
    {"TimeoutException", throw_genicam<GenICam::TimeoutException>},
    {"RuntimeException", throw_genicam<GenICam::RuntimeException>},
    {"DynamicCastException", throw_genicam<GenICam::DynamicCastException>},
    {"bad_alloc", throw_plain<std::bad_alloc>},
    {"bad_cast", throw_plain<std::bad_cast>},
    {"bad_typeid", throw_plain<std::bad_typeid>},
    {"domain_error", throw_std<std::domain_error>},
    {"invalid_argument", throw_std<std::invalid_argument>},
    {"ios_base::failure", throw_std<std::ios_base::failure>},
    {"out_of_range", throw_std<std::out_of_range>},
    {"overflow_error", throw_std<std::overflow_error>},
    {"range_error", throw_std<std::range_error>},
    {"underflow_error", throw_std<std::underflow_error>},
    {"runtime_error", throw_std<std::runtime_error>},
    {"logic_error", throw_std<std::logic_error>},
};

// The first match throws and so ends the loop. The match is exact and case-sensitive: "Timeout"
// matches no row and reaches throw 42.
[[noreturn]] void throw_kind(const std::string& kind, const std::string& text) {
    for (const Thrower& t : kThrowers)
        if (kind == t.kind) t.raise(text.c_str());
    throw 42;  // any other name: a thrown object of no exception family at all
}

PyObject* throw_error(PyObject*, PyObject* args) {
    const char* kind;
    const char* text;
    Py_ssize_t len;
    int std_mapping = 0;
    // "y#" takes a bytes-like object with an explicit length, so a description may hold NUL bytes
    // or invalid UTF-8, and len keeps them in the string.
    if (!PyArg_ParseTuple(args, "sy#|p:throw_error", &kind, &text, &len, &std_mapping)) return nullptr;
    // The hook is found before anything is thrown, so a missing import gives RuntimeError with no
    // exception in flight.
    auto fn = hook<TranslateFn>(std_mapping ? pelkora::core::kHookStdMapping : pelkora::core::kHookGuarded);
    if (!fn) return nullptr;
    std::exception_ptr e;
    // The exception is captured into an exception_ptr, and fn receives it after the catch block
    // has ended.
    try {
        throw_kind(kind, std::string(text, static_cast<size_t>(len)));
    } catch (...) {
        e = std::current_exception();
    }
    return fn(e);
}

// METH_O passes the single argument, a borrowed reference, as cls.
PyObject* operation_table(PyObject*, PyObject* cls) {
    auto fn = hook<pelkora::core::OperationTableFn>(pelkora::core::kHookOperationTable);
    return fn ? fn(cls) : nullptr;
}

PyObject* convert(PyObject*, PyObject* args) {
    const char* kind;
    PyObject* value;
    const char* type = nullptr;
    // "z" accepts None, which leaves type as nullptr.
    if (!PyArg_ParseTuple(args, "sO|z:convert", &kind, &value, &type)) return nullptr;
    auto fn = hook<pelkora::core::ConvertFn>(pelkora::core::kHookConvert);
    return fn ? fn(kind, type, value) : nullptr;
}

PyMethodDef kMethods[] = {
    {"convert", convert, METH_VARARGS,
     "convert(kind, value, type=None)\n\nConverts `value` as an argument of the given declared kind."},
    {"throw_error", throw_error, METH_VARARGS,
     "throw_error(kind, description, std_mapping=False)\n\nThrows a library exception of `kind` inside a "
     "guarded call (or a standard-mapping step) and returns what the module raises."},
    {"operation_table", operation_table, METH_O, "operation_table(cls)\n\nThe internal operation table of a class."},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 declares that the module keeps its state in globals and cannot be created per
// sub-interpreter.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "pelkora._testsupport",
                       "Private test support for pelkora.",
                       -1,
                       kMethods,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace

namespace pelkora::testsupport {
// Each area of the test module keeps its own function table.
extern PyMethodDef kNodeMapMethods[];
extern PyMethodDef kEventMethods[];
extern PyMethodDef kSimMethods[];
extern PyMethodDef kForkMethods[];
}  // namespace pelkora::testsupport

// The name must match the module's last component, _testsupport; default visibility keeps it
// exported even when other symbols are hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__testsupport() {
    PyObject* m = PyModule_Create(&kModule);
    if (!m) return nullptr;
    // The first table that fails to add ends the chain, and the partly built module is released.
    if (PyModule_AddFunctions(m, pelkora::testsupport::kNodeMapMethods) < 0 ||
        PyModule_AddFunctions(m, pelkora::testsupport::kEventMethods) < 0 ||
        PyModule_AddFunctions(m, pelkora::testsupport::kSimMethods) < 0 ||
        PyModule_AddFunctions(m, pelkora::testsupport::kForkMethods) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
