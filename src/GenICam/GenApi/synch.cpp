// synch.cpp — PyLock: the node map's lock for Python programs.
//
// A hold taken through PyLock pins the cell of the node map's owner until it is given back. The owner may
// let go meanwhile, but the node map (and the lock inside it) is destroyed only after the last hold ends,
// by the thread that ends it and after it has unlocked: so unlock() always finds its lock, and the
// destruction, which itself waits for the lock, never waits for a hold of its own thread. unlock() gives
// back only these holds, never one the library took.
#include "core/parking.h"
#include "GenICam/GenApi/views.h"

#include "pelkora_sdk/fork.h"

#include <map>
#include <utility>
#include <vector>

namespace pelkora {

using namespace core;
using namespace genapi;

namespace {

// The holds taken through any PyLock, per lock and thread, each with the cell it pinned (several PyLock
// objects may stand for one lock). Touched only with the interpreter lock held. A thread is told by its
// token, as the lock tells its owner: a thread of a forked child finds no hold of the parent's here.
using HoldKey = std::pair<GenApi::CLock*, uint64_t>;
std::map<HoldKey, std::vector<Cell>>& holds() {
    static std::map<HoldKey, std::vector<Cell>> m;
    return m;
}

// lock() and try_lock(): the cell stays pinned for as long as the hold lasts.
PyObject* take(PyObject* self, bool wait) {
    auto* o = as<LockObj>(self);
    GenApi::CLock* lock = live(o->lock, o->cell);
    if (!lock) return nullptr;
    Cell cell = o->cell;
    bool taken = false, gone = false;
    // One attempt: a slice of a wait, or the only try. The wait is made in slices so that a Ctrl-C ends it.
    auto attempt = [&](int64_t ms) {
        if (cell && !cell->enter()) {
            gone = true;
            return true;
        }
        try {
            taken = wait ? lock->TryLockFor(ms) : lock->TryLock();
            if (taken && cell && !cell->alive()) {
                // The owner let go while this thread waited: hand out no hold of a node map on its way out.
                lock->Unlock();
                taken = false;
                gone = true;
            }
        }
    PELKORA_PARK_ENDED_THREAD catch (...) {
        if (cell) cell->leave(false);
        throw;
    } if (!taken && cell) cell->leave();
        return taken || gone;
    };
    const bool ok = wait ? sliced(attempt) : unlocked([&] { attempt(0); });
    if (!ok) return nullptr;
    if (gone) return raise_null();
    if (taken) holds()[{lock, pelkora_sdk::ThreadToken()}].push_back(cell);
    if (wait) Py_RETURN_NONE;
    return PyBool_FromLong(taken);
}

PyObject* try_lock(PyObject* self, const Args&) { return take(self, false); }
PyObject* lock(PyObject* self, const Args&) { return take(self, true); }

PyObject* unlock(PyObject* self, const Args&) {
    auto* o = as<LockObj>(self);
    if (!o->lock) return raise_null();
    GenApi::CLock* lock = o->lock;
    auto it = holds().find({lock, pelkora_sdk::ThreadToken()});
    if (it == holds().end()) {
        // Only holds taken through PyLock are given back. The thread may still hold the lock: the library
        // holds it around an inside-lock callback, and giving that hold back would make the library's own
        // unlock fail after the callback, where nothing can report it.
        if (!live(lock, o->cell)) return nullptr;
        return raise_unlock_without_hold();
    }
    // A hold of this thread keeps the node map, so the lock is there even when the owner is gone.
    Cell pinned = it->second.back();
    bool given = false;
    bool ok = unlocked([&] {
        lock->Unlock();
        given = true;
        if (pinned) pinned->leave();  // may destroy the node map, now that this hold is given back
    });
    if (given) {
        it->second.pop_back();
        if (it->second.empty()) holds().erase(it);
    }
    return ok ? none() : nullptr;
}

constexpr MethodDef kLockMethods[] = {
    {"try_lock", try_lock, {}, "\n        Try to lock.\n        "},
    {"lock", lock, {}, "\n        Do lock.\n        "},
    {"unlock", unlock, {}, "\n        Unlock.\n        "},
};

constexpr const char* kLockOps[] = {"_null"};

}  // namespace

extern const ClassSpec kPyLockSpec{
    .name = "PyLock",
    .hooks = hooks<LockObj>(),
    .doc = "\n    Class to access GenApi Lock mechanism.\n    ",
    .ops = kLockOps,
    .methods = kLockMethods,
};

}  // namespace pelkora
