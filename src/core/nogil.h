// nogil.h — running a library call without the interpreter lock, shared by the module and the private
// test module (which translate the caught exception each in its own way).
#pragma once
#include "core/python.h"
#include "core/unwind.h"

#include <exception>
#include <utility>

namespace pelkora::core {

// Runs `f` with the interpreter lock released and returns what it threw (null when nothing). `f` must
// not touch Python objects.
template <class F>
std::exception_ptr run_without_gil(F&& f) {
    std::exception_ptr err;
    Py_BEGIN_ALLOW_THREADS
    try {
        std::forward<F>(f)();
    } PELKORA_LET_THREAD_END catch (...) {
        err = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    return err;
}

}  // namespace pelkora::core
