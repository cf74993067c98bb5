// IZtGraphData.h — graph data: histograms and row or column integrations, one graph per pixel component,
// held in a list that a graph-data filter fills or that loads a file.
#pragma once
#include <cstdint>

#include "GCBase/releasable.h"
#include "Tarvo/IPTypes.h"
#include "Tarvo/TLTypes.h"

namespace Tarvo {

// One graph: `GetCount()` values of 32 bits (histogram) or 64 bits (integrations) at `GetData()`.
class IZtGraphData {
public:
    virtual EZtGraphDataType_t GetGraphDataType() const = 0;
    virtual uint64_t GetCount() const = 0;    // number of values
    virtual const void* GetData() const = 0;  // first value; null when the count is 0
    virtual uint32_t GetGraphInfoUint32(EZtGraphDataInfoUint32_t item) const = 0;  // items 0 to 4
    virtual double GetGraphInfoFloat64(EZtGraphDataInfoFloat64_t item) const = 0;  // no items: always throws
    // A hold on the value memory as it is now (null when the count is 0): it stays allocated until the
    // hold's Release, even after the list or its filter is gone. The stand-in's own addition, for memory
    // views that outlive their graph.
    virtual IZtReleasable* RetainData() const = 0;

protected:
    virtual ~IZtGraphData() = default;
};

class IZtGraphDataBuffer {
public:
    virtual IZtGraphData* GetIZtGraphData() = 0;
    virtual uint64_t GetBufferSize() const = 0;  // count x 4 or count x 8 bytes
protected:
    virtual ~IZtGraphDataBuffer() = default;
};

class IZtGraphDataBufferList {
public:
    virtual uint64_t GetCount() const = 0;                                    // number of graphs
    virtual IZtGraphDataBuffer* GetIZtGraphDataBuffer(uint64_t index) = 0;    // OutOfRangeException beyond
    virtual bool IsSaveSupported(EZtGraphDataFileFormat_t format) const = 0;  // TarvoRaw and CSV
    virtual void Save(EZtGraphDataFileFormat_t format, const gcstring& filename) = 0;
    virtual void Load(const gcstring& filename) = 0;  // TarvoRaw only; the list is unchanged on failure
protected:
    virtual ~IZtGraphDataBufferList() = default;
};

// What CreateIZtGraphDataBufferList returns; Release gives the list back.
class IZtGraphDataBufferListReleasable : public virtual IZtGraphDataBufferList, public IZtReleasable {};

}  // namespace Tarvo
