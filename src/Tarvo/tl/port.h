// port.h — PyZtPort, the GenTL port view of a module wrapper, with its information objects and node map.
#pragma once
#include "runtime/pyzt_base.h"

namespace pelkora {

struct PortObj : BaseObj {
    PyObject* url_info = nullptr;  // PyZtPortURLInfo
    PyObject* info = nullptr;      // PyZtPortInfo
    PyObject* nodemap = nullptr;   // PyNodeMap, cached

    static int cinit(PyObject* self);
    template <class F>
    static void visit(PortObj* self, F&& f) {
        f(self->url_info);
        f(self->info);
        f(self->nodemap);
    }
    ~PortObj() {
        Py_CLEAR(url_info);
        Py_CLEAR(info);
        Py_CLEAR(nodemap);
    }
};

extern const core::ClassSpec kPyZtPortURLInfoSpec;
extern const core::ClassSpec kPyZtPortInfoSpec;
extern const core::ClassSpec kPyZtPortSpec;

}  // namespace pelkora
