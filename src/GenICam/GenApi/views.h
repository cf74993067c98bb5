// views.h — layouts of the GenApi views (node maps, typed values, locks; the node's layout is the callback
// runtime's, runtime/node_view.h) and the hand-out of new node-map and lock views. Each view holds a raw
// pointer into a node map and the liveness cell of whatever owns that node map; its members check the cell
// (core/views.h) and call GenApi without the interpreter lock (core/pinned_call.h).
#pragma once
#include "core/classes.h"
#include "core/errors.h"
#include "core/liveness.h"
#include "core/library_call.h"
#include "core/parking.h"
#include "core/views.h"
#include "runtime/node_view.h"

#include "GenApi/GenApi.h"

namespace pelkora::genapi {

using core::Cell;

struct NodeMapObj : core::ObjectBase {
    GenApi::INodeMap* nodemap = nullptr;  // `_nodemap`: borrowed
    Cell cell;                            // the node map's owner; empty: the pointer alone decides
    GenApi::CLock* lock = nullptr;        // the map's lock, found when the view is pointed at it
    PELKORA_LIVE_CELL(NodeMapObj, cell)
};

struct ValueObj : core::ObjectBase {
    GenApi::IValue* ivalue = nullptr;  // `_ivalue`: the node through its IValue face
    Cell cell;
    GenApi::CLock* lock = nullptr;  // its node map's lock, found at binding: a call need not look for it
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

// Points a node-map view at `nodemap`, living as long as `cell`. The caller has just found the map alive,
// with the interpreter lock held, so its lock can be looked up once here rather than on every call.
void point_nodemap(NodeMapObj* view, GenApi::INodeMap* nodemap, const Cell& cell);

// New views, each a new Python object, carrying `cell`.
PyObject* new_nodemap(GenApi::INodeMap* nodemap, const Cell& cell);
PyObject* new_lock(GenApi::CLock* lock, const Cell& cell);

// The class, made at import.
PyTypeObject* nodemap_type();

// Whether the calling thread holds `lock` through PyLock, taken through a view carrying `cell`.
bool holds_through_pylock(GenApi::CLock* lock, const Cell& cell);
// Gives back every hold the calling thread took through PyLock on a node map owned by `cell`, before the
// owner lets go; with the interpreter lock held. False with the Python error set when one failed.
bool end_own_holds(const Cell& cell);

}  // namespace pelkora::genapi
