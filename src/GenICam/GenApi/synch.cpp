// synch.cpp — PyLock: the node map's lock for Python programs.
//
// A hold taken through PyLock pins the cell of the node map's owner until it is given back; a wait for one
// pins nothing. A release of the owner ends the waits, then the releasing thread's own holds (end_own_holds).
// Another thread's holds are that thread's to give back, since a lock is only ever let go by its holder: the
// owner is marked gone at once, but the node map (and the lock inside it) is destroyed only after the last such
// hold ends, by the thread that ends it and after it has unlocked; so unlock() always finds its lock, reached
// through any view of the map, and the destruction, which itself waits for the lock, never waits for a hold
// of its own thread. unlock() gives back only these holds, never one the library took.
#include "core/call_frame.h"
#include "core/parking.h"
#include "GenICam/GenApi/views.h"

#include "pelkora_sdk/fork.h"

#include <algorithm>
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
using HoldMap = std::map<HoldKey, std::vector<Cell>>;
HoldMap& holds() {
    static HoldMap m;
    return m;
}

// lock() and try_lock(): the cell stays pinned for as long as the hold lasts. Waiting pins nothing, not even
// the call's own frame: a release of the owner ends the wait at once with the bare ValueError, and is never
// held up by it.
PyObject* take(PyObject* self, bool wait) {
    auto* o = as<LockObj>(self);
    GenApi::CLock* lock = live(o->lock, o->cell);
    if (!lock) return nullptr;
    Cell cell = o->cell;
    if (wait) frame_unpin(cell.get());
    bool taken = false, gone = false;
    // One attempt: a slice of a wait, or the only try. The wait is made in slices so that a Ctrl-C ends it.
    auto attempt = [&](int64_t ms) {
        CellWait waiting(cell, lock);
        if (cell && !waiting.ok()) return gone = true;
        taken = wait ? lock->TryLockFor(ms, waiting.go_on()) : lock->TryLock();
        // No hold of a node map whose owner is letting go. The lock goes back while the wait, which keeps it,
        // lasts.
        if (taken && cell && !cell->enter(true)) {
            lock->Unlock();
            taken = false;
        }
        gone = !taken && !waiting.open();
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

// Gives back the calling thread's last hold in `it`: the lock, then the pin, which may destroy the node map
// now that the hold no longer keeps it. The hold leaves the record first: the unlock may run Python code
// (outside-lock callbacks) on this thread, which must not find it there, nor give it back twice.
bool give_back_hold(HoldMap::iterator it) {
    const HoldKey key = it->first;
    Cell pinned = std::move(it->second.back());
    it->second.pop_back();
    if (it->second.empty()) holds().erase(it);
    bool given = false;
    bool ok = unlocked([&] {
        key.first->Unlock();
        given = true;
        if (pinned) pinned->leave();
    });
    if (!given) holds()[key].push_back(std::move(pinned));  // still held: the hold stays this thread's
    return ok;
}

PyObject* unlock(PyObject* self, const Args&) {
    auto* o = as<LockObj>(self);
    if (!o->lock) return raise_null();
    auto it = holds().find({o->lock, pelkora_sdk::ThreadToken()});
    if (it == holds().end()) {
        // Only holds taken through PyLock are given back. The thread may still hold the lock: the library
        // holds it around an inside-lock callback, and giving that hold back would make the library's own
        // unlock fail after the callback, where nothing can report it.
        if (!live(o->lock, o->cell)) return nullptr;
        return raise_unlock_without_hold();
    }
    // A hold of this thread keeps the node map, so the lock is there even when the owner is gone.
    return give_back_hold(it) ? none() : nullptr;
}

constexpr MethodDef kLockMethods[] = {
    {"try_lock", try_lock, {}, "\n        Try to lock.\n        "},
    {"lock", lock, {}, "\n        Do lock.\n        "},
    {"unlock", unlock, {}, "\n        Unlock.\n        "},
};

constexpr const char* kLockOps[] = {"_null"};

}  // namespace

namespace genapi {

bool holds_through_pylock(GenApi::CLock* lock, const Cell& cell) {
    auto it = holds().find({lock, pelkora_sdk::ThreadToken()});
    return it != holds().end() && it->second.back() == cell;
}

bool end_own_holds(const Cell& cell) {
    if (!cell) return true;
    // Closed to waits first: a lock given back below goes to no thread waiting for it.
    cell->close_waits();
    const auto me = pelkora_sdk::ThreadToken();
    auto next = [&] {
        return std::find_if(holds().begin(), holds().end(),
                            [&](const auto& h) { return h.first.second == me && h.second.back() == cell; });
    };
    for (auto it = next(); it != holds().end(); it = next()) {
        if (give_back_hold(it)) continue;
        cell->reopen_waits();  // the release fails: the object stays
        return false;
    }
    return true;
}

}  // namespace genapi

extern const ClassSpec kPyLockSpec{
    .name = "PyLock",
    .hooks = hooks<LockObj>(),
    .doc = "\n    Class to access GenApi Lock mechanism.\n    ",
    .ops = kLockOps,
    .methods = kLockMethods,
};

}  // namespace pelkora
