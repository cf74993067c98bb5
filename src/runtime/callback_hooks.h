// callback_hooks.h — the callback runtime's internals that the private test module reaches through the
// stand-in's hook table: views of the event-firing wrapper classes on a test event source, and the
// release of every node callback that an owning device's release performs.
#pragma once
#include "core/python.h"

namespace Tarvo {
class IZtCallbackSource;
}

namespace pelkora {

// A wrapper of the named class (PyZtSystem .. PyZtVideoFiler) pointed at `source`, carrying `cell` (a
// const core::Cell*) as its owner's liveness. nullptr with an error for another class name.
using EventViewFn = PyObject* (*)(const char* class_name, Tarvo::IZtCallbackSource* source, const void* cell);
inline constexpr const char* kHookEventView = "pelkora.event_view";
// The SDK object behind such a wrapper, or nullptr with TypeError (another object) or ValueError (unusable).
using EventSourceOfFn = Tarvo::IZtCallbackSource* (*)(PyObject* wrapper);
inline constexpr const char* kHookEventSourceOf = "pelkora.event_source_of";

// Releases every node callback of the process and empties the node registry, as an owning device's release
// does. New reference (None), or nullptr with the error of a failing release.
using DeregisterNodeAllFn = PyObject* (*)();
inline constexpr const char* kHookDeregisterNodeAll = "pelkora.deregister_node_all";

// Registers the hooks; called once by the exec step.
void register_callback_test_hooks();

}  // namespace pelkora
