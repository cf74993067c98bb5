// function.h — the module's function type: every Python-level method and module function is one.
//
// A function object is made from a MethodDef record: its name, native entry, parameter table and
// docstring text. It binds to instances like a Python function, is called through vectorcall, and
// shows __name__, __qualname__, __module__, __doc__ (signature line first), __defaults__ and a
// __code__ naming its parameters, as introspection tools expect of a function.
#pragma once
#include "core/args.h"
#include "core/python.h"

#include <span>

namespace pelkora::core {

enum class Kind : uint8_t {
    Method,    // bound to instances of its class; called through the class, the first argument is checked
    Static,    // stored wrapped in staticmethod; never binds
    Function,  // a module function
    Plain,     // a function in a Python class body: `self` is an ordinary parameter, unchecked
};

// The native body of a callable: `self` is the instance for methods (nullptr otherwise); the arguments
// are parsed and converted already. Returns a new reference, or nullptr with a Python error set.
// C++ exceptions that escape are translated like a library exception.
using Impl = PyObject* (*)(PyObject* self, const Args& args);

struct MethodDef {
    const char* name;
    Impl impl;
    std::span<const Param> params = {};
    const char* doc = nullptr;     // what follows the signature line (a line break is put between)
    const char* result = nullptr;  // declared result type, shown after " -> "
    Kind kind = Kind::Method;
};

// Makes the function object of `def` for class `owner` (nullptr for module functions); `owner_name`
// prefixes the qualified name. Enumeration defaults are looked up now. New reference.
PyObject* make_function(const MethodDef& def, const char* owner_name, PyTypeObject* owner);

// Binds methods into a class dictionary in order (static methods wrapped), refreshing the class's
// attribute cache. 0, or -1 with an error set.
int bind_methods(PyTypeObject* cls, std::span<const MethodDef> defs);
// Binds module functions into the module namespace.
int bind_functions(PyObject* ns, std::span<const MethodDef> defs);

// The type of the function objects, made ready by the exec step.
PyTypeObject* function_type();
int ready_function_type();

// When `self`'s class is a Python subclass that overrides `def`'s method, returns the override (new
// reference); otherwise nullptr with no error set (the module runs its own code). nullptr with an
// error when the look-up itself fails.
PyObject* find_override(PyObject* self, const MethodDef& def);

// Calls `def` on `self` as the module calls its own operations: a Python subclass's override wins.
// `args` are positional.
PyObject* call_operation(PyObject* self, const MethodDef& def, std::span<PyObject* const> args);

}  // namespace pelkora::core
