// node_view.cpp — the hand-out of new node views.
#include "runtime/node_view.h"

namespace pelkora {

using namespace core;

namespace {
const ClassSpec* g_node_class = nullptr;
}

void name_node_class(const ClassSpec& node) { g_node_class = &node; }

PyTypeObject* node_type() {
    static PyTypeObject* t = nullptr;  // kept once found: every node hand-out asks
    if (!t && g_node_class) t = type_of(*g_node_class);
    return t;
}

PyObject* new_node(GenApi::INode* node, const Cell& cell, GenApi::CLock* lock) {
    auto* o = reinterpret_cast<NodeObj*>(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(node_type())));
    if (!o) return nullptr;
    o->node = node;
    o->cell = cell;
    o->lock.store(lock, std::memory_order_relaxed);
    return reinterpret_cast<PyObject*>(o);
}

}  // namespace pelkora
