// pyzt_callback_manager.cpp — _PyZtCallbackManager: the registries of node and SDK-object callbacks, the
// registration and deregistration walks over them, and the deliveries the bridges run.
#include "runtime/pyzt_callback_manager.h"
#include "core/parking.h"

#include "core/args.h"
#include "core/call_frame.h"
#include "core/errors.h"
#include "core/pickling.h"
#include "core/library_call.h"
#include "core/ref.h"
#include "core/shell.h"
#include "core/views.h"
#include "runtime/node_view.h"

#include <array>

namespace pelkora {

using namespace core;
using Tarvo::EZtCallbackType;

namespace {

// ---- the registries ----------------------------------------------------------------------------------------

PyObject* g_node_registry = nullptr;                                               // record -> owner serial
std::array<PyObject*, static_cast<size_t>(SourceKey::Count)> g_module_registry{};  // one dict per key

PyObject* module_registry(SourceKey key) { return g_module_registry[static_cast<size_t>(key)]; }

RecordObj* rec(PyObject* o) { return as<RecordObj>(o); }

// Which records a walk is after: those of one library object, registered through one owner (0: any). The
// object is its address and its liveness cell together: once an object is gone its address may be reused by
// a new one, which must not inherit the records still listed for the old.
struct Match {
    const void* ptr;
    const LiveCell* cell;
    bool node;
    uint64_t owner;

    bool owner_ok(PyObject* stored) const { return owner == 0 || PyLong_AsUnsignedLongLong(stored) == owner; }
    bool operator()(PyObject* record, PyObject* stored) const {
        RecordObj* r = rec(record);
        const void* own = node ? static_cast<const void*>(r->node) : static_cast<const void*>(r->module_ptr);
        return own == ptr && r->cell.get() == cell && owner_ok(stored);
    }
};

PyObject* list_matching(PyObject* registry, const Match& m) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(registry, &pos, &key, &value))
        if (m(key, value) && PyList_Append(list.get(), key) < 0) return nullptr;
    return list.release();
}

// Releases a record and forgets it. The release gives up the interpreter lock, and may run a subclass's
// Python code, so the registry can change meanwhile: nothing of it is kept across the call.
int release_and_forget(PyObject* registry, const Ref& record) {
    Ref r = Ref::steal(release_record(record.get()));
    if (!r) return -1;
    if (PyDict_DelItem(registry, record.get()) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
        PyErr_Clear();  // forgotten meanwhile by a deregistration the release ran
    }
    return 0;
}

PyObject* deregister(PyObject* registry, PyObject* record, const Match& m) {
    // An empty node registry lets any deregistration pass; a wrapper's registry refuses a record it does not
    // hold even when empty (a second deregister_callback of the last record raises).
    if (PyDict_GET_SIZE(registry) == 0 && (m.node || !record)) Py_RETURN_NONE;
    if (record) {
        PyObject* stored = PyDict_GetItemWithError(registry, record);
        if (!stored) return PyErr_Occurred() ? nullptr : raise_not_registered();
        if (!m.owner_ok(stored)) return raise_not_registered();
        return release_and_forget(registry, Ref::borrow(record)) < 0 ? nullptr : none();
    }
    // A Ctrl-C that ended the wait for one record's callback in progress ends no other registration early: it
    // is raised once all are over (the interrupted record, released all the same, is forgotten next round).
    KeptInterrupt interrupt;
    for (;;) {
        // Each walk starts afresh: a release in the previous round may have changed the registry.
        Ref found;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(registry, &pos, &key, &value)) {
            if (m(key, value)) {
                found = Ref::borrow(key);
                break;
            }
        }
        if (!found) return interrupt.raise_or(none());
        if (release_and_forget(registry, found) < 0 && !interrupt.keep()) return nullptr;
    }
}

// ---- deliveries ----------------------------------------------------------------------------------------------

