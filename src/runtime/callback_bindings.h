// callback_bindings.h — the callback runtime's module statements, and what PyNode takes from it.
// (The wrappers whose SDK objects fire events take theirs from runtime/pyzt_callback_manager.h.)
#pragma once
#include "core/function.h"

#include <span>

namespace pelkora {

int bind_callback_record(PyObject* ns);   // `weakref`
int bind_callback_manager(PyObject* ns);  // `weakref`, `time`, the registries

// PyNode's callback methods, bound after `get` in this order: register_callback, deregister_callback,
// deregister_callbacks, get_registered_callbacks.
std::span<const core::MethodDef> node_callback_methods();
// The record of PyNode.deregister_callbacks, which the node calls on itself from __exit__ and destruction
// (so a subclass's override runs).
const core::MethodDef* node_deregister_callbacks();

}  // namespace pelkora
