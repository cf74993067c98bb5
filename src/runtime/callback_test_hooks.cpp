// callback_test_hooks.cpp — registration of the callback runtime's test hooks.
#include "runtime/callback_hooks.h"

#include "core/classes.h"
#include "runtime/pyzt_callback_manager.h"

#include "pelkora_sdk/hooks.h"

#include <cstring>

namespace pelkora {

namespace {

// The key whose class `cls` is or derives from; Count when none.
SourceKey key_of_class(PyTypeObject* cls) {
    // Keys are tried from 0 upward, and the first named class that `cls` is or derives from wins.
    // A key whose class is not yet named (null) is skipped.
    for (size_t k = 0; k < static_cast<size_t>(SourceKey::Count); ++k) {
        auto key = static_cast<SourceKey>(k);
        PyTypeObject* t = source_class(key);
        if (t && PyType_IsSubtype(cls, t)) return key;
    }
    return SourceKey::Count;
}

PyObject* event_view(const char* class_name, Tarvo::IZtCallbackSource* source, const void* cell) {
    for (size_t k = 0; k < static_cast<size_t>(SourceKey::Count); ++k) {
        auto key = static_cast<SourceKey>(k);
        // Matching is by exact class name. The cell arrives as const void* and is turned back into
        // the core::Cell it was given as.
        if (std::strcmp(source_kind(key).class_name, class_name) == 0)
            return make_event_view(key, source, *static_cast<const core::Cell*>(cell));
    }
    // A name that matches no key's class gets a ValueError.
    PyErr_Format(PyExc_ValueError, "%s fires no events", class_name);
    return nullptr;
}

Tarvo::IZtCallbackSource* event_source_of(PyObject* wrapper) {
    // A type outside the six classes gets a TypeError. A known class whose fields are unusable
    // returns nullptr with whatever error live_fields left.
    SourceKey key = key_of_class(Py_TYPE(wrapper));
    if (key == SourceKey::Count) {
        PyErr_Format(PyExc_TypeError, "%.200s fires no events", Py_TYPE(wrapper)->tp_name);
        return nullptr;
    }
    EventFields* f = live_fields(wrapper, key);
    return f ? f->source : nullptr;
}

}  // namespace

void register_callback_test_hooks() {
    // Each function is cast to its exact hook type before becoming void*, so a caller that casts
    // back to the same typedef calls it correctly.
    pelkora_sdk::register_hook(kHookEventView, reinterpret_cast<void*>(static_cast<EventViewFn>(event_view)));
    pelkora_sdk::register_hook(kHookEventSourceOf,
                               reinterpret_cast<void*>(static_cast<EventSourceOfFn>(event_source_of)));
    pelkora_sdk::register_hook(kHookDeregisterNodeAll,
                               reinterpret_cast<void*>(static_cast<DeregisterNodeAllFn>(deregister_node_all)));
}

}  // namespace pelkora