EventCopy copy_event(Tarvo::IZtCallbackParamBase* p) {
    using namespace Tarvo;
    EventCopy e;
    e.type = static_cast<int32_t>(p->GetCallbackType());
    auto text = [&](const char* s) {
        e.has_text = s != nullptr;
        if (s) e.text = s;
    };
    if (e.type <= static_cast<int32_t>(EZtCallbackType::GenTLStreamBufferError)) {
        if (auto* err = dynamic_cast<IZtCallbackParamGenTLEventError*>(p)) {
            e.has_code = true;
            e.code = err->GetErrorCode();
            text(err->GetDescription());
        }
    } else if (e.type == static_cast<int32_t>(EZtCallbackType::TarvoIPVideoFilerOpen)) {
        if (auto* open = dynamic_cast<IZtCallbackParamTarvoIPVideoFilerOpen*>(p)) text(open->GetFileName());
    } else if (e.type == static_cast<int32_t>(EZtCallbackType::TarvoIPVideoFilerClose)) {
        if (auto* close = dynamic_cast<IZtCallbackParamTarvoIPVideoFilerClose*>(p)) text(close->GetFileName());
    } else if (e.type == static_cast<int32_t>(EZtCallbackType::TarvoIPVideoFilerError)) {
        if (auto* err = dynamic_cast<IZtCallbackParamTarvoIPVideoFilerError*>(p)) text(err->GetException().what());
    }
    return e;
}

// The callable, or an empty Ref when it no longer exists (the delivery is then skipped quietly).
bool resolve(PyObject* dict, Ref& func, Ref& user_data) {
    PyObject* ref = PyDict_GetItemString(dict, "func");
    if (!ref) return PyErr_Format(PyExc_KeyError, "func"), false;
    func = Ref::steal(PyObject_CallNoArgs(ref));
    if (!func) return false;
    if (func.get() == Py_None) {
        func = Ref();
        return true;
    }
    PyObject* data = PyDict_GetItemString(dict, "user_data");
    if (!data) return PyErr_Format(PyExc_KeyError, "user_data"), false;
    user_data = PyWeakref_CheckRef(data) ? Ref::steal(PyObject_CallNoArgs(data)) : Ref::borrow(data);
    return static_cast<bool>(user_data);
}

template <SourceKey K>
bool deliver_module(Tarvo::IZtCallbackParamBase* param, BridgeState& s) {
    Ref record = Ref::borrow(PyDict_GetItemString(s.dict, "cb"));
    if (!record || !PyObject_TypeCheck(record.get(), record_type())) return PyErr_Format(PyExc_KeyError, "cb"), false;
    Ref func, user_data;
    if (!resolve(s.dict, func, user_data)) return false;
    if (!func) return true;
    RecordObj* r = rec(record.get());
    r->event = copy_event(param);
    r->has_event = true;
    PyObject* view = make_event_view(K, r->module_ptr, r->cell);
    if (!view) return false;
    Py_SETREF(r->module, view);
    Ref result = Ref::steal(PyObject_CallFunctionObjArgs(func.get(), record.get(), user_data.get(), nullptr));
    return static_cast<bool>(result);
}

// True on the thread that runs the program's signal handlers. The error set stays as it was.
bool on_main_thread() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Ref threading = Ref::steal(PyImport_ImportModule("threading"));
    Ref main = threading ? Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Ref();
    Ref ident = main ? Ref::steal(PyObject_GetAttrString(main.get(), "ident")) : Ref();
    const unsigned long id = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
    if (PyErr_Occurred()) PyErr_Clear();  // threading is gone or changed: no thread to tell
    PyErr_Restore(type, value, traceback);
    return ident && id == PyThread_get_thread_ident();
}

// Every failure of a delivery ends there; no Python caller exists to receive it. But on the main thread, where
// the program's signal handlers run, a KeyboardInterrupt or SystemExit (Ctrl-C, a SIGTERM handler's sys.exit())
// raised in a callback that a call of the program made the library run (a feature write's node callback, a
// video filer's event of register_image) reaches the program from that call, once, as from a plain function.
template <class F>
void run_delivery(const char* where, F&& f) {
    bool ok = false;
    try {
        ok = f();
    } catch (...) {
        core::rethrow_forced_unwinding();
        raise_library_error();
    }
    if (ok || !PyErr_Occurred()) return;
    if (on_main_thread() && keep_for_the_call()) return;
    report_unraisable(where);
}

template <SourceKey K>
void module_trampoline(Tarvo::IZtCallbackParamBase* param, BridgeState& s) {
    run_delivery(source_kind(K).trampoline, [&] { return deliver_module<K>(param, s); });
}

template <class T>
EventFields* fields_of(PyObject* o) {
    return &as<T>(o)->ev;
}

