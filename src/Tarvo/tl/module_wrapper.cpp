// module_wrapper.cpp — the shared base of the five GenTL module wrappers: construction, destruction,
// release, the cached views and event acquisition.
#include "Tarvo/tl/module_wrapper.h"

#include "Tarvo/tl/info_view.h"
#include "Tarvo/tl/port.h"
#include "core/call_frame.h"
#include "core/library_call.h"
#include "core/state.h"

#include <memory>
#include <mutex>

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

// The outcome of a give-back that may run on another thread (the last pinned call to leave). Once the
// releasing call has returned, nobody reads `error`: a failure then goes to the cell, which hands it to
// the call that ran the give-back or writes it to standard error, so that no failure is dropped.
struct Outcome {
    std::mutex m;
    std::exception_ptr error;
    bool done = false;       // the give-back has run
    bool abandoned = false;  // the releasing call returned before it ran
};

}  // namespace

// The cell is pinned first, so that the kill only marks it dead (every later check refuses) and the
// give-back runs when the last call still inside the library leaves; our own pin is dropped without the
// interpreter lock, since Release may wait for library threads.
bool give_back(Tarvo::IZtReleasable* r, const Cell& cell) {
    auto outcome = std::make_shared<Outcome>();
    auto run = [r, outcome] {
        std::exception_ptr failed;
        try {
            r->Release();
        }
    PELKORA_LET_THREAD_END catch (...) { failed = std::current_exception(); } bool report_here; {
        std::lock_guard<std::mutex> g(outcome->m);
        outcome->done = true;
        outcome->error = failed;
        report_here = outcome->abandoned;
    } if (failed && report_here) std::rethrow_exception(failed);
    };
    auto pin = std::make_unique<CellPin>(cell);
    const bool pinned = pin->ok();
    if (pinned) cell->kill(run);
    Py_BEGIN_ALLOW_THREADS
    if (pinned)
        pin.reset();
    else
        run();
    Py_END_ALLOW_THREADS
    std::exception_ptr err;
    {
        std::lock_guard<std::mutex> g(outcome->m);
        err = outcome->error;
        if (!outcome->done) outcome->abandoned = true;
    }
    if (err) return raise_library_error(err), false;
    return true;
}

namespace {

const MethodDef& deregister_callbacks_def(const ModuleKind& k) { return module_callback_methods(k.key)[2]; }

}  // namespace

PyObject* raise_empty_holder() {
    try {
        throw GenICam::LogicalErrorException("NULL pointer dereferenced", "Tarvo/CZtAutoPtr", 190);
    } PELKORA_LET_THREAD_END catch (...) {
        return raise_library_error();
    }
}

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
    release_at_dealloc(self, o->kind->cls->name, o->kind->release);
}

ModuleObj::~ModuleObj() {
    give_back_held(held, ev.cell);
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
    point(o->info, ptr, o->ev.cell);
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

PyObject* release_module(PyObject* self, void (*before)(PyObject* self)) {
    ModuleObj* o = mod(self);
    if (!o->held) Py_RETURN_NONE;
    if (before) before(self);
    {
        Ref r = Ref::steal(call_operation(self, deregister_callbacks_def(*o->kind), {}));
        PyErr_Clear();
    }
    if (!o->held) Py_RETURN_NONE;  // released meanwhile, by Python code the deregistration ran
    Tarvo::IZtReleasable* r = o->held;
    Cell cell = o->ev.cell;
    Tarvo::IZtCallbackSource* source = o->ev.source;
    // With no other call inside the object, the give-back runs here, before the wrapper lets go: a failed
    // one leaves the wrapper as it was, holding the object for a retry.
    bool now = false;
    if (cell) {
        const int own = frame_pins(cell.get());
        if (!unlocked([&] { now = cell->give_back_now(own, [r] { r->Release(); }); })) return nullptr;
    }
    o->held = nullptr;
    o->ev.source = nullptr;
    o->typed = nullptr;
    if (!now && !give_back(r, cell)) return nullptr;
    // Registrations made through views of the object (a callback's record.module) end with it.
    forget_module_records(o->kind->key, source, cell);
    return none();
}

PyObject* event_acquisition(PyObject* self, bool start) {
    ModuleObj* o = mod(self);
    if (!core::usable(o->ev.source, o->ev.cell)) return raise_null();
    auto* ea = dynamic_cast<Tarvo::IZtEventAcquisition*>(o->ev.source);
    if (!ea) return raise_null();
    return unlocked(mod(self)->ev.cell, [&] { start ? ea->StartEventAcquisition() : ea->StopEventAcquisition(); })
               ? none()
               : nullptr;
}

PyObject* wrapper_release(PyObject* self, const Args&) { return release_module(self); }

PyObject* wrapper_exit(PyObject* self, const Args&) {
    ModuleObj* o = mod(self);
    const MethodDef release{"release", o->kind ? o->kind->release : wrapper_release};
    Ref r = Ref::steal(call_operation(self, release, {}));
    return r ? none() : nullptr;
}

PyObject* wrapper_start_events(PyObject* self, const Args&) { return event_acquisition(self, true); }
PyObject* wrapper_stop_events(PyObject* self, const Args&) { return event_acquisition(self, false); }

// ---- arguments ------------------------------------------------------------------------------------------------

bool strict_utf8(PyObject* o, const char* what, std::string& out) {
    if (o == Py_None) return raise_none_attribute("encode"), false;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) {
        PyErr_Clear();
        return raise_text_not_utf8(what), false;
    }
    out.assign(s, static_cast<size_t>(n));
    if (out.find('\0') != std::string::npos) return raise_text_holds_nul(what), false;
    return true;
}

