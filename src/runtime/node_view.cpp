// node_view.cpp — the hand-out of new node views.
#include "runtime/node_view.h"

namespace pelkora {

using namespace core;

PyTypeObject* node_type() {
    static PyTypeObject* t = class_by_name("PyNode");
    return t;
}

PyObject* new_node(GenApi::INode* node, const Cell& cell) {
    auto* o = reinterpret_cast<NodeObj*>(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(node_type())));
    if (!o) return nullptr;
    o->node = node;
    o->cell = cell;
    return reinterpret_cast<PyObject*>(o);
}

}  // namespace pelkora
