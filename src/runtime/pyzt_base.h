// pyzt_base.h — layouts of the wrapper bases: PyZtBase (views onto an owner's library object) and
// PyZtBaseModule (the GenTL module wrappers, each with its port).
#pragma once
#include "core/classes.h"
#include "core/liveness.h"

namespace pelkora {

// A view's owner is known only through the owner's liveness cell: the view never reads the owner's
// storage, so a view that outlives its owner fails cleanly instead of reading freed memory.
struct BaseObj : core::ObjectBase {
    core::Cell owner;  // empty: the view was made detached and checks only its own pointer
    PELKORA_LIVE_CELL(BaseObj, owner)
};

struct BaseModuleObj : BaseObj {
    PyObject* port = nullptr;  // the PyZtPort view, made at construction

    static int cinit(PyObject* self);
    template <class F>
    static void visit(BaseModuleObj* self, F&& f) {
        f(self->port);
    }
    ~BaseModuleObj() { Py_CLEAR(port); }
};

extern const core::ClassSpec kPyZtBaseSpec;
extern const core::ClassSpec kPyZtBaseModuleSpec;

// The class of the port a module wrapper makes at construction, named by the layer that defines it.
void name_port_class(const core::ClassSpec& port);

}  // namespace pelkora
