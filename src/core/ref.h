// ref.h — owning references to Python objects, so that no error path can leak one.
#pragma once
#include "core/parking.h"

#include <utility>

namespace pelkora::core {

// Owns one strong reference; releases it when it goes out of scope. Only used with the GIL held, but for
// the way out of a thread the interpreter ends, which leaves the reference alone.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) {
        Ref r;
        r.p_ = p;
        return r;
    }  // takes over a new reference
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return steal(p);
    }  // adds a reference of its own
    Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_ && !destructors_leave_python_alone()) Py_DECREF(p_);
    }

    PyObject* get() const { return p_; }                        // borrowed
    PyObject* release() { return std::exchange(p_, nullptr); }  // hands the reference to the caller
    PyObject* new_ref() const {
        Py_XINCREF(p_);
        return p_;
    }  // a new reference for the caller
    explicit operator bool() const { return p_ != nullptr; }
    void reset(PyObject* stolen = nullptr) {
        PyObject* old = p_;
        p_ = stolen;
        Py_XDECREF(old);
    }

private:
    PyObject* p_ = nullptr;
};

// Py_None as a new reference: the usual "nothing to return" result.
inline PyObject* none() { Py_RETURN_NONE; }

}  // namespace pelkora::core
