// lock_of.h — the GenApi engine's node-map lock of a node or node map, for a host that takes it in its own
// way (in slices, so that a wait for it yields to the host's signals) before calling into the map.
#pragma once
#include "GenApi/Synch.h"

namespace GenApi {
class INode;
class INodeMap;
}  // namespace GenApi

namespace pelkora_sdk {

// The lock every operation on the node (map) takes; null for an object of another library. Never throws.
GenApi::CLock* LockOf(GenApi::INodeMap* map) noexcept;
GenApi::CLock* LockOf(GenApi::INode* node) noexcept;

}  // namespace pelkora_sdk
