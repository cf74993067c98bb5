// parking.h — a thread the interpreter abandons at exit.
//
// While it finalises, CPython 3.10 ends every other thread that asks for the interpreter lock by unwinding
// its stack (pthread_exit). Destructors on the way would touch Python without that lock beside the
// finalising thread, and what the frames further down hold for other threads (a delivery's counts, a
// node-map lock) would be left half-given-back. So such a thread never goes on: where the module takes the
// interpreter lock back (the end of every call made without it, a delivery's start), a thread that the
// interpreter ends there parks until the process ends, after giving up what it holds in the library
// (pelkora_sdk::ParkForGood); and every catch-all of the module parks a thread that Python code it called
// was ending. On the way from that Python code to the catch-all, the module's own destructors leave Python
// alone (thread_ends_for_good()). CPython 3.14 parks such threads itself, inside its own lock.
//
// Once the program truly ends (the module's exit hook, pelkora_sdk::EndHost), no thread asks for the
// interpreter lock from inside the module again: the interpreter frees what a thread still waiting for that
// lock as it finishes would touch. Such a thread parks without asking.
#pragma once
#include "core/python.h"

#include "pelkora_sdk/parking.h"

#include <atomic>
#include <cxxabi.h>
#include <type_traits>

namespace pelkora::core {

// True once the interpreter has begun to finalise, and after it has finished (after the program's true end,
// so one load until then): it then ends any thread but the finalising one that asks for its lock, and (once
// finished) a thread asking meets freed memory. So no thread waits for another then, the finalising thread
// keeps the lock, and a thread being ended leaves Python alone. CPython clears "initialised" as it begins
// to finalise.
inline bool interpreter_ends_threads() {
    if (!pelkora_sdk::g_host_end_seen.load(std::memory_order_relaxed)) return false;
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() || !Py_IsInitialized();
#else
    return _Py_IsFinalizing() || !Py_IsInitialized();
#endif
}

// Set on a thread that a forced unwinding other than the interpreter's (a pthread_cancel) ends: the thread
// does not hold the interpreter lock then (it was cancelled in a wait), so on its way out the module's own
// destructors leave Python alone, as on a thread the interpreter ends.
inline std::atomic<bool> g_unwound_seen{false};
inline thread_local bool t_unwound = false;

// True on a thread being ended for good, by the interpreter or a pthread_cancel: Python is not its to touch.
// One load or two until either happened.
inline bool thread_ends_for_good() {
    return (g_unwound_seen.load(std::memory_order_relaxed) && t_unwound) || interpreter_ends_threads();
}

// In the catch of a forced unwinding: the interpreter's parks the thread; any other goes on (the caller
// rethrows), the thread marked as ending.
inline void park_if_interpreter_ends_thread() noexcept {
    if (interpreter_ends_threads()) pelkora_sdk::ParkForGood();
    t_unwound = true;
    g_unwound_seen.store(true, std::memory_order_relaxed);
}

}  // namespace pelkora::core

// Every catch-all of the module starts with this clause.
#define PELKORA_PARK_ENDED_THREAD                           \
    catch (const abi::__forced_unwind&) {                   \
        ::pelkora::core::park_if_interpreter_ends_thread(); \
        throw;                                              \
    }

namespace pelkora::core {

// Starts a library call made with the interpreter lock held: a thread that makes one once the program truly
// ends lets the interpreter lock go and parks, as one does at the end of a call made without it. A daemon
// thread looping over the module's calls thus leaves the interpreter lock alone before the interpreter
// finalises, rather than waiting for it as the interpreter finishes.
inline void enter_unless_program_ended() {
    if (!pelkora_sdk::g_host_end_seen.load(std::memory_order_relaxed) || !pelkora_sdk::StoppedByHostEnd()) return;
    PyEval_SaveThread();
    pelkora_sdk::ParkForGood();
}

// Runs `take`, a call that takes the interpreter lock (back), counted among the threads asking for it. Once
// the program truly ends the thread parks instead; one the end let through (it asked first) gives the lock
// up again at once and parks, rather than go back to Python code that would ask for the lock again as the
// interpreter finishes; one the interpreter ends while it asks parks there.
template <class Take>
auto taking_the_lock(Take&& take) {
    if (!pelkora_sdk::MayAskForHostLock()) pelkora_sdk::ParkForGood();
    try {
        if constexpr (std::is_void_v<decltype(take())>) {
            take();
            pelkora_sdk::HasHostLock();
            enter_unless_program_ended();
        } else {
            auto taken = take();
            pelkora_sdk::HasHostLock();
            enter_unless_program_ended();
            return taken;
        }
    } catch (const abi::__forced_unwind&) {
        pelkora_sdk::HasHostLock();
        park_if_interpreter_ends_thread();
        throw;
    }
}

// Takes the interpreter lock back after a call made without it.
inline void take_back(PyThreadState* saved) {
    taking_the_lock([saved] { PyEval_RestoreThread(saved); });
}

}  // namespace pelkora::core
