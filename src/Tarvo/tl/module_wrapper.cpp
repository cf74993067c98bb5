// module_wrapper.cpp — the shared base of the five GenTL module wrappers: construction, destruction,
// release, the cached views and event acquisition.
#include "Tarvo/tl/module_wrapper.h"

#include "GenICam/GenApi/views.h"
#include "Tarvo/tl/port.h"
#include "core/call_frame.h"
#include "core/library_call.h"
#include "core/state.h"

#include "pelkora_sdk/event_source.h"

#include <utility>

namespace pelkora::tl {

using namespace core;

namespace {

const ModuleKind* const kKinds[] = {&kSystemKind, &kInterfaceKind, &kDeviceKind, &kDataStreamKind, &kStreamBufferKind};

// The kind of a module class or of a Python subclass of one.
const ModuleKind* kind_of(PyTypeObject* t) {
    for (; t; t = t->tp_base) {
        if (!is_native_class(t)) continue;
        for (const ModuleKind* k : kKinds)
            if (t == type_of(*k->cls)) return k;
    }
    return nullptr;
}

const MethodDef& deregister_callbacks_def(const ModuleKind& k) { return module_callback_methods(k.key)[2]; }

}  // namespace

void set_field(PyObject*& field, PyObject* value) { Py_XSETREF(field, Py_NewRef(value)); }

void borrow(PyObject* self, Tarvo::IZtCallbackSource* source, void* typed, const Cell& cell) {
    ModuleObj* o = mod(self);
    o->ev.source = source;
    o->typed = typed;
    o->ev.cell = cell;
}

// ---- life cycle ---------------------------------------------------------------------------------------------

int ModuleObj::cinit(PyObject* self) {
    if (BaseModuleObj::cinit(self) < 0) return -1;
    ModuleObj* o = mod(self);
    o->kind = kind_of(Py_TYPE(self));
    for (PyObject** f : {&o->info, &o->remote_port, &o->parent, &o->interface}) *f = Py_NewRef(Py_None);
    return 0;
}

void ModuleObj::finalize(PyObject* self) {
    ModuleObj* o = mod(self);
    if (!o->kind) return;
    if (!o->kind->owns) {
        // The interface owns nothing: its callbacks go, quietly; when its system went first, the
        // deregistration refuses and its records are forgotten instead.
        Ref r = Ref::steal(call_operation(self, deregister_callbacks_def(*o->kind), {}));
        PyErr_Clear();
        forget_module_records(o->kind->key, o->ev.source, o->ev.cell);
        return;
    }
    common::release_at_dealloc(self, o->kind->cls->name, o->kind->release);
}

ModuleObj::~ModuleObj() {
    common::give_back_held(held, ev.cell);
    for (PyObject** f : {&info, &remote_port, &parent, &interface}) Py_CLEAR(*f);
}

// ---- shared members ---------------------------------------------------------------------------------------

PyObject* repoint_info(PyObject* self, void* ptr) {
    ModuleObj* o = mod(self);
    PyTypeObject* cls = initialised_class(*o->kind->info);
    if (!cls) return nullptr;
    if (!Py_IS_TYPE(o->info, cls)) {  // first read, or cleared by the collector
        PyObject* v = make(*o->kind->info);
        if (!v) return nullptr;
        Py_SETREF(o->info, v);
    }
    common::point(o->info, ptr, o->ev.cell);
    return Py_NewRef(o->info);
}

PyObject* repoint_port(PyObject* self, PyObject*& field, Tarvo::IZtPort* port) {
    PyTypeObject* cls = initialised_class(kPyZtPortSpec);
    if (!cls) return nullptr;
    if (!Py_IS_TYPE(field, cls)) {
        PyObject* v = make(kPyZtPortSpec);
        if (!v) return nullptr;
        Py_XSETREF(field, v);
    }
    auto* p = as<PortObj>(field);
    p->ptr = port;
    p->owner = mod(self)->ev.cell;
    return Py_NewRef(field);
}

namespace {

// The wrapper was found empty: another thread's release took the object. Its give-back ends first; when it
// failed, the wrapper holds the object again and this release tries in its turn.
PyObject* released_elsewhere(PyObject* self, void (*before)(PyObject* self)) {
    if (!common::await_release(mod(self)->ev.cell)) return nullptr;
    return mod(self)->held ? release_module(self, before) : none();
}

}  // namespace

PyObject* release_module(PyObject* self, void (*before)(PyObject* self)) {
    ModuleObj* o = mod(self);
    // This thread's own node-map holds would keep the object inside: they end first, also when another
    // thread's release is giving the object back meanwhile, and before the deregistration waits for a
    // callback that may wait for one of them.
    if (!common::start_release(o->ev.cell)) return nullptr;
    if (!o->held) return released_elsewhere(self, before);
    if (o->ev.cell && o->ev.cell->inherited()) {
        // Made by the parent before fork(): the child lets it go and touches nothing of it, nor the callbacks
        // of its own that a release would end.
        o->ev.cell->kill();
        o->held = nullptr;
        o->typed = nullptr;
        forget_module_records(o->kind->key, std::exchange(o->ev.source, nullptr), o->ev.cell);
        return none();
    }
    // The deregistrations' errors are dropped: the object is given back regardless. A Ctrl-C that ended a wait
    // for a callback in progress is raised once it is.
    KeptInterrupt interrupt;
    if (before) {
        before(self);
        interrupt.keep_or_clear();
    }
    {
        Ref r = Ref::steal(call_operation(self, deregister_callbacks_def(*o->kind), {}));
        interrupt.keep_or_clear();
    }
    // Released meanwhile, by Python code the deregistration ran or by another thread.
    if (!o->held) return interrupt.raise_or(released_elsewhere(self, before));
    // Taken from the wrapper before the interpreter lock is let go: a release on another thread meanwhile
    // finds it released, rather than giving the object back a second time, and waits for this give-back.
    Tarvo::IZtReleasable* r = std::exchange(o->held, nullptr);
    Cell cell = o->ev.cell;
    ReleaseClaim claim(cell);
    Tarvo::IZtCallbackSource* source = o->ev.source;
    // With no other call inside the object, the give-back runs here, before the wrapper lets go: a failed
    // one leaves the wrapper as it was, holding the object for a retry.
    bool now = false;
    if (cell) {
        const int own = frame_pins(cell.get());
        if (!unlocked([&] { now = cell->give_back_now(own, [r] { r->Release(); }); })) {
            o->held = r;
            return nullptr;
        }
    }
    o->ev.source = nullptr;
    o->typed = nullptr;
    if (!now && !common::give_back(r, cell)) return nullptr;
    // Registrations made through views of the object (a callback's record.module) end with it.
    forget_module_records(o->kind->key, source, cell);
    return interrupt.raise_or(none());
}

PyObject* event_acquisition(PyObject* self, bool start) {
    ModuleObj* o = mod(self);
    if (!core::usable(o->ev.source, o->ev.cell)) return raise_null();
    auto* ea = dynamic_cast<Tarvo::IZtEventAcquisition*>(o->ev.source);
    if (!ea) return raise_null();
    // A stop waits for the delivery in progress here, in slices (Ctrl-C), not inside the library.
    auto* events = dynamic_cast<pelkora_sdk::CEventSource*>(ea);
    pelkora_sdk::Remaining left;
    const Cell cell = o->ev.cell;
    if (!unlocked(cell, [&] {
            if (start)
                ea->StartEventAcquisition();
            else if (events)
                left = events->StopEvents();
            else
                ea->StopEventAcquisition();
        }))
        return nullptr;
    return wait_remaining(cell, left) ? none() : nullptr;
}

PyObject* wrapper_release(PyObject* self, const Args&) { return release_module(self); }

PyObject* wrapper_exit(PyObject* self, const Args&) {
    ModuleObj* o = mod(self);
    return common::exit_by_release(self, o->ev.cell, o->kind ? o->kind->release : wrapper_release);
}

PyObject* wrapper_start_events(PyObject* self, const Args&) { return event_acquisition(self, true); }
PyObject* wrapper_stop_events(PyObject* self, const Args&) { return event_acquisition(self, false); }

// ---- arguments ------------------------------------------------------------------------------------------------

bool access_flags(PyObject* o, int& out) {
    long long v = 0;
    if (!to_enum_int(o, "ETLDeviceAccessFlags", false, v)) return false;
    out = static_cast<int>(v);
    return true;
}

bool raise_aborted(const char* where) {
    try {
        throw GenICam::RuntimeException((std::string(where) + ": aborted: object released [ErrAbort -1012]").c_str(),
                                        __FILE__, __LINE__);
    } catch (...) {
        core::raise_library_error();
    }
    return false;
}

PyObject* bind_buffer(PyObject* buffer, Tarvo::IZtStreamBufferReleasable* r, PyObject* stream) {
    if (!own<Tarvo::IZtStreamBufferReleasable, Tarvo::IZtStreamBuffer>(buffer, r)) return nullptr;
    set_field(mod(buffer)->parent, stream);
    return Py_NewRef(buffer);
}

}  // namespace pelkora::tl

#include "Tarvo/tl/list_support.h"

namespace pelkora::tl {

bool element_ok(PyObject* o, const core::ClassSpec& cls) {
    PyTypeObject* t = core::initialised_class(cls);
    if (!t) return false;
    if (PyObject_TypeCheck(o, t)) return true;
    std::string q = std::string("pelkora.pelkora.") + cls.name;
    core::raise_cannot_convert(o, q.c_str());
    return false;
}

PyObject* release_all(PyObject* self, PyObject* list, const core::MethodDef& deregister, const core::ClassSpec& cls) {
    core::Ref keep = core::Ref::borrow(list);
    const Py_ssize_t n = PyObject_Length(list);
    if (n < 0) return nullptr;
    core::Ref zero = core::Ref::steal(PyLong_FromLong(0));
    if (!zero) return nullptr;
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* args[] = {zero.get()};
        core::Ref item = core::Ref::steal(core::call_operation(self, deregister, args));
        if (!item || !element_ok(item.get(), cls)) return nullptr;
        core::Ref r = core::Ref::steal(PyObject_CallMethod(item.get(), "release", nullptr));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace pelkora::tl
