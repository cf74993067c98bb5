// port.cpp — PyZtPort construction: an empty view with its three member objects made in order.
#include "Tarvo/tl/port.h"

namespace pelkora {

using namespace core;

namespace {

// Makes an instance of a module class with no arguments, as the port's members are made.
PyObject* make_empty(const char* cls) {
    PyTypeObject* t = initialised_class(cls);
    return t ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(t)) : nullptr;
}

constexpr const char* kInfoOps[] = {"_null"};
constexpr const char* kPortOps[] = {"_null", "save_xml_file"};

}  // namespace

int PortObj::cinit(PyObject* self) {
    auto* p = as<PortObj>(self);
    p->url_info = Py_NewRef(Py_None);
    p->info = Py_NewRef(Py_None);
    p->nodemap = Py_NewRef(Py_None);
    PyObject* o;
    if (!(o = make_empty("PyZtPortURLInfo"))) return -1;
    Py_SETREF(p->url_info, o);
    if (!(o = make_empty("PyZtPortInfo"))) return -1;
    Py_SETREF(p->info, o);
    if (!(o = make_empty("PyNodeMap"))) return -1;
    Py_SETREF(p->nodemap, o);
    return 0;
}

extern const ClassSpec kPyZtPortURLInfoSpec{"PyZtPortURLInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kInfoOps};
extern const ClassSpec kPyZtPortInfoSpec{"PyZtPortInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kInfoOps};
extern const ClassSpec kPyZtPortSpec{"PyZtPort", "PyZtBase", hooks<PortObj>(), nullptr, {}, {}, kPortOps};

}  // namespace pelkora