constexpr SourceKind kKinds[] = {
    {"PyZtSystem", "pelkora.pelkora._PyZtCallbackManager._tl_callback", fields_of<EventModuleObj>},
    {"PyZtInterface", "pelkora.pelkora._PyZtCallbackManager._if_callback", fields_of<EventModuleObj>},
    {"PyZtDevice", "pelkora.pelkora._PyZtCallbackManager._dev_callback", fields_of<EventModuleObj>},
    {"PyZtDataStream", "pelkora.pelkora._PyZtCallbackManager._ds_callback", fields_of<EventModuleObj>},
    {"PyZtStreamBuffer", "pelkora.pelkora._PyZtCallbackManager._buf_callback", fields_of<EventModuleObj>},
    {"PyZtVideoFiler", "pelkora.pelkora._PyZtCallbackManager._videofiler_callback", fields_of<EventFilerObj>},
};
static_assert(std::size(kKinds) == static_cast<size_t>(SourceKey::Count));

constexpr ModuleTrampoline kTrampolines[] = {
    module_trampoline<SourceKey::System>,       module_trampoline<SourceKey::Interface>,
    module_trampoline<SourceKey::Device>,       module_trampoline<SourceKey::DataStream>,
    module_trampoline<SourceKey::StreamBuffer>, module_trampoline<SourceKey::VideoFiler>,
};

// The classes of the kinds, named by the layers above when they bind their callback methods.
const ClassSpec* g_source_classes[static_cast<size_t>(SourceKey::Count)] = {};

// A new record for `func` and `user_data`, its constructor's errors propagating.
Ref new_record(PyObject* func, PyObject* user_data) {
    return Ref::steal(
        PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(record_type()), func, user_data, nullptr));
}

int enter(PyObject* registry, PyObject* record, uint64_t owner) {
    Ref value = Ref::steal(PyLong_FromUnsignedLongLong(owner));
    return value ? PyDict_SetItem(registry, record, value.get()) : -1;
}

}  // namespace

// ---- the node trampoline, called by the GenApi bridge ---------------------------------------------------

void genapi_trampoline(GenApi::INode* node, BridgeState& s) {
    run_delivery("pelkora.pelkora._PyZtCallbackManager._genapi_callback", [&] {
        // The record's dictionary is held first: making the view may run Python code (a collection),
        // during which the record may lose its last other reference.
        Ref dict = Ref::borrow(s.dict);
        Ref view = Ref::steal(new_node(node, s.cell));
        if (!view) return false;
        Ref func, user_data;
        if (!resolve(dict.get(), func, user_data)) return false;
        if (!func) return true;
        Ref result = Ref::steal(PyObject_CallFunctionObjArgs(func.get(), view.get(), user_data.get(), nullptr));
        return static_cast<bool>(result);
    });
}

// ---- the six wrapper kinds -------------------------------------------------------------------------------

const SourceKind& source_kind(SourceKey key) { return kKinds[static_cast<size_t>(key)]; }

void name_source_class(SourceKey key, const ClassSpec& cls) { g_source_classes[static_cast<size_t>(key)] = &cls; }

PyTypeObject* source_class(SourceKey key) {
    const ClassSpec* cls = g_source_classes[static_cast<size_t>(key)];
    return cls ? type_of(*cls) : nullptr;
}

PyObject* make_event_view(SourceKey key, Tarvo::IZtCallbackSource* source, const Cell& cell) {
    PyTypeObject* cls = source_class(key);
    if (!cls) return raise_not_initialised(source_kind(key).class_name);
    // The view borrows the object; without one there is nothing to point at, as for a wrapper owning none.
    if (!source) {
        try {
            throw GenICam::LogicalErrorException("NULL pointer dereferenced", "Tarvo/CZtAutoPtr", 190);
        } catch (...) {
            return raise_library_error();
        }
    }
    Ref view = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(cls)));
    if (!view) return nullptr;
    EventFields* f = source_kind(key).fields(view.get());
    f->source = source;
    f->cell = cell;
    return view.release();
}

EventFields* live_fields(PyObject* wrapper, SourceKey key) {
    EventFields* f = source_kind(key).fields(wrapper);
    if (usable(f->source, f->cell)) return f;
    raise_null();
    return nullptr;
}

// ---- registry operations ------------------------------------------------------------------------------

int make_registries() {
    g_node_registry = PyDict_New();
    if (!g_node_registry) return -1;
    for (PyObject*& d : g_module_registry)
        if (!(d = PyDict_New())) return -1;
    return 0;
}

