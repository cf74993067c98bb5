// pyzt_base.cpp — PyZtBase and PyZtBaseModule: context-manager behaviour shared by every wrapper.
#include "runtime/pyzt_base.h"

#include "core/ref.h"

namespace pelkora {

using namespace core;

namespace {

PyObject* enter(PyObject* self, const Args&) { return Py_NewRef(self); }
PyObject* exit_nothing(PyObject*, const Args&) { Py_RETURN_NONE; }

// Leaving a module wrapper's `with` block drops its callbacks but keeps its library object; errors
// are swallowed so that the exception leaving the block (if any) is the one the program sees.
PyObject* exit_deregister(PyObject* self, const Args&) {
    Ref fn = Ref::steal(PyObject_GetAttrString(self, "deregister_callbacks"));
    if (fn) {
        Ref r = Ref::steal(PyObject_CallNoArgs(fn.get()));
    }
    PyErr_Clear();
    Py_RETURN_NONE;
}

constexpr Param kExitParams[] = {{"type"}, {"value"}, {"traceback"}};

constexpr MethodDef kBaseMethods[] = {
    {"__enter__", enter},
    {"__exit__", exit_nothing, kExitParams},
};
constexpr MethodDef kBaseModuleMethods[] = {
    {"__exit__", exit_deregister, kExitParams},
};

const ClassSpec* g_port_class = nullptr;  // named by the transport layer, which defines it

}  // namespace

int BaseModuleObj::cinit(PyObject* self) {
    auto* o = as<BaseModuleObj>(self);
    o->port = Py_NewRef(Py_None);
    if (!g_port_class) return raise_not_initialised("PyZtPort"), -1;
    PyTypeObject* port_type = initialised_class(*g_port_class);
    if (!port_type) return -1;
    PyObject* port = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(port_type));
    if (!port) return -1;
    Py_SETREF(o->port, port);
    return 0;
}

void name_port_class(const ClassSpec& port) { g_port_class = &port; }

extern const ClassSpec kPyZtBaseSpec{
    .name = "PyZtBase", .base = nullptr, .hooks = hooks<BaseObj>(), .methods = kBaseMethods};
extern const ClassSpec kPyZtBaseModuleSpec{
    .name = "PyZtBaseModule", .base = &kPyZtBaseSpec, .hooks = hooks<BaseModuleObj>(), .methods = kBaseModuleMethods};

}  // namespace pelkora
