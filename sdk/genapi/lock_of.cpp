// lock_of.cpp — the node-map lock of a node or node map, for a host that waits for it in its own way.
#include "node.h"
#include "node_map.h"
#include "pelkora_sdk/lock_of.h"

namespace pelkora_sdk {

GenApi::CLock* LockOf(GenApi::INodeMap* map) noexcept {
    auto* m = dynamic_cast<genapi::NodeMap*>(map);
    return m ? const_cast<GenApi::CLock*>(&m->lock()) : nullptr;
}

GenApi::CLock* LockOf(GenApi::INode* node) noexcept {
    auto* n = dynamic_cast<genapi::Node*>(node);
    return n ? const_cast<GenApi::CLock*>(&n->owner().lock()) : nullptr;
}

}  // namespace pelkora_sdk
