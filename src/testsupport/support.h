// support.h — what every area of the private test module shares: finding the module's registered
// internals, and turning library failures into the module's own Python errors.
#pragma once
#include "core/library_call.h"
#include "core/python.h"
#include "core/parking.h"
#include "core/test_hooks.h"

#include "pelkora_sdk/hooks.h"

#include <exception>
#include <utility>

namespace pelkora::testsupport {

// An internal of pelkora.pelkora registered under `name`; nullptr with RuntimeError before its import.
template <class F>
F hook(const char* name) {
    void* fn = pelkora_sdk::find_hook(name);
    if (!fn) PyErr_Format(PyExc_RuntimeError, "pelkora.pelkora is not imported (no hook %s)", name);
    return reinterpret_cast<F>(fn);
}

// Raises what the module raises for a library failure (PyZtError). Always nullptr.
inline PyObject* translate(const std::exception_ptr& e) {
    auto fn = hook<core::TranslateFn>(core::kHookGuarded);
    return fn ? fn(e) : nullptr;
}

// Runs `f` (which builds the result) as the module runs a guarded library call.
template <class F>
PyObject* guarded(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        core::rethrow_forced_unwinding();
        return translate(std::current_exception());
    }
}

// Runs a library call without the interpreter lock; None, or the translated failure.
template <class F>
PyObject* without_gil(F&& f) {
    if (std::exception_ptr err = core::unlocked_failure(std::forward<F>(f))) return translate(err);
    Py_RETURN_NONE;
}

}  // namespace pelkora::testsupport
