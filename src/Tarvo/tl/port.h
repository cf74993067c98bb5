// port.h — PyZtPort, the GenTL port view of a module wrapper, with its information objects and node map.
#pragma once
#include "runtime/pyzt_base.h"
#include "Tarvo/tl/classes.h"

#include "Tarvo/IZtPort.h"

namespace pelkora {

// The port and its three children carry the cell of the module wrapper that handed the port out
// (`owner`), so none of them reaches the library once that wrapper is released.
struct PortObj : BaseObj {
    Tarvo::IZtPort* ptr = nullptr;  // borrowed from the module
    PyObject* url_info = nullptr;   // PyZtPortURLInfo
    PyObject* info = nullptr;       // PyZtPortInfo
    PyObject* nodemap = nullptr;    // PyNodeMap, cached

    static int cinit(PyObject* self);
    template <class F>
    static void visit(PortObj* self, F&& f) {
        f(self->url_info);
        f(self->info);
        f(self->nodemap);
    }
    ~PortObj() {
        Py_CLEAR(nodemap);
        Py_CLEAR(url_info);
        Py_CLEAR(info);
    }
};

}  // namespace pelkora
