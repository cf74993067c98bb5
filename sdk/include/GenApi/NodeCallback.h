// NodeCallback.h — the callback a node calls after it changed, and its deregistration.
#pragma once
#include "GenApi/Types.h"

namespace GenApi {

class INode;

// Base of every node callback. Registered with INode::RegisterCallback, it is called twice per change:
// with InsideLock while the node-map lock is held, and with OutsideLock after the outermost hold is
// released. The node map owns it once registered and gives it back through Destroy().
class CNodeCallback {
public:
    CNodeCallback(INode* pNode, ECallbackType CallbackType) : node_(pNode), type_(CallbackType) {}
    virtual ~CNodeCallback() = default;
    CNodeCallback(const CNodeCallback&) = delete;
    CNodeCallback& operator=(const CNodeCallback&) = delete;

    virtual void operator()(ECallbackType CallbackType) = 0;          // the change notification; exceptions are dropped
    virtual void Destroy() { delete this; }                           // ends the callback's life
    INode* GetNode() const noexcept { return node_; }                 // the node given at construction
    ECallbackType GetCallbackType() const noexcept { return type_; }  // the type given at construction

private:
    INode* node_;
    ECallbackType type_;
};

// Ends a registration: no call starts after it returns and calls in progress on other threads are waited
// for; from inside the callback itself it returns at once and Destroy() follows when that call returns.
// An unknown or already ended handle does nothing.
void Deregister(CallbackHandleType hCallback);

}  // namespace GenApi
