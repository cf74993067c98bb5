// node_view.h — the layout of PyNode, the view of one GenApi node, and the hand-out of new ones. It lives
// with the callback runtime, which makes a node view for every node callback it delivers and reads a node
// view's serial to find the callbacks registered through it; the GenApi classes build on it.
#pragma once
#include "core/classes.h"
#include "core/liveness.h"
#include "core/views.h"

#include <atomic>
#include <cstdint>

namespace GenApi {
class CLock;
class INode;
}  // namespace GenApi

namespace pelkora {

struct NodeObj : core::ObjectBase {
    GenApi::INode* node = nullptr;  // `_node`: borrowed
    core::Cell cell;
    PELKORA_LIVE_CELL(NodeObj, cell)
    uint64_t serial = core::next_serial();
    // The node's raw principal interface type once GenApi reported it (-1 before): it never changes, and a
    // write that knows it converts its value first and then crosses the interpreter lock once.
    int32_t type = -1;
    // Its node map's lock, found on first use (a type look-up that costs more than a cached read).
    std::atomic<GenApi::CLock*> lock{nullptr};
};

// The class, made at import; GenApi, which defines it, names it with its other node statements.
PyTypeObject* node_type();
void name_node_class(const core::ClassSpec& node);

// A new view of `node`, carrying `cell`. `node` may not be null. `lock`: its node map's lock where the caller
// knows it (every node of a map shares it), kept so the view need not look it up.
PyObject* new_node(GenApi::INode* node, const core::Cell& cell, GenApi::CLock* lock = nullptr);

}  // namespace pelkora
