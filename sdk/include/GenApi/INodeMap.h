// INodeMap.h — a set of named nodes built from one description, with its lock.
#pragma once
#include <cstdint>

#include "GenApi/Containers.h"
#include "GenApi/Synch.h"
#include "GenApi/Types.h"

namespace GenApi {

class INodeMap {
public:
    virtual INode* GetNode(const gcstring& Name) const = 0;  // by short or qualified name; nullptr if none
    virtual void GetNodes(node_vector& Nodes) const = 0;     // every node, in description order
    virtual uint64_t GetNumNodes() const = 0;                // number of nodes
    virtual gcstring GetDeviceName() const = 0;              // name of the device described
    virtual void InvalidateNodes() = 0;                      // drops every cached value, fires callbacks
    virtual void Poll(int64_t ElapsedTime) = 0;              // advances polling clocks; negative is ignored
    virtual CLock& GetLock() const = 0;                      // the lock every node operation takes
    virtual void SetCallbackSuppressMode(ECallbackSuppressMode Mode) = 0;  // Off, Active or Once
    virtual ECallbackSuppressMode GetCallbackSuppressMode() const = 0;     // the mode in force

protected:
    virtual ~INodeMap() = default;
};

}  // namespace GenApi
