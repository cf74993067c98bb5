// pyzt_callback_manager.h — the callback record's layout, the registries of node and SDK-object
// callbacks, and what the runtime needs of the six wrapper classes whose SDK objects fire events.
#pragma once
#include "core/classes.h"
#include "core/liveness.h"
#include "core/views.h"
#include "runtime/pyzt_base.h"
#include "runtime/pyzt_callback.h"

#include "GenApi/GenApi.h"
#include "Tarvo/IZtCallback.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pelkora {

// ---- wrappers whose SDK object fires events ---------------------------------------------------------------

// The fields such a wrapper carries for the callback runtime.
struct EventFields {
    Tarvo::IZtCallbackSource* source = nullptr;  // the typed SDK pointer, borrowed; null: nothing wrapped
    core::Cell cell;                             // the SDK object's liveness; empty: the pointer alone decides
    uint64_t serial = core::next_serial();       // names the wrapper to the registries
};

struct EventModuleObj : BaseModuleObj {  // system, interface, device, data stream, stream buffer
    EventFields ev;
    PELKORA_LIVE_CELL(EventModuleObj, ev.cell)
};
struct EventFilerObj : core::ObjectBase {  // the video filer
    EventFields ev;
    PELKORA_LIVE_CELL(EventFilerObj, ev.cell)
};

// The six registry keys, in registry order.
enum class SourceKey : uint8_t { System, Interface, Device, DataStream, StreamBuffer, VideoFiler, Count };

struct SourceKind {
    const char* class_name;  // the registry key: this class, whatever subclass a registering object has
    const char* trampoline;  // the delivery's name, under which its failures are reported
    EventFields* (*fields)(PyObject* wrapper);
};
const SourceKind& source_kind(SourceKey key);
// The class of `key`, which a layer above names (it defines the class) when it binds its callback methods;
// nullptr before.
PyTypeObject* source_class(SourceKey key);
void name_source_class(SourceKey key, const core::ClassSpec& cls);

// A view of `key`'s class on `source`, owning nothing, carrying `cell`. New reference.
PyObject* make_event_view(SourceKey key, Tarvo::IZtCallbackSource* source, const core::Cell& cell);
// The fields of a wrapper of `key`'s class when it is usable; nullptr with the bare ValueError otherwise.
EventFields* live_fields(PyObject* wrapper, SourceKey key);

// register_callback, deregister_callback, deregister_callbacks, get_registered_callbacks of `key`'s class.
std::span<const core::MethodDef> module_callback_methods(SourceKey key);
// Names `cls` as `key`'s class and binds its four callback methods, after the methods its spec carries.
int bind_callbacks(SourceKey key, const core::ClassSpec& cls);

// ---- the record ---------------------------------------------------------------------------------------------

// What the record keeps of the event being (or last) delivered: the library's parameter object is valid
// only during its delivery, so the record copies what its properties report.
struct EventCopy {
    int32_t type = 0;
    bool has_code = false;
    int32_t code = 0;
    bool has_text = false;  // description, file name or exception text, by type
    std::string text;
};

struct RecordObj : core::ObjectBase {
    std::shared_ptr<BridgeState> bridge;  // `_callback`: null for a record made directly
    bool has_event = false;               // `_param`: set by the first delivery
    EventCopy event;
    PyObject* callback_type = nullptr;               // `_callback_type`
    PyObject* module = nullptr;                      // `_module`
    PyObject* module_type = nullptr;                 // `_module_type`
    PyObject* dict = nullptr;                        // `_dict`
    Tarvo::IZtCallbackSource* module_ptr = nullptr;  // `_module_ptr`
    SourceKey key = SourceKey::Count;                // the class of `module_type`, for the views
    GenApi::INode* node = nullptr;                   // `_node`
    bool released = false;                           // `_released`
    core::Cell cell;                                 // the registering wrapper's cell, carried by every view made

    static int cinit(PyObject* self);
    static void finalize(PyObject* self);
    template <class F>
    static void visit(RecordObj* r, F&& f) {
        f(r->callback_type);
        f(r->module);
        f(r->module_type);
        f(r->dict);
    }
    ~RecordObj() {
        Py_CLEAR(callback_type);
        Py_CLEAR(module);
        Py_CLEAR(module_type);
        Py_CLEAR(dict);
    }
};

extern const core::ClassSpec kPyZtRegisteredCallbackSpec, kPyZtCallbackManagerSpec;

PyTypeObject* record_type();
// The record's `release`, as the module calls it (a subclass's override runs). New reference.
PyObject* release_record(PyObject* record);

// ---- the registries -------------------------------------------------------------------------------------

int make_registries();

PyObject* register_module(SourceKey key, EventFields& f, PyObject* func, PyObject* user_data);
PyObject* deregister_module(SourceKey key, const EventFields& f, PyObject* record, uint64_t owner);
PyObject* get_registered_module(SourceKey key, const EventFields& f, uint64_t owner);
// Forgets every record of a library object that is gone (`cell` dead), whichever wrapper registered it:
// nothing delivers to them or can deregister them any more, and they would keep their callables and user
// data for ever. Errors are dropped (the caller has nobody to tell); the exception state is kept.
void forget_module_records(SourceKey key, Tarvo::IZtCallbackSource* source, const core::Cell& cell);

PyObject* register_node(GenApi::INode* node, const core::Cell& cell, uint64_t owner, PyObject* func,
                        PyObject* user_data, PyObject* callback_type);
PyObject* deregister_node(GenApi::INode* node, const core::Cell& cell, PyObject* record, uint64_t owner);
PyObject* get_registered_node(GenApi::INode* node, const core::Cell& cell, uint64_t owner);
// Releases every node callback of the process and empties the node registry (a device's release).
PyObject* deregister_node_all();

}  // namespace pelkora