PyObject* register_module(SourceKey key, EventFields& f, PyObject* func, PyObject* user_data) {
    Ref record = new_record(func, user_data);
    if (!record) return nullptr;
    RecordObj* r = rec(record.get());
    if (PyDict_SetItemString(r->dict, "cb", record.get()) < 0) return nullptr;
    r->module_ptr = f.source;
    r->key = key;
    r->cell = f.cell;
    Py_SETREF(r->module_type, Py_NewRef(reinterpret_cast<PyObject*>(source_class(key))));
    std::shared_ptr<BridgeState> state;
    PyObject* dict = r->dict;
    Tarvo::IZtCallbackSource* source = f.source;
    const Cell cell = f.cell;
    if (!unlocked(cell,
                  [&] { state = CreatePyZtCallback(source, kTrampolines[static_cast<size_t>(key)], dict, cell); }))
        return nullptr;
    r->bridge = std::move(state);
    if (enter(module_registry(key), record.get(), f.serial) < 0) return nullptr;
    return record.release();
}

PyObject* deregister_module(SourceKey key, const EventFields& f, PyObject* record, uint64_t owner) {
    return deregister(module_registry(key), record, Match{f.source, f.cell.get(), false, owner});
}

void forget_module_records(SourceKey key, Tarvo::IZtCallbackSource* source, const Cell& cell) {
    if (!source || !cell || cell->alive() || !module_registry(key)) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Ref r = Ref::steal(deregister(module_registry(key), nullptr, Match{source, cell.get(), false, 0}));
    if (!r) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
}

PyObject* get_registered_module(SourceKey key, const EventFields& f, uint64_t owner) {
    return list_matching(module_registry(key), Match{f.source, f.cell.get(), false, owner});
}

PyObject* register_node(GenApi::INode* node, const Cell& cell, uint64_t owner, PyObject* func, PyObject* user_data,
                        PyObject* callback_type) {
    Ref record = new_record(func, user_data);
    if (!record) return nullptr;
    int type = 0;
    if (!to_int32(callback_type, type)) return nullptr;
    RecordObj* r = rec(record.get());
    std::shared_ptr<BridgeState> state;
    PyObject* dict = r->dict;
    if (!unlocked(cell, node, [&] { state = CreatePyGenApiCallback(node, dict, type, cell); })) return nullptr;
    r->bridge = std::move(state);
    r->node = node;
    r->cell = cell;
    if (enter(g_node_registry, record.get(), owner) < 0) return nullptr;
    return record.release();
}

PyObject* deregister_node(GenApi::INode* node, const Cell& cell, PyObject* record, uint64_t owner) {
    return deregister(g_node_registry, record, Match{node, cell.get(), true, owner});
}

PyObject* get_registered_node(GenApi::INode* node, const Cell& cell, uint64_t owner) {
    return list_matching(g_node_registry, Match{node, cell.get(), true, owner});
}

PyObject* deregister_node_all() {
    if (PyDict_GET_SIZE(g_node_registry) == 0) Py_RETURN_NONE;
    // Walked over a copy: each release gives up the interpreter lock. A release that changes the registry
    // fails the walk as iterating a changed dictionary does in Python.
    Ref keys = Ref::steal(PyDict_Keys(g_node_registry));
    if (!keys) return nullptr;
    const Py_ssize_t size = PyList_GET_SIZE(keys.get());
    KeptInterrupt interrupt;  // as in deregister: raised once every record is released
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref r = Ref::steal(release_record(PyList_GET_ITEM(keys.get(), i)));
        if (!r && !interrupt.keep()) return nullptr;
        if (PyDict_GET_SIZE(g_node_registry) != size) return raise_dict_changed_size();
    }
    PyDict_Clear(g_node_registry);
    return interrupt.raise_or(none());
}

// ---- the class ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kCallbackManagerOps[] = {
    "_genapi_callback",     "register_node",   "deregister_node",   "deregister_node_all",  "get_registered_node",
    "_buf_callback",        "_ds_callback",    "_dev_callback",     "_if_callback",         "_tl_callback",
    "_videofiler_callback", "register_module", "deregister_module", "get_registered_module"};

const PickleSpec kCallbackManagerPickle{nullptr,
                                        0,
                                        {0xe3b0c44, 0xda39a3e, 0xd41d8cd},
                                        "Incompatible checksums (0x%x vs (0xe3b0c44, 0xda39a3e, 0xd41d8cd) = ())",
                                        empty_state,
                                        restore_nothing,
                                        no_object_field};

}  // namespace

extern const ClassSpec kPyZtCallbackManagerSpec{
    "_PyZtCallbackManager", nullptr, hooks<PlainObj>(), "Manage callback internally.", {}, {}, kCallbackManagerOps,
    &kCallbackManagerPickle};

}  // namespace pelkora
