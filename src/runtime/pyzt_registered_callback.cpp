// pyzt_registered_callback.cpp — PyZtRegisteredCallback: one registration of a Python callable, held
// through weak references, and during a delivery the description of the event.
#include "core/args.h"
#include "core/library_call.h"
#include "core/parking.h"
#include "core/errors.h"
#include "core/ref.h"
#include "core/state.h"
#include "runtime/callback_bindings.h"
#include "runtime/node_view.h"
#include "runtime/pyzt_callback_manager.h"

namespace pelkora {

using namespace core;
using Tarvo::EZtCallbackType;

namespace {

RecordObj* rec(PyObject* self) { return as<RecordObj>(self); }

// ---- construction ------------------------------------------------------------------------------------------

Ref weak(const char* kind, PyObject* target) {
    PyObject* weakref = lookup_global("weakref");
    if (!weakref) return {};
    Ref maker = Ref::steal(PyObject_GetAttrString(weakref, kind));
    return maker ? Ref::steal(PyObject_CallOneArg(maker.get(), target)) : Ref();
}

// A bound method object is made afresh for each attribute read, so a plain weak reference to it dies at
// once: it is held through WeakMethod, which lives as long as the method's object.
Ref weak_callable(PyObject* func) {
    if (PyMethod_Check(func)) return weak("WeakMethod", func);
    Ref ref = weak("ref", func);
    if (!ref) return ref;
    // Called, the reference answers its target or None, in every version of the interpreter.
    Ref target = Ref::steal(PyObject_CallNoArgs(ref.get()));
    if (!target) return target;
    if (target.get() == Py_None) return weak("WeakMethod", func);
    return ref;
}

int init(PyObject* self, PyObject* args, PyObject* kwargs) {
    try {
        static const char* kw[] = {"callback_func", "user_data", nullptr};
        PyObject* func = Py_None;
        PyObject* user_data = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:PyZtRegisteredCallback", const_cast<char**>(kw), &func,
                                         &user_data))
            return -1;
        PyObject* dict = rec(self)->dict;
        Ref ref = weak_callable(func);
        if (!ref) {
            PyErr_Clear();
            raise_null();
            return -1;
        }
        if (PyDict_SetItemString(dict, "func", ref.get()) < 0) return -1;
        Ref data = weak("ref", user_data);
        if (!data) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
            PyErr_Clear();
            data = Ref::borrow(user_data);
        }
        return PyDict_SetItemString(dict, "user_data", data.get());
    } catch (...) {
        core::rethrow_forced_unwinding();
        raise_library_error();
        return -1;
    }
}

// ---- properties ---------------------------------------------------------------------------------------------

PyObject* enum_type() { return lookup_global("EZtCallbackType"); }

PyObject* member_named(const char* name) {
    PyObject* cls = enum_type();
    return cls ? PyObject_GetAttrString(cls, name) : nullptr;
}

// The event's type as a member, stored as the record's last computed type. New reference.
PyObject* event_type(RecordObj* r) {
    PyObject* cls = enum_type();
    if (!cls) return nullptr;
    Ref value = Ref::steal(PyLong_FromLong(r->event.type));
    if (!value) return nullptr;
    PyObject* member = PyObject_CallOneArg(cls, value.get());
    if (member) Py_XSETREF(r->callback_type, Py_NewRef(member));
    return member;
}

// A registration whose bridge the library destroyed is over, whether or not release() ran.
bool ended(RecordObj* r) { return r->released || (r->bridge && r->bridge->gone); }

PyObject* get_is_released(PyObject* self) { return PyBool_FromLong(ended(rec(self))); }

PyObject* get_node(PyObject* self) {
    RecordObj* r = rec(self);
    if (!r->bridge || !r->node) Py_RETURN_NONE;
    return new_node(r->node, r->cell);
}

PyObject* get_module(PyObject* self) {
    RecordObj* r = rec(self);
    if (!r->bridge || !r->has_event) Py_RETURN_NONE;
    if (r->module != Py_None) return Py_NewRef(r->module);
    PyObject* view = make_event_view(r->key, r->module_ptr, r->cell);
    if (view) Py_XSETREF(r->module, Py_NewRef(view));
    return view;
}

PyObject* get_callback_type(PyObject* self) {
    RecordObj* r = rec(self);
    if (!r->has_event || r->module == Py_None) Py_RETURN_NONE;
    return event_type(r);
}

PyObject* get_data(PyObject* self) {
    RecordObj* r = rec(self);
    Ref d = Ref::steal(PyDict_New());
    if (!d || !r->has_event) return d.release();
    Ref type = Ref::steal(PyObject_GetAttrString(self, "callback_type"));
    if (!type) return nullptr;
    for (const char* name : {"TarvoIPVideoFilerOpen", "TarvoIPVideoFilerClose"}) {
        Ref member = Ref::steal(member_named(name));
        if (!member) return nullptr;
        int eq = PyObject_RichCompareBool(type.get(), member.get(), Py_EQ);
        if (eq < 0) return nullptr;
        if (!eq) continue;
        // A parameter of that type without a file name (a library fault) reports no data.
        if (!r->event.has_text) break;
        Ref name_text = Ref::steal(from_utf8(r->event.text.c_str()));
        if (!name_text || PyDict_SetItemString(d.get(), "filename", name_text.get()) < 0) return nullptr;
        break;
    }
    return d.release();
}

