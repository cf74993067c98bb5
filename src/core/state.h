// state.h — the module's process-wide start-up state: its namespace, the built-ins it cached at
// import, and the classes it made. Written once by the exec step, read everywhere afterwards.
#pragma once
#include "core/python.h"

namespace pelkora::core {

struct Startup {
    PyObject* module = nullptr;    // the recorded module object
    PyObject* ns = nullptr;        // its namespace dictionary
    PyObject* builtins = nullptr;  // the builtins module
    PyObject* empty_tuple = nullptr;
    // Built-ins looked up once at import; a later change to builtins does not affect the module.
    PyObject* b_staticmethod = nullptr;
    PyObject* b_id = nullptr;
    PyObject* b_range = nullptr;
};

Startup& startup();

// Looks a name up in the module namespace, then in the built-ins, as a module-level name is looked up
// at run time. Borrowed result; nullptr with NameError "name '%U' is not defined" when neither has it.
PyObject* lookup_global(const char* name);
// The same for a name object (an interned one saves making the key on a hot path).
PyObject* lookup_global(PyObject* name);

}  // namespace pelkora::core
