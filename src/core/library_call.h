// library_call.h — the one way the module calls the library and waits for it. Four operations, one section
// each below, in this order (the last two build on the second):
//
//   guarded(f)             a call with the interpreter lock held, its exception translated;
//   unlocked_failure(f)    a call without the interpreter lock that hands back what it threw, for a caller
//                          that reports a failure in its own way;
//   sliced(step, between)  a wait in slices without the interpreter lock that takes it back between slices
//                          to run pending signal handlers (Ctrl-C), as the standard library's locks do;
//   unlocked(cell, on, f)  a call without the interpreter lock, the owner's cell pinned, the exception
//                          translated once the lock is back; given the node or node map `on` it works on, it
//                          also takes that node map's lock first, waiting for it in slices;
//   wait_remaining(cell, r) a wait in slices for what ending a registration or an event acquisition left
//                          running on other threads (a callback in progress), the owner's cell pinned.
//
// Every library call of the module, and of the private test module, goes through these, so every wait that
// Python started yields to Ctrl-C and every call without the interpreter lock keeps its owner alive.
#pragma once
#include "core/errors.h"
#include "core/liveness.h"
#include "core/python.h"
#include "core/parking.h"

#include "GenApi/INode.h"
#include "GenApi/INodeMap.h"
#include "GenApi/Synch.h"
#include "pelkora_sdk/lock_of.h"
#include "pelkora_sdk/remaining.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

namespace pelkora::core {

// How long one slice of a wait lasts at most before the waiter looks for a pending signal: the node-map
// lock, a bag's own lock, PyLock.lock().
inline constexpr int64_t kLockSliceMs = 20;

// A failure that reaches Python through the standard mapping (MemoryError, TypeError, ...) rather than as a
// library error: a container or cast step inside a library call throws it (std_step).
struct StdMapped {
    std::exception_ptr inner;
};
template <class F>
decltype(auto) std_step(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        core::rethrow_forced_unwinding();
        throw StdMapped{std::current_exception()};
    }
}

namespace detail {

// Sets the Python error for what a call without the interpreter lock threw; true when it threw nothing.
inline bool translated(const std::exception_ptr& err) {
    if (!err) return true;
    try {
        std::rethrow_exception(err);
    } catch (const StdMapped& s) {
        try {
            std::rethrow_exception(s.inner);
        } catch (...) {
            std_mapping();
        }
    } catch (...) {
        raise_library_error();
    }
    return false;
}

// What `unlocked` may be given to work on: a node map, a node or one of its typed interfaces (all of them
// GenApi::IBase), or the map's lock found once by the caller. Anything else would compile into a call that
// waits for no lock at all, without the slices that let Ctrl-C end the wait: refused at compile time.
template <class T>
inline constexpr bool kHasNodeMapLock = std::is_same_v<std::remove_cv_t<T>, GenApi::CLock> ||
                                        std::is_base_of_v<GenApi::INodeMap, T> || std::is_base_of_v<GenApi::IBase, T>;

// The node-map lock of what a GenApi call works on; null for a null target.
template <class T>
GenApi::CLock* lock_of(T* target) {
    static_assert(kHasNodeMapLock<T>, "the target of a library call is a node, a typed node, a node map or a CLock");
    if (!target) return nullptr;
    if constexpr (std::is_same_v<std::remove_cv_t<T>, GenApi::CLock>)
        return const_cast<GenApi::CLock*>(target);  // found once by the caller
    else if constexpr (std::is_base_of_v<GenApi::INodeMap, T>)
        return pelkora_sdk::LockOf(static_cast<GenApi::INodeMap*>(const_cast<std::remove_const_t<T>*>(target)));
    else
        return pelkora_sdk::LockOf(dynamic_cast<GenApi::INode*>(const_cast<std::remove_const_t<T>*>(target)));
}

}  // namespace detail

// ---- 1. with the interpreter lock held -----------------------------------------------------------------

// Runs `f` as a guarded library call: any exception becomes the module's Python error and the result
// is `fail` (nullptr or -1).
template <class F, class R = std::invoke_result_t<F>>
R guarded(F&& f, R fail = R{}) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        core::rethrow_forced_unwinding();
        raise_library_error();
        return fail;
    }
}

// ---- 2. without the interpreter lock, the failure handed back --------------------------------------------

// Runs `f` with the interpreter lock released and returns what it threw (null when nothing), untranslated:
// for a caller that reports a failure in its own way (the private test module's translation, a give-back
// at destruction, which has no caller to tell); the operations below build on it. `f` must not touch
// Python objects.
// The interpreter lock is taken back through take_back: a thread the interpreter ends there, at exit, parks.
// While the interpreter finalises, the one thread that can be here is the finalising one, and it keeps the
// lock: a thread waiting for it would be let in with a thread state the interpreter has freed (a crash
// inside CPython). Nothing then needs the lock to make progress: the interpreter ends every other thread
// that asks for it.
template <class F>
std::exception_ptr unlocked_failure(F&& f) {
    std::exception_ptr err;
    PyThreadState* saved = interpreter_finalises() ? nullptr : PyEval_SaveThread();
    try {
        std::forward<F>(f)();
    } catch (...) {
        core::rethrow_forced_unwinding();
        err = std::current_exception();
    }
    if (saved) take_back(saved);
    return err;
}

