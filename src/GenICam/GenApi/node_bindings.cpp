// node_bindings.cpp — the module statement of INode: the methods PyNode takes from other files.
#include "GenICam/GenApi/bindings.h"
#include "GenICam/GenApi/node.h"

#include "runtime/callback_bindings.h"

namespace pelkora::genapi {

// The runtime's node views are made in PyNode, which it knows only from here. After the methods PyNode's
// spec carries: `get`, then the callback methods.
int bind_node_classes(PyObject*) {
    PyTypeObject* node = core::initialised_class(kPyNodeSpec);
    if (!node) return -1;
    name_node_class(kPyNodeSpec);
    if (core::bind_methods(node, node_typed_methods()) < 0) return -1;
    return core::bind_methods(node, node_callback_methods());
}

}  // namespace pelkora::genapi