void release_at_dealloc(PyObject* self, const char* class_name, Impl release) {
    const MethodDef def{"release", release};
    Ref r = Ref::steal(call_operation(self, def, {}));
    if (!r) {
        const std::string where = std::string("pelkora.pelkora.") + class_name + ".__dealloc__";
        report_unraisable(where.c_str());
    }
}

void give_back_held(Tarvo::IZtReleasable*& held, const Cell& cell) {
    if (!held) return;
    Tarvo::IZtReleasable* r = std::exchange(held, nullptr);
    // The give-back may run here, inside a deallocation that holds the interpreter lock, and a stream's
    // Release takes node-map locks that a thread inside a node callback holds while it waits for that
    // lock: give it up for the call. Run later by whoever leaves the cell last, it may not hold it. A
    // destructor has no caller to tell of a failure: it goes to standard error.
    auto run = [r] {
        std::exception_ptr failure;
        if (PyGILState_Check()) {
            failure = core::detail::release_interpreter([r] { r->Release(); });
        } else {
            try {
                r->Release();
            } PELKORA_LET_THREAD_END catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) core::report_failed_give_back(failure);
    };
    if (cell)
        cell->kill(run);
    else
        run();
}

bool access_flags(PyObject* o, int& out) {
    long long v = 0;
    if (!to_enum_int(o, "ETLDeviceAccessFlags", false, v)) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace pelkora::tl

namespace pelkora::tl {

void rethrow_for_whole_wait(const GenICam::TimeoutException& e, uint32_t slice_ms, uint32_t total_ms) {
    std::string text = e.GetDescription();
    const std::string said = " " + std::to_string(slice_ms) + " ms";
    const size_t at = text.find(said);
    if (slice_ms == total_ms || at == std::string::npos) throw e;
    text.replace(at, said.size(), " " + std::to_string(total_ms) + " ms");
    throw GenICam::TimeoutException(text.c_str(), e.GetSourceFileName(), e.GetSourceLine());
}

Pins::Pins(std::span<const core::Cell> cells) {
    for (const core::Cell& c : cells) {
        if (!c) continue;  // a wrapper with no owner to lose
        if (!c->enter()) {
            ok_ = false;
            return;
        }
        pinned_.push_back(c);
    }
}

Pins::~Pins() {
    for (const core::Cell& c : pinned_) c->leave(false);
}

void Pins::leave() {
    std::vector<core::Cell> cells = std::move(pinned_);
    pinned_.clear();
    for (const core::Cell& c : cells) c->leave();
}

bool raise_aborted(const char* where) {
    try {
        throw GenICam::RuntimeException((std::string(where) + ": aborted: object released [ErrAbort -1012]").c_str(),
                                        __FILE__, __LINE__);
    } PELKORA_LET_THREAD_END catch (...) {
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
