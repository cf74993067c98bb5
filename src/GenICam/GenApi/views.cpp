// views.cpp — hand-out of new node-map and lock views.
#include "GenICam/GenApi/views.h"

#include "GenICam/GenApi/classes.h"

namespace pelkora::genapi {

using namespace core;

// The type is looked up once, on the first call; later calls return the cached pointer.
PyTypeObject* nodemap_type() {
    static PyTypeObject* t = type_of(kPyNodeMapSpec);
    return t;
}

namespace {

template <class T>
T* make(PyTypeObject* type) {
    // Calling the type with no arguments builds the object through its own constructor; a null
    // result keeps the Python error set, and the caller returns it unchanged.
    PyObject* o = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type));
    return reinterpret_cast<T*>(o);
}

}  // namespace

void point_nodemap(NodeMapObj* view, GenApi::INodeMap* nodemap, const Cell& cell) {
    view->nodemap = nodemap;
    view->cell = cell;
    // A null map leaves the lock null, so a view pointed at nothing needs no lookup.
    view->lock = nodemap ? pelkora_sdk::LockOf(nodemap) : nullptr;
}

PyObject* new_nodemap(GenApi::INodeMap* nodemap, const Cell& cell) {
    auto* o = make<NodeMapObj>(nodemap_type());
    if (!o) return nullptr;
    point_nodemap(o, nodemap, cell);
    return reinterpret_cast<PyObject*>(o);
}

PyObject* new_lock(GenApi::CLock* lock, const Cell& cell) {
    static PyTypeObject* t = type_of(kPyLockSpec);
    auto* o = make<LockObj>(t);
    if (!o) return nullptr;
    o->lock = lock;
    o->cell = cell;
    return reinterpret_cast<PyObject*>(o);
}

}  // namespace pelkora::genapi
