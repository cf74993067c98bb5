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
#include "Tarvo/tl/classes.h"
#include "Tarvo/tl/info_view.h"

#include "Tarvo/IZtImage.h"
#include "Tarvo/IZtModules.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace pelkora::tl {

// What distinguishes one module class inside the frame.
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

// PyZtError "NULL pointer dereferenced", as taking from an empty holder raises. Always nullptr.
PyObject* raise_empty_holder();

// Binds a freshly made wrapper to an SDK object that it now owns (`r`, as created) with a new cell.
// A null `r` raises PyZtError "NULL pointer dereferenced", as taking an empty holder does.
template <class R, class I>
bool own(PyObject* self, R* r) {
    if (!r) return raise_empty_holder(), false;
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

// Destruction's release: the class's own `release` through the method table (so an override runs); a
// failure is reported as unraisable from <class_name>.__dealloc__.
void release_at_dealloc(PyObject* self, const char* class_name, core::Impl release);
// Gives back what an overriding release left held: after any call still pinning `cell`, at once without
// one. A destructor has no one to tell of a failure.
void give_back_held(Tarvo::IZtReleasable*& held, const core::Cell& cell);

// ---- the shared members ------------------------------------------------------------------------------------

// The cached information view, re-pointed at `ptr` with the wrapper's cell. New reference.
PyObject* repoint_info(PyObject* self, void* ptr);
// The port view in `field` (made on first use), re-pointed at `port` with the wrapper's cell. New reference.
PyObject* repoint_port(PyObject* self, PyObject*& field, Tarvo::IZtPort* port);

// release(): deregisters the wrapper's callbacks (errors dropped), gives the SDK object back and kills
// the cell. Nothing for a wrapper that holds nothing. `before` runs first (the device's node callbacks).
PyObject* release_module(PyObject* self, void (*before)(PyObject* self) = nullptr);
// Start or stop of event acquisition, without the interpreter lock.
PyObject* event_acquisition(PyObject* self, bool start);

template <auto M>
using module_of = typename getter_traits<decltype(M)>::cls;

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
    return forward<M>(live<module_of<M>>(self));
}
// The same for a getter whose value names a member of the enumeration `Enum`.
template <auto M, const char* Enum>
PyObject* module_enum(PyObject* self) {
    return forward_enum<M, Enum>(live<module_of<M>>(self));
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

// ---- argument helpers shared by the transport-layer classes ------------------------------------------------

// Text that names a file or selects a camera: UTF-8, refused with ValueError when it holds a NUL or
// cannot be encoded (a silently changed name could write another file or open another camera). None
// fails as encoding None does (AttributeError).
bool strict_utf8(PyObject* o, const char* what, std::string& out);

// An access-flags argument: a member of ETLDeviceAccessFlags or an integer, signed 32-bit.
bool access_flags(PyObject* o, int& out);

}  // namespace pelkora::tl

namespace pelkora::tl {

// ---- what the class files give each other ----------------------------------------------------------------

// Opens the first device of `system` into the freshly made `device` (the device's native _create_device):
// the device owns it, keeps `system` and an interface wrapper made for it. 0, or -1 with an error set.
int create_device(PyObject* device, PyObject* system, PyObject* flags);
// A new interface wrapper borrowing `iface`, living as long as its system's cell; keeps `system` (may be None).
PyObject* new_interface(Tarvo::IZtInterface* iface, const core::Cell& cell, PyObject* system);

}  // namespace pelkora::tl

