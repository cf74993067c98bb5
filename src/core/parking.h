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
// alone (abandoned()). CPython 3.14 parks such threads itself, inside its own lock.
#pragma once
#include "core/python.h"

#include "pelkora_sdk/parking.h"

#include <atomic>
#include <chrono>
#include <cxxabi.h>
#include <thread>

// Every catch-all of the module starts with this clause: the unwinding by which the interpreter ends a thread
// stops there, and the thread parks.
#define PELKORA_PARK_ENDED_THREAD         \
    catch (const abi::__forced_unwind&) { \
        ::pelkora_sdk::ParkForGood();     \
    }

namespace pelkora::core {

// True once the interpreter finalises (or has finished), after the module's exit hook ran. One load until then.
inline bool finalising() noexcept {
    return pelkora_sdk::g_host_exit_begun.load(std::memory_order_relaxed) && interpreter_ending();
}

// True on a thread the interpreter is ending: it finalises, and this thread does not hold its lock (every
// thread the module runs Python code on holds it otherwise), or it has finished. One load until the module's
// exit hook ran.
inline bool abandoned() noexcept { return finalising() && (!Py_IsInitialized() || !PyGILState_Check()); }

// Runs `take`, a call that takes the interpreter lock (back); a thread the interpreter ends there parks.
template <class Take>
auto taking_the_lock(Take&& take) noexcept {
    try {
        return take();
    } catch (const abi::__forced_unwind&) {
        pelkora_sdk::ParkForGood();
    }
}

// Takes the interpreter lock back after a call made without it; a thread the interpreter ends there parks.
// Once the exit hook has run, another thread than the exiting one first holds off a moment: the interpreter
// finalises soon, and at its very end it lets a thread still waiting for the lock in with freed memory (a
// crash inside CPython). A thread that sees the finalising begin (or end) parks without asking; the
// finalising thread itself never comes here (unlocked_failure keeps the lock then). Past the moment (a
// program that ran the exit hooks by hand and goes on), the thread asks as usual.
inline void take_back(PyThreadState* saved) noexcept {
    if (pelkora_sdk::g_host_exit_begun.load(std::memory_order_relaxed) && !pelkora_sdk::IsExitingThread()) {
        while (!interpreter_ending() && std::chrono::steady_clock::now() < pelkora_sdk::HoldOffUntil())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (interpreter_ending()) pelkora_sdk::ParkForGood();
    }
    pelkora_sdk::g_host_lock_askers.fetch_add(1, std::memory_order_relaxed);
    taking_the_lock([saved] { PyEval_RestoreThread(saved); });
    pelkora_sdk::g_host_lock_askers.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace pelkora::core
