// bindings.h — the module statements of the GenApi source files, run in the order registration.cpp gives.
#pragma once
#include "core/python.h"

namespace pelkora::genapi {

int bind_node_classes(PyObject* ns);  // PyNode's methods from other files: `get`, the callback methods
// The node dispatch's table of the interface-type enumeration as made at import (after it and the typed
// classes exist).
int remember_interface_types(PyObject* ns);

}  // namespace pelkora::genapi