namespace pelkora::tl {

// How long one wait inside the library lasts at most: between slices a long retrieve_buffer checks for
// signals (Ctrl-C) and for its owner's release.
inline constexpr uint32_t kWaitSliceMs = 100;

// The time-out of a wait's last slice, as the library would report it for the whole wait: the slice's
// length in its text becomes the time the caller asked for.
[[noreturn]] void rethrow_for_whole_wait(const GenICam::TimeoutException& e, uint32_t slice_ms, uint32_t total_ms);

// PyZtError for a wait whose object was released by another thread meanwhile, worded as the library words
// an aborted wait of `where` ("IZtDataStream::RetrieveBuffer"). Always false.
bool raise_aborted(const char* where);

// Pins every cell of `cells` for one slice of a wait; ok() false when one of them is dead already.
class Pins {
public:
    explicit Pins(std::span<const core::Cell> cells);
    ~Pins();
    Pins(const Pins&) = delete;
    Pins& operator=(const Pins&) = delete;
    bool ok() const { return ok_; }
    void leave();  // ends the pins early; a failing give-back propagates

private:
    std::vector<core::Cell> pinned_;
    bool ok_ = true;
};

// Waits up to `total_ms` for a result of `call(ms, handling)` (a buffer, a measurement), in slices of
// kWaitSliceMs (core::sliced): each slice runs without the interpreter lock with `cells` pinned; between
// slices, after pending signals, `between()` may end the wait with an error set (or change `cells`). Intermediate
// slices return on time-out; the last one uses `handling`. A handling value the library does not know goes to it in one
// call, for it to refuse. Whatever ends a wait early from another thread must be seen by `call` or by
// `between` from a starting point taken once, before the first slice: a wake-up landing between two slices
// would otherwise be missed. A dead cell at a slice is the bare ValueError.
template <class Cells, class Between, class Call, class Out>
bool wait_for(const Cells& cells, Between&& between, uint32_t total_ms, int32_t handling, Call&& call, Out*& out) {
    using clock = std::chrono::steady_clock;
    const bool sliced = handling == 0 || handling == 1;
    const auto deadline = clock::now() + std::chrono::milliseconds(total_ms);
    bool gone = false;
    auto step = [&](int64_t) {
        const auto now = clock::now();
        const uint32_t left =
            now >= deadline ? 0
                            : static_cast<uint32_t>(std::min<long long>(
                                  total_ms, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
        const uint32_t slice = sliced ? std::min(left, kWaitSliceMs) : total_ms;
        const bool last = !sliced || slice == left;
        Pins pins(cells);
        if (!pins.ok()) return gone = true;
        try {
            out = call(slice, last ? handling : 0);
        } catch (const GenICam::TimeoutException& e) {
            rethrow_for_whole_wait(e, slice, total_ms);
        }
        pins.leave();
        return out || last;
    };
    const bool ok = core::sliced(step, std::forward<Between>(between), kWaitSliceMs);
    if (gone) core::raise_null();
    return ok && !gone;
}

// Binds a new stream-buffer wrapper to the buffer `r` it now owns, keeping `stream`. New reference.
PyObject* bind_buffer(PyObject* buffer, Tarvo::IZtStreamBufferReleasable* r, PyObject* stream);

// The image view of an SDK image (PyZtImage), borrowed and living as long as `cell`. New reference.
PyObject* new_borrowed_image(Tarvo::IZtImage* image, const core::Cell& cell);
// A new PyZtImage owning a fresh image buffer that `fill` fills (a failure gives the buffer back with the
// dropped image). New reference.
PyObject* new_owning_image(const std::function<void(Tarvo::IZtImageBuffer*)>& fill);
// The SDK image of a PyZtImage argument: None raises TypeError "Cannot convert NoneType to
// pelkora.pelkora.PyZtImage", an empty or dead image the bare ValueError.
Tarvo::IZtImage* image_arg(PyObject* o);

// Gives `r` back and kills `cell`: every view refuses at once, and the object goes back to the library when
// the last call pinned on the cell leaves (now, when none is), without the interpreter lock. False with the
// library's error set when the give-back ran here and failed.
bool give_back(Tarvo::IZtReleasable* r, const core::Cell& cell);

// A memory view of `size` bytes at `base`, exported by a small object that holds `hold` (a hold on the memory,
// taken over: released with the last view, or at once on failure). New reference.
PyObject* held_memory_view(Tarvo::IZtReleasable* hold, void* base, Py_ssize_t size, bool writable);

int bind_image(PyObject* ns);    // the type that exports an image's memory
int bind_library(PyObject* ns);  // the library's module functions

}  // namespace pelkora::tl
