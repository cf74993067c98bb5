// node_bindings.cpp — the module statements of INode and INodeMap: PyNode's methods, then PyNodeMap's.
#include "GenICam/GenApi/bindings.h"
#include "GenICam/GenApi/node.h"

#include "runtime/callback_bindings.h"

namespace pelkora::genapi {

int bind_node_classes(PyObject*) {
    PyTypeObject* node = node_type();
    if (core::bind_methods(node, node_methods()) < 0 || core::bind_methods(node, node_typed_methods()) < 0 ||
        core::bind_methods(node, node_callback_methods()) < 0)
        return -1;
    return core::bind_methods(nodemap_type(), nodemap_methods());
}

}  // namespace pelkora::genapi
