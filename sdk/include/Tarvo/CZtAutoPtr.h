// CZtAutoPtr.h — the owning holder of one releasable SDK object: whatever it holds is given back to the
// SDK exactly once, when the holder is emptied, refilled or destroyed.
#pragma once
#include "GCBase/exceptions.h"
#include "GCBase/releasable.h"

namespace Tarvo {

// R: the releasable interface a factory returns; I: the typed interface the owner works with.
template <class R, class I>
class CZtAutoPtr {
public:
    CZtAutoPtr() = default;
    CZtAutoPtr(const CZtAutoPtr&) = delete;
    CZtAutoPtr& operator=(const CZtAutoPtr&) = delete;

    // Releases the held object; a failing release is dropped, since a destructor must not throw.
    virtual ~CZtAutoPtr() {
        if (p_) {
            try {
                static_cast<IZtReleasable*>(p_)->Release();
            } catch (...) {
            }
            p_ = nullptr;
        }
    }

    // Releases the held object (its exception reaches the caller, the holder unchanged), then holds `p`.
    void Reset(R* p = nullptr) {
        if (p_) static_cast<IZtReleasable*>(p_)->Release();
        p_ = p;
    }

    // The held object as I, where R derives from I.
    I* Get() const {
        if (!p_) throw GenICam::LogicalErrorException("NULL pointer dereferenced", "Tarvo/CZtAutoPtr", 190);
        return p_;
    }

    // The held object as I, checked at run time, where R is a common base of several I.
    template <class T = I>
    T* GetAs() const {
        if (!p_) throw GenICam::LogicalErrorException("NULL pointer dereferenced", "Tarvo/CZtAutoPtr", 190);
        T* t = dynamic_cast<T*>(p_);
        if (!t) throw GenICam::LogicalErrorException("Unexpected type in dynamic cast", "Tarvo/CZtAutoPtr", 193);
        return t;
    }

    bool IsEmpty() const { return p_ == nullptr; }  // true when nothing is held

private:
    R* p_ = nullptr;
};

}  // namespace Tarvo
