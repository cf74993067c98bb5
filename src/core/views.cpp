// views.cpp — library text and the shared comparison of views.
#include "core/views.h"

#include "core/args.h"

#include <utility>

namespace pelkora::core {

PyObject* text(const GenICam::gcstring& s) { return from_utf8(s.c_str()); }

PyObject* compare(PyObject* self, PyObject* other, int op, PyTypeObject* cls, bool (*same)(PyObject*, PyObject*)) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    // The comparison may arrive reflected: `self` is then the other operand.
    if (!PyObject_TypeCheck(self, cls)) std::swap(self, other);
    if (other != Py_None && !PyObject_TypeCheck(other, cls)) return raise_cannot_convert(other, cls->tp_name);
    bool eq = other != Py_None && same(self, other);
    return PyBool_FromLong(op == Py_EQ ? eq : !eq);
}

}  // namespace pelkora::core
