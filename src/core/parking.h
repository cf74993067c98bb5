// parking.h — the interpreter's end, as the module's threads meet it.
//
// Until CPython finalises, the module knows no end: daemon threads go on through every exit handler, and a wait
// for a delivery waits. Then, three facts, each told by one function here:
//
// - The interpreter finalises (interpreter_finalises()): CPython refuses its lock to every thread but the
//   finalising one, and ends (3.10 to 3.13: pthread_exit) or parks (3.14) a thread that asks. From then on
//   nothing waits for a delivery, no delivery starts, and the finalising thread keeps the lock through its own
//   library calls.
// - The host's end (pelkora_sdk::EndHost, run as CPython empties the dictionaries of the modules in sys.modules, a
//   step of finalisation every program takes while the interpreter is whole: runtime/pyzt_callback.cpp): no thread of
//   the module is left asking for the lock, nor making a thread state, when the interpreter is freed. A thread counts
//   itself before it makes anything (take_counted: a take-back, a delivery), and then waits for nothing but the
//   interpreter lock; the end waits for those counted.
// - Where destructors leave Python alone (destructors_leave_python_alone()): a thread unwound for good by the
//   interpreter's refusal or by a pthread_cancel, and the finalising thread. One the interpreter ends never goes
//   on: it parks, after giving up what it holds in the library (pelkora_sdk::ParkForGood), rather than be
//   unwound through frames whose holds other threads wait for.
#pragma once
#include "core/python.h"

#include "pelkora_sdk/parking.h"

#include <atomic>
#include <cxxabi.h>
#include <exception>

namespace pelkora::core {

// True once the interpreter has begun to finalise, and after it has finished. CPython clears "initialised"
// as it sets its finalising state, before any thread can be refused its lock.
inline bool interpreter_finalises() { return !Py_IsInitialized(); }

// Set on a thread that a forced unwinding other than the interpreter's (a pthread_cancel) ends: the thread
// does not hold the interpreter lock then (it was cancelled in a wait).
inline std::atomic<bool> g_unwound_seen{false};
inline thread_local bool t_unwound = false;

// True where destructors (Ref, Args, the call frame) must leave Python alone: on a thread a pthread_cancel
// unwinds, and on every thread once the interpreter finalises. A thread the interpreter ends is unwound
// without its lock from where it asked for it, and which thread that is cannot be told cheaply on every
// decref; so the finalising thread skips them too, and what it would free then goes with the process.
inline bool destructors_leave_python_alone() {
    return interpreter_finalises() || (g_unwound_seen.load(std::memory_order_relaxed) && t_unwound);
}

// For a forced unwinding: the interpreter's parks the thread; any other marks the thread as ending for good.
inline void forced_unwinding_seen() noexcept {
    if (interpreter_finalises()) pelkora_sdk::ParkForGood();
    t_unwound = true;
    g_unwound_seen.store(true, std::memory_order_relaxed);
}

// Passes on the exception in flight, which is not C++'s: a forced unwinding is seen first (forced_unwinding_seen),
// another runtime's exception only goes on. The clause that tells a forced unwinding binds its reference to an
// object the unwinding does not have: the sanitizer's null check is off here, and here only.
[[noreturn, gnu::noinline]] __attribute__((no_sanitize("null"))) inline void pass_on_foreign_exception() {
    try {
        throw;
    } catch (abi::__forced_unwind&) {
        forced_unwinding_seen();
        throw;
    }
}

// The first statement of every catch-all of the module: an exception that is not C++'s (the forced unwinding by
// which the interpreter or a pthread_cancel ends a thread, or another runtime's) is never the module's to end and
// goes on; a C++ exception is left to the rest of the clause. A foreign exception has no C++ exception object:
// std::current_exception() has none to give.
inline void rethrow_forced_unwinding() {
    if (!std::current_exception()) pass_on_foreign_exception();
}

// Takes the interpreter lock for a thread of the host (pelkora_sdk::MayAskForHostLock), counted from before
// `prepare` (which makes what the host frees at its end: a thread state) until it has the lock (`ask`) or the
// interpreter ended it there (it parks). False, running neither, when the host's end came first. CPython 3.14
// parks a thread it refuses inside its own lock code, where it never comes back: the count ends before asking
// there.
template <class Prepare, class Ask>
bool take_counted(Prepare&& prepare, Ask&& ask) {
    if (!pelkora_sdk::MayAskForHostLock()) return false;
    bool counted = true;
    try {
        prepare();
#if PY_VERSION_HEX >= 0x030E0000
        counted = false;
        pelkora_sdk::HasHostLock();
#endif
        ask();
    } catch (...) {
        // The interpreter ends a thread that asks for its lock by a forced unwinding; under tracemalloc its
        // allocator asks for it inside `prepare` too.
        if (counted) pelkora_sdk::HasHostLock();
        rethrow_forced_unwinding();
        throw;
    }
    if (counted) pelkora_sdk::HasHostLock();
    return true;
}

// Takes the interpreter lock back after a call made without it. A thread that comes after the host's end parks
// without asking.
inline void take_back(PyThreadState* saved) {
    if (!take_counted([] {}, [saved] { PyEval_RestoreThread(saved); })) pelkora_sdk::ParkForGood();
}

}  // namespace pelkora::core
