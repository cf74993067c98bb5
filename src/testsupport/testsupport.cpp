// testsupport.cpp — pelkora._testsupport: a private module through which the tests reach paths that
// a real camera would need to fail on purpose (library exceptions of every kind, engine faults).
#include "core/python.h"
#include "core/test_hooks.h"

#include "GCBase/exceptions.h"
#include "pelkora_sdk/hooks.h"

#include <ios>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

using pelkora::core::TranslateFn;

template <class F>
F hook(const char* name) {
    void* fn = pelkora_sdk::find_hook(name);
    if (!fn) PyErr_Format(PyExc_RuntimeError, "pelkora.pelkora is not imported (no hook %s)", name);
    return reinterpret_cast<F>(fn);
}

// Throws the exception named by `kind`, with `text` as its description or what() text.
[[noreturn]] void throw_kind(const std::string& kind, const std::string& text) {
    using namespace GenICam;
    const char* t = text.c_str();
    if (kind == "GenericException") throw GenericException(t, __FILE__, __LINE__);
    if (kind == "LogicalErrorException") throw LogicalErrorException(t, __FILE__, __LINE__);
    if (kind == "BadAllocException") throw BadAllocException(t, __FILE__, __LINE__);
    if (kind == "InvalidArgumentException") throw InvalidArgumentException(t, __FILE__, __LINE__);
    if (kind == "OutOfRangeException") throw OutOfRangeException(t, __FILE__, __LINE__);
    if (kind == "PropertyException") throw PropertyException(t, __FILE__, __LINE__);
    if (kind == "AccessException") throw AccessException(t, __FILE__, __LINE__);
    if (kind == "ReadOnlyException") throw ReadOnlyException(t, __FILE__, __LINE__);
    if (kind == "TimeoutException") throw TimeoutException(t, __FILE__, __LINE__);
    if (kind == "RuntimeException") throw RuntimeException(t, __FILE__, __LINE__);
    if (kind == "DynamicCastException") throw DynamicCastException(t, __FILE__, __LINE__);
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "bad_cast") throw std::bad_cast();
    if (kind == "bad_typeid") throw std::bad_typeid();
    if (kind == "domain_error") throw std::domain_error(text);
    if (kind == "invalid_argument") throw std::invalid_argument(text);
    if (kind == "ios_base::failure") throw std::ios_base::failure(text);
    if (kind == "out_of_range") throw std::out_of_range(text);
    if (kind == "overflow_error") throw std::overflow_error(text);
    if (kind == "range_error") throw std::range_error(text);
    if (kind == "underflow_error") throw std::underflow_error(text);
    if (kind == "runtime_error") throw std::runtime_error(text);
    if (kind == "logic_error") throw std::logic_error(text);
    throw 42;  // a thrown object of no exception family at all
}

PyObject* throw_error(PyObject*, PyObject* args) {
    const char* kind;
    const char* text;
    Py_ssize_t len;
    int std_mapping = 0;
    if (!PyArg_ParseTuple(args, "sy#|p:throw_error", &kind, &text, &len, &std_mapping)) return nullptr;
    auto fn = hook<TranslateFn>(std_mapping ? pelkora::core::kHookStdMapping : pelkora::core::kHookGuarded);
    if (!fn) return nullptr;
    std::exception_ptr e;
    try {
        throw_kind(kind, std::string(text, static_cast<size_t>(len)));
    } catch (...) {
        e = std::current_exception();
    }
    return fn(e);
}

PyObject* operation_table(PyObject*, PyObject* cls) {
    auto fn = hook<pelkora::core::OperationTableFn>(pelkora::core::kHookOperationTable);
    return fn ? fn(cls) : nullptr;
}

PyObject* convert(PyObject*, PyObject* args) {
    const char* kind;
    PyObject* value;
    const char* type = nullptr;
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

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "pelkora._testsupport", "Private test support for pelkora.", -1,
                       kMethods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

namespace pelkora::testsupport {
// Each area of the test module keeps its own function table.
extern PyMethodDef kNodeMapMethods[];
extern PyMethodDef kEventMethods[];
}  // namespace pelkora::testsupport

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__testsupport() {
    PyObject* m = PyModule_Create(&kModule);
    if (!m) return nullptr;
    if (PyModule_AddFunctions(m, pelkora::testsupport::kNodeMapMethods) < 0 ||
        PyModule_AddFunctions(m, pelkora::testsupport::kEventMethods) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
