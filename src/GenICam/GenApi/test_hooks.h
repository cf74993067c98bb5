// test_hooks.h — the GenApi internals that the private test module reaches through the stand-in's hook
// table: node-map views on node maps the test module builds.
#pragma once
#include "core/python.h"

namespace GenApi {
class INodeMap;
}

namespace pelkora::genapi {

// A view carrying `cell`, and the node map behind a view.
using NewNodeMapFn = PyObject* (*)(GenApi::INodeMap* nodemap, const void* cell);  // cell: a const core::Cell*
inline constexpr const char* kHookNewNodeMap = "pelkora.new_nodemap";
using NodeMapOfFn = GenApi::INodeMap* (*)(PyObject* view);  // nullptr with TypeError for anything else
inline constexpr const char* kHookNodeMapOf = "pelkora.nodemap_of";

// Registers the hooks; called once by the exec step.
void register_test_hooks();

}  // namespace pelkora::genapi
