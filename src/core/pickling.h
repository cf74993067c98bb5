// pickling.h — state helpers for the few classes whose instances can be pickled.
#pragma once
#include "core/classes.h"

namespace pelkora::core {

// A class with no state: an empty tuple out, nothing to restore.
PyObject* empty_state(PyObject* self);
int restore_nothing(PyObject* self, PyObject* state);
bool no_object_field(PyObject* self);

// One object field that must hold a list or None (the system and device lists).
template <class T, PyObject* T::*Field>
struct ListFieldState {
    static PyObject* get(PyObject* self) { return PyTuple_Pack(1, as<T>(self)->*Field); }
    static int set(PyObject* self, PyObject* state) {
        if (PyTuple_GET_SIZE(state) < 1) return raise_tuple_index(), -1;
        PyObject* v = PyTuple_GET_ITEM(state, 0);
        if (v != Py_None && !PyList_CheckExact(v)) return raise_expected("list", v), -1;
        Py_XSETREF(as<T>(self)->*Field, Py_NewRef(v));
        return 0;
    }
    static bool has_object(PyObject* self) { return as<T>(self)->*Field != Py_None; }
};

}  // namespace pelkora::core
