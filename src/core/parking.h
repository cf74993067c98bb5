// parking.h — the interpreter's end, as the module's threads meet it.
//
// Until CPython finalises, the module knows no end: daemon threads go on through every exit handler, and a wait
// for a delivery waits. Then, three facts, each told by one function here:
//
// - The interpreter finalises (interpreter_finalises()): CPython refuses its lock to every thread but the
//   finalising one, and ends (3.10 to 3.13: pthread_exit) or parks (3.14) a thread that asks. From then on
//   nothing waits for a delivery, no delivery starts, and the finalising thread keeps the lock through its own
//   library calls.
// - The host's end (pelkora_sdk::EndHost, run inside finalisation before CPython frees the interpreter, by the
//   module's end sentinel, runtime/pyzt_callback.cpp): no thread of the module is left asking for the lock,
//   nor making a thread state, when the interpreter is freed. A thread counts itself before it makes anything
//   (take_back, a delivery's start); the end waits for those counted.
// - A thread is ended for good (thread_ends_for_good()): unwound by the interpreter's refusal, or by a
//   pthread_cancel. Its destructors leave Python alone. One the interpreter ends never goes on: it parks, after
//   giving up what it holds in the library (pelkora_sdk::ParkForGood), rather than be unwound through frames
//   whose holds other threads wait for.
#pragma once
#include "core/python.h"

#include "pelkora_sdk/parking.h"

#include <atomic>
#include <exception>
#include <type_traits>

namespace pelkora::core {

// True once the interpreter has begun to finalise, and after it has finished. CPython clears "initialised"
// as it sets its finalising state, before any thread can be refused its lock.
inline bool interpreter_finalises() { return !Py_IsInitialized(); }

// Set on a thread that a forced unwinding other than the interpreter's (a pthread_cancel) ends: the thread
// does not hold the interpreter lock then (it was cancelled in a wait).
inline std::atomic<bool> g_unwound_seen{false};
inline thread_local bool t_unwound = false;

// True on a thread being ended for good: Python is not its to touch (the finalising thread, which CPython
// does not end, leaves it alone too: what its module objects still hold goes with the process).
inline bool thread_ends_for_good() {
    return interpreter_finalises() || (g_unwound_seen.load(std::memory_order_relaxed) && t_unwound);
}

// For a forced unwinding: the interpreter's parks the thread; any other marks the thread as ending for good.
inline void forced_unwinding_seen() noexcept {
    if (interpreter_finalises()) pelkora_sdk::ParkForGood();
    t_unwound = true;
    g_unwound_seen.store(true, std::memory_order_relaxed);
}

// The first statement of every catch-all of the module: a forced unwinding parks the thread or goes on
// (rethrown); a C++ exception is left to the rest of the clause. The unwinding is told by having no C++
// exception object (std::current_exception() has none to give), never by a `catch (abi::__forced_unwind&)`:
// that binds a reference to no object, undefined behaviour the sanitizer stops on.
inline void rethrow_forced_unwinding() {
    if (std::current_exception()) return;
    forced_unwinding_seen();
    throw;
}

// Runs `take`, a call that takes the interpreter lock, for a thread counted by pelkora_sdk::MayAskForHostLock;
// the count ends once the thread has the lock or the interpreter ended it while it asked (it parks then).
// CPython 3.14 parks a thread it refuses inside its own lock code, where it never comes back: the count ends
// before asking there.
template <class Take>
auto take_counted(Take&& take) {
#if PY_VERSION_HEX >= 0x030E0000
    pelkora_sdk::HasHostLock();
    return take();
#else
    try {
        if constexpr (std::is_void_v<decltype(take())>) {
            take();
            pelkora_sdk::HasHostLock();
        } else {
            auto taken = take();
            pelkora_sdk::HasHostLock();
            return taken;
        }
    } catch (...) {
        // Nothing but the interpreter's forced unwinding leaves its lock code.
        pelkora_sdk::HasHostLock();
        forced_unwinding_seen();
        throw;
    }
#endif
}

// Takes the interpreter lock back after a call made without it. A thread that comes after the host's end parks
// without asking.
inline void take_back(PyThreadState* saved) {
    if (!pelkora_sdk::MayAskForHostLock()) pelkora_sdk::ParkForGood();
    take_counted([saved] { PyEval_RestoreThread(saved); });
}

}  // namespace pelkora::core