// ---- 3. waiting in slices --------------------------------------------------------------------------------

// Waits in slices: `step(ms)` runs without the interpreter lock, waits at most `slice_ms`, and returns true
// once done. Between slices the interpreter lock is taken back, pending signal handlers run, and then
// `between()` (with the lock held) may end the wait: false with a Python error set. False with the Python
// error set (the handler's, `between`'s, or the step's translated library exception).
template <class Step, class Between>
bool sliced(Step&& step, Between&& between, int64_t slice_ms = kLockSliceMs) {
    for (;;) {
        bool done = false;
        if (!detail::translated(unlocked_failure([&] { done = step(slice_ms); }))) return false;
        if (done) return true;
        if (PyErr_CheckSignals() < 0 || !between()) return false;
    }
}
template <class Step>
bool sliced(Step&& step, int64_t slice_ms = kLockSliceMs) {
    return sliced(
        std::forward<Step>(step), [] { return true; }, slice_ms);
}

// ---- 4. without the interpreter lock, the owner pinned and the node map locked ------------------------------

// Runs a library call `f` without the interpreter lock, with the owner's cell pinned (when there is one)
// so the owner's object cannot be destroyed under it, and, when `on` is given, with the lock of the node
// map `on` belongs to held around it. `on` is the node (or typed node), the node map or the map's CLock the
// call works on (anything else does not compile), or null for a call that takes no node-map lock.
// The interpreter lock is let go first: GenApi calls may wait for the node-map lock, which a library
// thread may hold while it waits for the interpreter lock in a callback, so holding the interpreter lock
// here would deadlock. The node-map lock is then taken in slices (sliced), so Ctrl-C ends a wait for a map
// that another thread holds, and given back after `f`, in which the library's own hold nests.
// Returns false with a Python error set (the translated library exception, ValueError when the owner went
// away before the call started, or the signal handler's exception).
// `kept`, where the caller has one, keeps the lock once found: finding it asks for the node's type, which
// costs more than the call it guards, and a view's node never changes.
template <class On, class F>
bool unlocked(const Cell& cell, On* on, std::atomic<GenApi::CLock*>* kept, F&& f) {
    static_assert(detail::kHasNodeMapLock<On>,
                  "unlocked() works on a node, a typed node, a node map or a CLock, whose node-map lock it takes");
    bool gone = false;
    // The pin is given back without the interpreter lock too: when the owner let go meanwhile, the last
    // call to leave destroys the library object, which may wait for the node-map lock and for running
    // callbacks. It is taken around each slice, so a release while this call waits is seen at the next one.
    auto attempt = [&](int64_t ms) {
        CellPin pin(cell);
        if (cell && !pin.ok()) return gone = true;
        GenApi::CLock* lock = kept ? kept->load(std::memory_order_acquire) : nullptr;
        if (!lock) {
            lock = detail::lock_of(on);  // the target is alive while pinned
            if (kept && lock) kept->store(lock, std::memory_order_release);
        }
        if (!lock) {
            f();
        } else {
            // A free lock is taken without reading the clock, as most calls find it.
            if (!lock->TryLock() && !lock->TryLockFor(ms)) {
                pin.leave();
                return false;
            }
            try {
                f();
            } catch (...) {
                core::rethrow_forced_unwinding();
                lock->Unlock();
                throw;
            }
            lock->Unlock();
        }
        pin.leave();  // a give-back failing here is this call's failure
        return true;
    };
    const bool ok = on ? sliced(attempt) : detail::translated(unlocked_failure([&] { attempt(0); }));
    if (gone) raise_null();
    return ok && !gone;
}
template <class On, class F>
bool unlocked(const Cell& cell, On* on, F&& f) {
    return unlocked(cell, on, nullptr, std::forward<F>(f));
}
// A call that takes no node-map lock, the owner pinned.
template <class F>
bool unlocked(const Cell& cell, F&& f) {
    return unlocked(cell, static_cast<GenApi::INode*>(nullptr), std::forward<F>(f));
}
// A call with nothing to pin (library-wide calls, a cell's own give-back).
template <class F>
bool unlocked(F&& f) {
    return unlocked(Cell{}, std::forward<F>(f));
}

// ---- 5. waiting for a callback in progress ------------------------------------------------------------------

// Waits in slices (sliced) for what ending a registration or an event acquisition left running on other
// threads: a callback in progress. Ctrl-C ends the wait, false with KeyboardInterrupt set; the ending stands
// all the same, and what the callback uses is given back when it returns. The owner's cell is pinned for each
// slice, so the object `remaining` waits on outlives it; an owner released meanwhile ended what was left, and
// the wait is over. Once the interpreter finalises there is no wait at all: the callback's thread is ended
// when it next asks for the interpreter lock.
inline bool wait_remaining(const Cell& cell, const pelkora_sdk::Remaining& remaining) {
    if (!remaining || interpreter_finalises()) return true;
    return sliced([&](int64_t ms) {
        CellPin pin(cell);
        if (cell && !pin.ok()) return true;
        const bool over = remaining(ms);
        pin.leave();
        return over;
    });
}

}  // namespace pelkora::core
