// NodeMapFactory.h — building node maps from GenICam XML descriptions, and giving them back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "GenApi/INodeMap.h"

namespace GenApi {

// The register space behind a Port node, for ports served by a transport layer or another library.
// A hook reports failure by throwing; a GenICam exception passes unchanged, any other becomes a
// RuntimeException naming the port.
struct PortHooks {
    std::function<void(void* buffer, int64_t address, int64_t length)> read;         // fills buffer
    std::function<void(const void* buffer, int64_t address, int64_t length)> write;  // stores buffer
};

struct NodeMapOptions {
    gcstring device_name = "Device";            // what INodeMap::GetDeviceName reports
    std::map<std::string, PortHooks> ports;     // Port node name -> hooks; overrides the memory port
    size_t memory_port_size = size_t{1} << 20;  // bytes of zero-filled memory behind the port named Device
};

// Builds a node map from XML bytes (texts may hold any bytes). A Port node named Device gets zero-filled
// memory unless options bind it; other Port nodes need hooks or they are not implemented.
// Throws InvalidArgumentException for malformed XML (reason and byte offset in the description) and
// PropertyException for a description that is well-formed but inconsistent.
INodeMap* CreateNodeMap(const void* xml, size_t size, const NodeMapOptions& options = {});

// Destroys a node map made by CreateNodeMap, destroying its remaining callbacks; nullptr is ignored.
// Throws LogicalErrorException when called from inside one of the map's own callbacks or while the
// calling thread holds the map's lock.
void DestroyNodeMap(INodeMap* node_map);

// True when DestroyNodeMap would not refuse on the calling thread now: the thread neither holds the map's
// lock nor runs one of its callbacks. Another thread can always destroy the map (it waits for both).
bool CanDestroyNodeMapHere(INodeMap* node_map) noexcept;

// Tells a node map that a node's value changed behind its back (another node map over the same registers
// wrote it). Any thread may call it, holding any lock: it neither waits nor runs a callback, it only marks
// the node. The map takes the mark up at the start of its next operation, on that operation's thread and
// under its lock, before the operation reads anything: the node's cache and those of the nodes depending
// on it go, and their callbacks are due as after a write through the map. False when the map has no node
// of that name. The map must outlive the call.
bool InvalidateNodeElsewhere(INodeMap* node_map, const gcstring& node_name) noexcept;

}  // namespace GenApi
