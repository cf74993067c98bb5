// views.cpp — hand-out of new GenApi views and the shared comparison.
#include "GenICam/GenApi/views.h"

#include "core/args.h"

namespace pelkora::genapi {

using namespace core;

PyTypeObject* node_type() {
    static PyTypeObject* t = class_by_name("PyNode");
    return t;
}

PyTypeObject* nodemap_type() {
    static PyTypeObject* t = class_by_name("PyNodeMap");
    return t;
}

namespace {

template <class T>
T* make(PyTypeObject* type) {
    PyObject* o = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type));
    return reinterpret_cast<T*>(o);
}

}  // namespace

PyObject* new_node(GenApi::INode* node, const Cell& cell) {
    auto* o = make<NodeObj>(node_type());
    if (!o) return nullptr;
    o->node = node;
    o->cell = cell;
    return reinterpret_cast<PyObject*>(o);
}

PyObject* new_nodemap(GenApi::INodeMap* nodemap, const Cell& cell) {
    auto* o = make<NodeMapObj>(nodemap_type());
    if (!o) return nullptr;
    o->nodemap = nodemap;
    o->cell = cell;
    return reinterpret_cast<PyObject*>(o);
}

PyObject* new_lock(GenApi::CLock* lock, const Cell& cell) {
    static PyTypeObject* t = class_by_name("PyLock");
    auto* o = make<LockObj>(t);
    if (!o) return nullptr;
    o->lock = lock;
    o->cell = cell;
    return reinterpret_cast<PyObject*>(o);
}

PyObject* text(const GenICam::gcstring& s) { return from_utf8(s.c_str()); }

PyObject* compare(PyObject* self, PyObject* other, int op, PyTypeObject* cls, bool (*same)(PyObject*, PyObject*)) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    // The comparison may arrive reflected: `self` is then the other operand.
    if (!PyObject_TypeCheck(self, cls)) std::swap(self, other);
    if (other != Py_None && !PyObject_TypeCheck(other, cls)) return raise_cannot_convert(other, cls->tp_name);
    bool eq = other != Py_None && same(self, other);
    return PyBool_FromLong(op == Py_EQ ? eq : !eq);
}

}  // namespace pelkora::genapi
