// xml_loader.h — fills a node map from a GenICam XML description.
#pragma once
#include <cstddef>

#include "namespace.h"

namespace pelkora_sdk::genapi {

class NodeMap;

// Throws InvalidArgumentException for XML that does not parse (reason and byte offset in the message)
// and PropertyException for a description that parses but does not hold together.
void load_description(NodeMap& map, const void* xml, size_t size);

}  // namespace pelkora_sdk::genapi
