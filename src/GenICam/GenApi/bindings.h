// bindings.h — the module statements of the GenApi source files, run by the module body in include order.
#pragma once
#include "core/python.h"

namespace pelkora::genapi {

int bind_synch(PyObject* ns);          // GenICam/GenApi/Synch: the PyLock methods
int bind_value_classes(PyObject* ns);  // IValue .. IPort: the typed wrappers' methods
int bind_node_classes(PyObject* ns);   // INode, INodeMap

}  // namespace pelkora::genapi
