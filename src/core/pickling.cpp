// pickling.cpp — state helpers shared by the picklable classes.
#include "core/pickling.h"

namespace pelkora::core {

PyObject* empty_state(PyObject*) { return PyTuple_New(0); }
int restore_nothing(PyObject*, PyObject*) { return 0; }
bool no_object_field(PyObject*) { return false; }

}  // namespace pelkora::core
