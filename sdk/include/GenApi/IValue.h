// IValue.h — the face every value node shares: text conversion, cache state and its node.
#pragma once
#include "GenApi/INode.h"

namespace GenApi {

class IValue : public virtual IBase {
public:
    virtual INode* GetNode() = 0;                                                  // the node behind the value
    virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;  // the value as text
    virtual void FromString(const gcstring& ValueStr, bool Verify = true) = 0;     // sets the value from text
    virtual bool IsValueCacheValid() const = 0;  // true when a read would be served from cache

protected:
    ~IValue() override = default;
};

}  // namespace GenApi
