// module_wrapper.h — what the five GenTL module wrappers (system, interface, device, data stream, stream
// buffer) share, written once: the layout, the typed SDK pointer, the liveness check, release and the
// `with` statement, destruction, the cached information view and ports, and event acquisition.
//
// A wrapper's liveness is its cell (EventFields::cell): the views it hands out carry that cell, and
// release kills it, so a view of a released wrapper raises the bare ValueError instead of reaching the
// library. An interface owns nothing and carries its system's cell: it dies with its system.
#pragma once
#include "core/args.h"
#include "core/classes.h"
#include "core/errors.h"
#include "core/function.h"
#include "core/ref.h"
#include "core/library_call.h"
#include "core/views.h"
#include "runtime/pyzt_callback_manager.h"
#include "Tarvo/common/info_view.h"
#include "Tarvo/common/wrapper.h"
#include "Tarvo/tl/classes.h"

#include "Tarvo/IZtModules.h"

namespace pelkora::tl {

// What distinguishes one module class within the shared wrapper.
struct ModuleKind {
    SourceKey key;
    const core::ClassSpec* cls;   // the class
    const core::ClassSpec* info;  // its information class
    bool owns;                    // false for the interface: no holder and no release
    core::Impl release;           // the class's own release (destruction calls it through the method table)
};

extern const ModuleKind kSystemKind, kInterfaceKind, kDeviceKind, kDataStreamKind, kStreamBufferKind;

struct ModuleObj : EventModuleObj {
    const ModuleKind* kind = nullptr;      // found from the class at construction
    Tarvo::IZtReleasable* held = nullptr;  // the holder: the SDK object this wrapper owns, or null
    void* typed = nullptr;                 // ev.source as the class's typed interface, once looked up
    PyObject* info = nullptr;              // the cached information view (made on first read)
    PyObject* remote_port = nullptr;       // the device's second port (made on first read)
    PyObject* parent = nullptr;            // system (interface, device), device (stream), stream (buffer)
    PyObject* interface = nullptr;         // the device's interface wrapper

