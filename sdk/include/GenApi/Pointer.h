// Pointer.h — a checked view of a node through one interface, as callers usually hold nodes.
#pragma once
#include "GCBase/exceptions.h"
#include "GenApi/INode.h"

namespace GenApi {

// Casts at construction; using an empty pointer throws LogicalErrorException "NULL pointer dereferenced".
template <class T>
class CPointer {
public:
    CPointer() = default;
    template <class U>
    CPointer(U* p) : p_(dynamic_cast<T*>(p)) {}              // nullptr when p lacks the interface T
    bool IsValid() const noexcept { return p_ != nullptr; }  // the cast succeeded
    operator T*() const noexcept { return p_; }              // the raw interface, possibly nullptr
    T* operator->() const {                                  // the interface; throws when empty
        if (!p_) throw GenICam::LogicalErrorException("NULL pointer dereferenced", __FILE__, __LINE__);
        return p_;
    }
    T& operator*() const { return *operator->(); }  // the interface; throws when empty

private:
    T* p_ = nullptr;
};

}  // namespace GenApi
