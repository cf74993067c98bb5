// pinned_call.h — a library call on a view's behalf: without the interpreter lock, with the owner's cell
// pinned, and waiting for the owner's lock in slices so that a pending signal is seen meanwhile.
#pragma once
#include "core/errors.h"
#include "core/liveness.h"
#include "core/unwind.h"

#include "GenApi/Synch.h"

#include <cstdint>

namespace pelkora::core {

// How long a call waits for the node-map lock before it looks for a pending signal.
inline constexpr int64_t kLockSliceMs = 20;

// Waits in slices without the interpreter lock, taking that lock back between slices to run pending
// signal handlers, as the standard library's locks do: a Ctrl-C ends the wait promptly. `attempt(ms)`
// runs without the interpreter lock, waits at most ms, and returns true once done. False with the Python
// error set (the handler's, or the attempt's translated library exception).
template <class A>
bool wait_in_slices(A&& attempt) {
    for (;;) {
        bool done = false;
        if (!call_nogil([&] { done = attempt(kLockSliceMs); })) return false;
        if (done) return true;
        if (PyErr_CheckSignals() < 0) return false;
    }
}

// Runs a library call without the interpreter lock, with the owner's cell pinned so the owner's object
// cannot be destroyed under it. GenApi calls may wait for the node-map lock, which a library thread may
// hold while it waits for the interpreter lock in a callback: holding the interpreter lock here would
// deadlock. When the cell names the node-map lock, the call takes it first, in slices (wait_in_slices),
// and gives it back after `f`; the library's own hold inside `f` nests in this one.
// Returns false with a Python error set (the translated library exception, ValueError when the owner
// went away before the call started, or the signal handler's exception).
template <class F>
bool nogil(const Cell& cell, F&& f) {
    GenApi::CLock* lock = cell ? cell->lock() : nullptr;
    bool gone = false;
    // The pin is given back without the interpreter lock too: when the owner let go meanwhile, the last
    // call to leave destroys the node map, which waits for the node-map lock and for running callbacks.
    // It is taken around each slice, so a release while this call waits is seen at the next one.
    bool ok = wait_in_slices([&](int64_t ms) {
        CellPin pin(cell);
        if (cell && !pin.ok()) return gone = true;
        if (!lock) {
            f();
        } else {
            if (!lock->TryLockFor(ms)) {
                pin.leave();
                return false;
            }
            try {
                f();
            } PELKORA_LET_THREAD_END catch (...) {
                lock->Unlock();
                throw;
            }
            lock->Unlock();
        }
        pin.leave();  // a give-back failing here is this call's failure
        return true;
    });
    if (gone) raise_null();
    return ok && !gone;
}

}  // namespace pelkora::core
