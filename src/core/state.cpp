// state.cpp — the start-up state and run-time name look-up.
#include "core/state.h"

#include "core/errors.h"

namespace pelkora::core {

Startup& startup() {
    static Startup s;
    return s;
}

PyObject* lookup_global(const char* name) {
    Startup& s = startup();
    if (s.ns) {
        PyObject* v = PyDict_GetItemString(s.ns, name);
        if (v) return v;
    }
    if (s.builtins) {
        PyObject* v = PyObject_GetAttrString(s.builtins, name);
        if (v) {
            Py_DECREF(v);  // the builtins module keeps it alive
            return v;
        }
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
    }
    return raise_not_defined(name);
}

}  // namespace pelkora::core
