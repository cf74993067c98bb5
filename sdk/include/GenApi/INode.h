// INode.h — a node of a node map: its description, its place in the node graph and its callbacks.
#pragma once
#include <cstdint>

#include "GenApi/Containers.h"
#include "GenApi/Types.h"

namespace GenApi {

class INodeMap;
class CNodeCallback;

// What every node and every value face of a node has.
class IBase {
public:
    virtual EAccessMode GetAccessMode() const = 0;  // the access mode, with every imposed mode applied
protected:
    virtual ~IBase() = default;
};

class INode : public virtual IBase {
public:
    virtual gcstring GetName(bool FullQualified = false) const = 0;  // "Width", or "Std::Width" when qualified
    virtual ENameSpace GetNameSpace() const = 0;                     // standard or custom name
    virtual EVisibility GetVisibility() const = 0;                   // description's visibility, imposed one applied
    virtual void ImposeVisibility(EVisibility Visibility) = 0;       // makes the node at most this visible
    virtual void ImposeAccessMode(EAccessMode AccessMode) = 0;       // restricts the access mode further
    virtual bool IsCachable() const = 0;                             // true unless the caching mode is NoCache
    virtual EYesNo IsAccessModeCacheable() const = 0;                // No when the access mode follows other nodes
    virtual ECachingMode GetCachingMode() const = 0;                 // how writes reach the value cache
    virtual int64_t GetPollingTime() const = 0;                      // ms between refreshes; -1 when never polled
    virtual gcstring GetToolTip() const = 0;                         // short help text
    virtual gcstring GetDescription() const = 0;                     // long help text
    virtual gcstring GetDisplayName() const = 0;                     // name for a user; the name when none is given
    virtual gcstring GetDeviceName() const = 0;                      // device name of the node map
    virtual void GetChildren(node_vector& Children, ELinkType LinkType = ELinkType::ReadingChildren) const = 0;
    virtual void GetParents(node_vector& Parents) const = 0;  // nodes that link to this node
    virtual gcstring GetEventID() const = 0;                  // event id as written, "" when none
    virtual bool IsStreamable() const = 0;                    // may be saved to and loaded from a stream
    virtual void GetPropertyNames(gcstring_vector& PropertyNames) const = 0;  // properties of the description, in order
    virtual bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const = 0;
    virtual INode* GetAlias() const = 0;                           // pAlias target or nullptr
    virtual INode* GetCastAlias() const = 0;                       // pCastAlias target or nullptr
    virtual gcstring GetDocuURL() const = 0;                       // link to documentation
    virtual bool IsDeprecated() const = 0;                         // the feature should not be used any more
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;  // the interface that fits the node's kind
    virtual bool IsFeature() const = 0;                            // reachable from the category named Root
    virtual void InvalidateNode() = 0;                             // drops cached values and fires callbacks
    virtual INodeMap* GetNodeMap() const = 0;                      // the node map the node belongs to
    virtual CallbackHandleType RegisterCallback(CNodeCallback* pCallback) = 0;  // the node map then owns pCallback

protected:
    ~INode() override = default;
};

}  // namespace GenApi
