// IZtFeatureBag.h — a feature bag: camera or module settings as UTF-8 text (docs/feature-bag.md), filled
// from a node map, a text or a file, written back to a node map, a text or a file.
#pragma once
#include <cstdint>

#include "GCBase/gcstring.h"
#include "GCBase/releasable.h"
#include "Tarvo/TLTypes.h"

namespace Tarvo {

class IZtFeatureBag {
public:
    // Replaces the content with the streamable, readable and writable features of the map in description
    // order, at most max_num_persist of them (-1: all; below -1 refused); returns the number of entries.
    virtual int64_t StoreNodeMapToBag(GenApi::INodeMap* node_map, int32_t max_num_persist = -1) = 0;
    // Replaces the content with the parsed text; a malformed text throws naming its line and changes nothing.
    virtual void StoreStringToBag(const gcstring& text) = 0;
    virtual void StoreFileToBag(const gcstring& file_name) = 0;  // as StoreStringToBag, from a file
    // Writes the entries into the map in order. verify: reads each back and throws on the first mismatch.
    // errors null: the first failure throws; otherwise failures are collected as "<Name>: <reason>".
    virtual void Load(GenApi::INodeMap* node_map, bool verify, GenICam::gcstring_vector* errors) = 0;
    virtual gcstring SaveToString() = 0;                     // the content as text
    virtual void SaveToFile(const gcstring& file_name) = 0;  // through a temporary file and a rename
protected:
    virtual ~IZtFeatureBag() = default;
};

class IZtFeatureBagReleasable : public IZtFeatureBag, public IZtReleasable {};

}  // namespace Tarvo
