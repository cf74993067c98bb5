// views.h — layouts of the GenApi views (node maps, nodes, typed values, locks) and the helpers every
// one of their members uses: the liveness check, the library call without the interpreter lock, and the
// hand-out of new node and node-map views.
//
// A view holds a raw pointer into a node map and the liveness cell of whatever owns that node map. The
// check reads the cell, never the owner, so a view whose node map is gone raises the bare ValueError.
#pragma once
#include "core/classes.h"
#include "core/errors.h"
#include "core/liveness.h"
#include "core/unwind.h"

#include "GenApi/GenApi.h"

#include <atomic>
#include <cstdint>

namespace pelkora::genapi {

using core::Cell;

struct NodeMapObj : core::ObjectBase {
    GenApi::INodeMap* nodemap = nullptr;  // `_nodemap`: borrowed
    Cell cell;                            // the node map's owner; empty: the pointer alone decides
    PELKORA_LIVE_CELL(NodeMapObj, cell)
};

struct NodeObj : core::ObjectBase {
    GenApi::INode* node = nullptr;  // `_node`: borrowed
    Cell cell;
    PELKORA_LIVE_CELL(NodeObj, cell)
    // Identifies the wrapper to the callback registry; unique for the process, never reused like id().
    uint64_t serial = next_serial();

    static uint64_t next_serial() {
        static std::atomic<uint64_t> counter{0};
        return ++counter;
    }
};

struct ValueObj : core::ObjectBase {
    GenApi::IValue* ivalue = nullptr;  // `_ivalue`: the node through its IValue face
    Cell cell;
    PELKORA_LIVE_CELL(ValueObj, cell)
};

// A typed wrapper adds the node's own interface (`_typed`).
template <class I>
struct TypedObj : ValueObj {
    I* typed = nullptr;
};

struct LockObj : core::ObjectBase {
    GenApi::CLock* lock = nullptr;  // `_lock`: the node map's lock, borrowed
    Cell cell;
    PELKORA_LIVE_CELL(LockObj, cell)
};

// True while a view may use its pointer: the pointer is set and its owner (if it has one) is alive.
template <class P>
bool usable(P* p, const Cell& cell) {
    return p && (!cell || cell->alive());
}

// The liveness check of every member: the pointer, or nullptr with the bare ValueError raised.
template <class P>
P* live(P* p, const Cell& cell) {
    if (usable(p, cell)) return p;
    core::raise_null();
    return nullptr;
}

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
        if (!core::call_nogil([&] { done = attempt(kLockSliceMs); })) return false;
        if (done) return true;
        if (PyErr_CheckSignals() < 0) return false;
    }
}

// Runs a GenApi call without the interpreter lock, with the owner's cell pinned so the node map cannot be
// destroyed under it. GenApi calls may wait for the node-map lock, which a library thread may hold while
// it waits for the interpreter lock in a callback: holding the interpreter lock here would deadlock.
// When the cell names the node-map lock, the call takes it first, in slices (wait_in_slices), and gives
// it back after `f`; the library's own hold inside `f` nests in this one.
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
        core::CellPin pin(cell);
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
    if (gone) core::raise_null();
    return ok && !gone;
}

// New views, each a new Python object, carrying `cell`. `node` may not be null.
PyObject* new_node(GenApi::INode* node, const Cell& cell);
PyObject* new_nodemap(GenApi::INodeMap* nodemap, const Cell& cell);
PyObject* new_lock(GenApi::CLock* lock, const Cell& cell);

// The classes, made at import.
PyTypeObject* node_type();
PyTypeObject* nodemap_type();

// Text from GenApi: up to the first NUL, undecodable bytes dropped. New reference.
PyObject* text(const GenICam::gcstring& s);

// The `==`/`!=` of node maps, nodes and typed values: `other` must be None or an instance of `cls`;
// equal when `same(self, other)`. Ordering is not supported.
PyObject* compare(PyObject* self, PyObject* other, int op, PyTypeObject* cls, bool (*same)(PyObject*, PyObject*));

}  // namespace pelkora::genapi