PyObject* get_error(PyObject* self) {
    RecordObj* r = rec(self);
    if (r->node || !r->has_event) return Py_BuildValue("(OO)", Py_None, Py_None);
    Ref type = Ref::steal(event_type(r));
    if (!type) return nullptr;
    const EventCopy& e = r->event;
    Ref text = e.has_text ? Ref::steal(from_utf8(e.text.c_str())) : Ref::borrow(Py_None);
    if (!text) return nullptr;
    if (e.type <= static_cast<int32_t>(EZtCallbackType::GenTLStreamBufferError) && e.has_code) {
        Ref code = Ref::steal(PyLong_FromLong(e.code));
        return code ? PyTuple_Pack(2, code.get(), text.get()) : nullptr;
    }
    if (e.type == static_cast<int32_t>(EZtCallbackType::TarvoIPVideoFilerError))
        return PyTuple_Pack(2, Py_None, text.get());
    return Py_BuildValue("(OO)", Py_None, Py_None);
}

// ---- methods ---------------------------------------------------------------------------------------------

PyObject* release(PyObject* self, const Args&) {
    RecordObj* r = rec(self);
    if (r->released || !r->bridge) Py_RETURN_NONE;
    BridgeState& s = *r->bridge;
    // Marked before the interpreter lock is given up: a delivery waiting for the lock meanwhile then passes
    // nothing on, also when this release runs inside that very delivery.
    const bool first = !s.released;
    s.released = true;
    // A registration whose owner is gone ended with it; the library is not touched again. The pin is taken
    // and given back without the interpreter lock: when the owner let go meanwhile, leaving runs its
    // give-back.
    const Cell cell = r->cell;
    pelkora_sdk::Remaining left;
    if (first && !s.gone && !unlocked([&] {
            CellPin pin(cell);
            if (!cell || pin.ok()) left = EndBridge(s);
            pin.leave();
        }))
        return nullptr;
    // Over now, whatever the wait for a delivery in progress does: a Ctrl-C leaves the bridge to it.
    r->released = true;
    return wait_remaining(cell, left) ? none() : nullptr;
}

PyObject* pause(PyObject* self, const Args& a) {
    RecordObj* r = rec(self);
    if (r->cell && r->cell->closed_by_fork()) return raise_closed_by_fork();
    if (!r->bridge || ended(r)) Py_RETURN_FALSE;
    bool value = false;
    if (!to_flag(a.obj(0), value)) return nullptr;
    return PyBool_FromLong(PauseCallback(*r->bridge, value));
}

constexpr Param kPauseParams[] = {{"value"}};

constexpr MethodDef kRecordMethods[] = {
    {"release", release},
    {"pause", pause, kPauseParams, nullptr, "bool"},
};

constexpr PropDef kRecordProps[] = {
    {"is_released", get_is_released, nullptr, "PyZtRegisteredCallback.is_released: bool"},
    {"node", get_node, nullptr, "Property: Node that triggers the callback."},
    {"module", get_module, nullptr, "Property: Tarvo class that triggered the callback."},
    {"data", get_data, nullptr, "Property: Data depending on the EZtCallbackType."},
    {"error", get_error, nullptr, "Property: a tuple containing error code (int) and description (str)"},
    {"callback_type", get_callback_type, nullptr, "PyZtRegisteredCallback.callback_type: EZtCallbackType"},
};

const PyType_Slot kRecordSlots[] = {{Py_tp_init, reinterpret_cast<void*>(init)}};

constexpr const char* kRecordOps[] = {"release", "pause"};

}  // namespace

int RecordObj::cinit(PyObject* self) {
    RecordObj* r = rec(self);
    r->callback_type = Py_NewRef(Py_None);
    r->module = Py_NewRef(Py_None);
    r->module_type = Py_NewRef(Py_None);
    r->dict = PyDict_New();
    return r->dict ? 0 : -1;
}

void RecordObj::finalize(PyObject* self) {
    Ref r = Ref::steal(release_record(self));
    if (!r) report_unraisable("pelkora.pelkora.PyZtRegisteredCallback.__dealloc__");
}

PyObject* release_record(PyObject* record) { return call_operation(record, kRecordMethods[0], {}); }

PyTypeObject* record_type() {
    static PyTypeObject* t = type_of(kPyZtRegisteredCallbackSpec);
    return t;
}

extern const ClassSpec kPyZtRegisteredCallbackSpec{
    .name = "PyZtRegisteredCallback",
    .base = nullptr,
    .hooks = hooks<RecordObj>(),
    .doc = "PyZtRegisteredCallback(callback_func=None, user_data=None)\nThis class stores information of "
           "registered callback.",
    .props = kRecordProps,
    .slots = kRecordSlots,
    .ops = kRecordOps,
    .methods = kRecordMethods,
};

int bind_callback_record(PyObject* ns) {
    Ref weakref = Ref::steal(PyImport_ImportModule("weakref"));
    return weakref ? PyDict_SetItemString(ns, "weakref", weakref.get()) : -1;
}

}  // namespace pelkora