    static int cinit(PyObject* self);
    static void finalize(PyObject* self);
    template <class F>
    static void visit(ModuleObj* self, F&& f) {
        BaseModuleObj::visit(self, f);
        f(self->info);
        f(self->remote_port);
        f(self->parent);
        f(self->interface);
    }
    ~ModuleObj();
};

inline ModuleObj* mod(PyObject* self) { return core::as<ModuleObj>(self); }

// The wrapper's SDK object as I when it may be used; nullptr with the bare ValueError otherwise. A view
// made for an event carries only the callback source; its typed pointer is looked up on first use.
template <class I>
I* live(PyObject* self) {
    ModuleObj* o = mod(self);
    if (!core::usable(o->ev.source, o->ev.cell)) return core::raise_null(), nullptr;
    if (!o->typed) o->typed = dynamic_cast<I*>(o->ev.source);
    if (!o->typed) return core::raise_null(), nullptr;
    return static_cast<I*>(o->typed);
}

// ---- binding -------------------------------------------------------------------------------------------

// Binds a freshly made wrapper to an SDK object that it now owns (`r`, as created) with a new cell.
// A null `r` raises PyZtError "NULL pointer dereferenced", as taking an empty holder does.
template <class R, class I>
bool own(PyObject* self, R* r) {
    if (!r) return common::raise_empty_holder(), false;
    ModuleObj* o = mod(self);
    o->held = static_cast<Tarvo::IZtReleasable*>(r);
    o->ev.source = static_cast<I*>(r);
    o->typed = static_cast<I*>(r);
    o->ev.cell = core::new_cell();
    return true;
}
// Binds a wrapper to an SDK object it only borrows, living as long as `cell` does.
void borrow(PyObject* self, Tarvo::IZtCallbackSource* source, void* typed, const core::Cell& cell);

// Sets an object field to a new reference, dropping the old one.
void set_field(PyObject*& field, PyObject* value);

// ---- the shared members ------------------------------------------------------------------------------------

// The cached information view, re-pointed at `ptr` with the wrapper's cell. New reference.
PyObject* repoint_info(PyObject* self, void* ptr);
// The port view in `field` (made on first use), re-pointed at `port` with the wrapper's cell. New reference.
PyObject* repoint_port(PyObject* self, PyObject*& field, Tarvo::IZtPort* port);

// release(): deregisters the wrapper's callbacks (errors dropped), gives the SDK object back and kills
// the cell. A wrapper that holds nothing returns once another thread's give-back of its object has ended.
// `before` runs first (the device's node callbacks).
PyObject* release_module(PyObject* self, void (*before)(PyObject* self) = nullptr);
// Start or stop of event acquisition, without the interpreter lock.
PyObject* event_acquisition(PyObject* self, bool start);

template <auto M>
using module_of = typename common::getter_traits<decltype(M)>::cls;

// `info`: the cached information view, re-pointed at what the module's getter M returns.
template <auto M>
PyObject* info_prop(PyObject* self) {
    auto* p = live<module_of<M>>(self);
    if (!p) return nullptr;
    void* ip = nullptr;
    if (!core::guarded(
            [&] {
                ip = (p->*M)();
                return true;
            },
            false))
        return nullptr;
    return repoint_info(self, ip);
}

// `port` (the device's `local_port`, or with Remote its `remote_port`): the cached port view, re-pointed.
template <auto M, bool Remote = false>
PyObject* port_prop(PyObject* self) {
    auto* p = live<module_of<M>>(self);
    if (!p) return nullptr;
    Tarvo::IZtPort* port = nullptr;
    if (!core::guarded(
            [&] {
                port = (p->*M)();
                return true;
            },
            false))
        return nullptr;
    ModuleObj* o = mod(self);
    return repoint_port(self, Remote ? o->remote_port : o->port, port);
}

// A property returning a wrapper the module keeps (the device's interface, a stream's device, a buffer's stream).
template <class I, PyObject* ModuleObj::*Field>
PyObject* field_prop(PyObject* self) {
    if (!live<I>(self)) return nullptr;
    return Py_NewRef(mod(self)->*Field);
}

// A read-only property forwarding to the module's getter M, converted by its result type.
template <auto M>
PyObject* module_value(PyObject* self) {
    return common::forward<M>(live<module_of<M>>(self));
}
// The same for a getter whose value names a member of the enumeration `Enum`.
template <auto M, const char* Enum>
PyObject* module_enum(PyObject* self) {
    return common::forward_enum<M, Enum>(live<module_of<M>>(self));
}

// The shared methods, for the method tables of the class files (each with its class's docstrings).
PyObject* wrapper_release(PyObject* self, const core::Args&);
PyObject* wrapper_exit(PyObject* self, const core::Args&);  // release() through the method table
PyObject* wrapper_start_events(PyObject* self, const core::Args&);
PyObject* wrapper_stop_events(PyObject* self, const core::Args&);
inline constexpr core::Param kExitParams[] = {{"type"}, {"value"}, {"traceback"}};
// The acquisition parameters of a data stream and a data-stream list.
inline constexpr core::Param kStartParams[] = {
    {"num_to_acquire", core::Conv::UInt64, core::dInt(-1), "uint64_t"},
    {"start_flags", core::Conv::Object, core::dMember("ETLAcqStartFlags.Default")}};
inline constexpr core::Param kStopParams[] = {
    {"stop_flags", core::Conv::Object, core::dMember("ETLAcqStopFlags.Default")}};
inline constexpr core::Param kRetrieveParams[] = {
    {"timeout", core::Conv::UInt32, core::dInt(5000), "uint32_t"},
    {"handling_timeout", core::Conv::Object, core::dMember("EZtTimeoutHandling.ThrowException")}};
inline constexpr const char* kStartEventsDoc =
    "\n        Start the event acquisition thread.\n\n        This function must be called when a callback is "
    "registered.\n        ";
inline constexpr const char* kStopEventsDoc = "\n        Stop the event acquisition thread.\n        ";

// ---- arguments and what the class files give each other ------------------------------------------------

// An access-flags argument: a member of ETLDeviceAccessFlags or an integer, signed 32-bit.
bool access_flags(PyObject* o, int& out);

// Opens the first device of `system` into the freshly made `device` (the device's native _create_device):
// the device owns it, keeps `system` and an interface wrapper made for it. 0, or -1 with an error set.
int create_device(PyObject* device, PyObject* system, PyObject* flags);
// A new interface wrapper borrowing `iface`, living as long as its system's cell; keeps `system` (may be None).
PyObject* new_interface(Tarvo::IZtInterface* iface, const core::Cell& cell, PyObject* system);

// PyZtError for a wait whose object was released by another thread meanwhile, worded as the library words
// an aborted wait of `where` ("IZtDataStream::RetrieveBuffer"). Always false.
bool raise_aborted(const char* where);

// Binds a new stream-buffer wrapper to the buffer `r` it now owns, keeping `stream`. New reference.
PyObject* bind_buffer(PyObject* buffer, Tarvo::IZtStreamBufferReleasable* r, PyObject* stream);

int bind_library(PyObject* ns);  // the library's module functions

}  // namespace pelkora::tl
