// pyzt_error.cpp — PyZtError: an ordinary Python exception class whose two methods are module functions.
#include "runtime/pyzt_error.h"

#include "core/function.h"
#include "core/ref.h"

namespace pelkora {

using namespace core;

namespace {

// Stores the message unconverted and leaves Exception.__init__ alone: `args` is already recorded by the
// interpreter when the instance was made.
PyObject* init(PyObject*, const Args& a) {
    if (PyObject_SetAttrString(a.obj(0), "message", a.obj(1)) < 0) return nullptr;
    Py_RETURN_NONE;
}

// The attribute is returned as stored, so a message that is not a string makes str() on the
// exception raise TypeError.
PyObject* str(PyObject*, const Args& a) { return PyObject_GetAttrString(a.obj(0), "message"); }

constexpr Param kInitParams[] = {{"self"}, {"message"}};
constexpr Param kStrParams[] = {{"self"}};

// Each entry becomes a plain function in the class body, so the interpreter binds it as a method
// and `self` arrives as the first argument.
constexpr MethodDef kMethods[] = {
    {"__init__", init, kInitParams, nullptr, nullptr, Kind::Plain},
    {"__str__", str, kStrParams, nullptr, nullptr, Kind::Plain},
};

}  // namespace

// Returns -1 with a Python error set on any failure, otherwise the result of storing the class in
// `ns`.
int bind_pyzt_error(PyObject* ns) {
    Ref body = Ref::steal(PyDict_New());
    if (!body) return -1;
    Ref doc = Ref::steal(
        PyUnicode_FromString("\n    This class propagates exceptions raised by the Tarvo and GenICam.\n    "));
    Ref module = Ref::steal(PyUnicode_FromString("pelkora.pelkora"));
    Ref qualname = Ref::steal(PyUnicode_FromString("PyZtError"));
    if (!doc || !module || !qualname) return -1;
    // These entries make the class report itself as pelkora.pelkora.PyZtError, as a class
    // statement in that module would.
    if (PyDict_SetItemString(body.get(), "__module__", module.get()) < 0 ||
        PyDict_SetItemString(body.get(), "__qualname__", qualname.get()) < 0 ||
        PyDict_SetItemString(body.get(), "__doc__", doc.get()) < 0)
        return -1;
    for (const MethodDef& d : kMethods) {
        Ref fn = Ref::steal(make_function(d, "PyZtError", nullptr));
        if (!fn || PyDict_SetItemString(body.get(), d.name, fn.get()) < 0) return -1;
    }
    // The "s(O)O" format builds type("PyZtError", (Exception,), body): the name, a one-element
    // bases tuple and the prepared body.
    Ref cls = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", "PyZtError",
                                               PyExc_Exception, body.get()));
    if (!cls) return -1;
    return PyDict_SetItemString(ns, "PyZtError", cls.get());
}

}  // namespace pelkora
