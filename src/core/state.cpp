// state.cpp — the start-up state and run-time name look-up.
#include "core/state.h"

#include "core/errors.h"

namespace pelkora::core {

// Built on the first call as a function-local static, with every field null until the exec step
// fills it in.
Startup& startup() {
    static Startup s;
    return s;
}

PyObject* lookup_global(const char* name) {
    PyObject* key = PyUnicode_FromString(name);
    if (!key) return nullptr;
    PyObject* v = lookup_global(key);
    Py_DECREF(key);
    return v;
}

// The namespace dictionary is searched first and the builtins module second, each only once it has
// been set. The result is borrowed in both cases.
PyObject* lookup_global(PyObject* name) {
    Startup& s = startup();
    if (s.ns) {
        PyObject* v = PyDict_GetItemWithError(s.ns, name);
        // A key that is absent gives null with no error set, so the search moves on to the
        // builtins; a real error from the dictionary stops it here.
        if (v || PyErr_Occurred()) return v;
    }
    if (s.builtins) {
        PyObject* v = PyObject_GetAttr(s.builtins, name);
        if (v) {
            Py_DECREF(v);  // the builtins module keeps it alive
            return v;
        }
        // Only AttributeError turns into NameError; any other failure from the attribute lookup is
        // passed on unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
    }
    return raise_not_defined(PyUnicode_AsUTF8(name));
}

}  // namespace pelkora::core
