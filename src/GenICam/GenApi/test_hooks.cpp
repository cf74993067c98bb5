// test_hooks.cpp — registration of the GenApi internals the private test module exercises.
#include "GenICam/GenApi/test_hooks.h"

#include "GenICam/GenApi/views.h"
#include "pelkora_sdk/hooks.h"

namespace pelkora::genapi {

using namespace core;

namespace {

// The cell arrives as an untyped pointer and is cast back, so the caller must pass a non-null
// pointer to a core::Cell; the view made by new_nodemap carries that cell.
PyObject* new_nodemap_hook(GenApi::INodeMap* nodemap, const void* cell) {
    return new_nodemap(nodemap, *static_cast<const Cell*>(cell));
}

// Answers nullptr with a Python error set in both failure cases: TypeError for anything that is
// not a PyNodeMap (subclasses pass), and raise_null's error when the view's node map is no longer
// usable.
GenApi::INodeMap* nodemap_of(PyObject* view) {
    if (!PyObject_TypeCheck(view, nodemap_type())) {
        PyErr_SetString(PyExc_TypeError, "a PyNodeMap is required");
        return nullptr;
    }
    auto* nm = as<NodeMapObj>(view);
    if (!usable(nm->nodemap, nm->cell)) {
        raise_null();
        return nullptr;
    }
    return nm->nodemap;
}

}  // namespace

void register_test_hooks() {
    // Each static_cast fixes the function to the exact pointer type from test_hooks.h before it is
    // stored as void*, so the test module can cast it back to that type.
    pelkora_sdk::register_hook(kHookNewNodeMap, reinterpret_cast<void*>(static_cast<NewNodeMapFn>(new_nodemap_hook)));
    pelkora_sdk::register_hook(kHookNodeMapOf, reinterpret_cast<void*>(static_cast<NodeMapOfFn>(nodemap_of)));
}

}  // namespace pelkora::genapi
