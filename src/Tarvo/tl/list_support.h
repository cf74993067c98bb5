// list_support.h — what the three list classes (systems, devices, data streams) share: the sequence
// behaviour of the Python list they keep, and release() over deregister().
#pragma once
#include "core/classes.h"
#include "core/ref.h"
#include "Tarvo/tl/classes.h"

namespace pelkora::tl {

// Length, item access and iteration are those of the Python list in the field F of layout T (None, in an
// object made without __init__, fails as None does).
template <class T, PyObject* T::*F>
struct ListSequence {
    static core::Ref list(PyObject* self) { return core::Ref::borrow(core::as<T>(self)->*F); }
    static Py_ssize_t length(PyObject* self) { return PyObject_Length(list(self).get()); }
    static PyObject* subscript(PyObject* self, PyObject* key) { return PyObject_GetItem(list(self).get(), key); }
    static PyObject* item(PyObject* self, Py_ssize_t k) {
        core::Ref key = core::Ref::steal(PyLong_FromSsize_t(k));
        return key ? subscript(self, key.get()) : nullptr;
    }
    static PyObject* iter(PyObject* self) { return PyObject_GetIter(list(self).get()); }
    static inline const PyType_Slot slots[] = {
        {Py_sq_length, reinterpret_cast<void*>(length)},       {Py_mp_length, reinterpret_cast<void*>(length)},
        {Py_mp_subscript, reinterpret_cast<void*>(subscript)}, {Py_sq_item, reinterpret_cast<void*>(item)},
        {Py_tp_iter, reinterpret_cast<void*>(iter)},
    };
};

// True when `o` is an instance of the module class `cls`; TypeError "Cannot convert ..." otherwise. A list
// never calls into an element that is not of its class (a crafted pickle, an overriding deregister).
bool element_ok(PyObject* o, const core::ClassSpec& cls);

// release(): as many times as `list` holds elements at the start, deregister(0) through the method table
// (a subclass's override runs), check what it gave, and release it. The first error stops the walk.
PyObject* release_all(PyObject* self, PyObject* list, const core::MethodDef& deregister, const core::ClassSpec& cls);

}  // namespace pelkora::tl
