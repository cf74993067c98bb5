// callback_bindings.cpp — the callback methods of PyNode and of the six wrappers whose SDK objects fire
// events, written once over the two kinds of target, and the module statements of the callback runtime.
#include "runtime/callback_bindings.h"

#include "core/args.h"
#include "core/call_frame.h"
#include "core/errors.h"
#include "core/ref.h"
#include "core/views.h"
#include "runtime/node_view.h"
#include "runtime/pyzt_callback_manager.h"

namespace pelkora {

using namespace core;

namespace {

// ---- the four methods, over a target policy -------------------------------------------------------------
// A policy says how a wrapper is checked and which registry operations serve it: `Ctx` is what the check
// yields, `live` the liveness check, `gone_ok` the check for deregister_callbacks (which the module runs on
// itself at __exit__ and destruction), and `add`, `remove`, `list` the registry operations.

bool owner_of(PyObject* check_all, uint64_t serial, uint64_t& owner) {
    // check_all goes through to_flag, and a value it rejects fails the call. True gives owner 0,
    // which covers the callbacks of all copies of the object. False gives this wrapper's own
    // serial: with serial 7, only records made through serial 7.
    bool all = false;
    if (!to_flag(check_all, all)) return false;
    owner = all ? 0 : serial;
    return true;
}

template <class P>
PyObject* cb_register(PyObject* self, const Args& a) {
    // A None callback is rejected before the liveness check, so it raises the callback-type error
    // even on a wrapper whose object is gone.
    if (a.is_none(0)) return raise_callback_func_type();
    // A failed liveness check ends the call with nullptr before the registry is touched.
    auto* c = P::live(self);
    return c ? P::add(c, a) : nullptr;
}

template <class P>
PyObject* cb_deregister(PyObject* self, const Args& a) {
    // The steps run in order: liveness, then check_all, then the None record. A dead wrapper is
    // reported first, and a bad check_all is reported before a None record.
    auto* c = P::live(self);
    if (!c) return nullptr;
    uint64_t owner = 0;
    if (!owner_of(a.obj(1), P::serial(c), owner)) return nullptr;
    // None is rejected here with the conversion error for the record class, so no removal runs for
    // it.
    if (a.is_none(0)) return raise_cannot_convert(Py_None, record_type()->tp_name);
    return P::remove(c, a.obj(0), owner);
}

template <class P>
PyObject* cb_deregister_all(PyObject* self, const Args& a) {
    // gone_ok, not live: this method is the one the object calls on itself at __exit__ and
    // destruction, so for a node it must still succeed after the node map is gone.
    auto* c = P::gone_ok(self);
    if (!c) return nullptr;
    uint64_t owner = 0;
    if (!owner_of(a.obj(0), P::serial(c), owner)) return nullptr;
    // nullptr in place of a record hands remove every record that matches owner, not one record.
    return P::remove(c, nullptr, owner);
}

template <class P>
PyObject* cb_list(PyObject* self, const Args& a) {
    auto* c = P::live(self);
    if (!c) return nullptr;
    uint64_t owner = 0;
    // The list is filtered by the same owner rule as the removals: 0 for all copies, otherwise
    // this wrapper's serial.
    if (!owner_of(a.obj(0), P::serial(c), owner)) return nullptr;
    return P::list(c, owner);
}

// ---- parameter tables and docstrings --------------------------------------------------------------------

constexpr Param kRegisterModuleParams[] = {{"callback_func"}, {"user_data", Conv::Object, dNone}};
// Only node registration takes callback_type. Its default is the InsideLock member, and
// NodePolicy::add reads its `value` attribute.
constexpr Param kRegisterNodeParams[] = {{"callback_func"},
                                         {"user_data", Conv::Object, dNone},
                                         {"callback_type", Conv::Object, dMember("EGCCallbackType.InsideLock")}};
// registered_cb must be a PyZtRegisteredCallback instance. check_all defaults to False, so the
// default acts on this wrapper's own records only.
constexpr Param kDeregisterParams[] = {
    {"registered_cb", Conv::Instance, {}, "PyZtRegisteredCallback", "PyZtRegisteredCallback", true},
    {"check_all", Conv::Object, dFalse}};
constexpr Param kCheckAllParams[] = {{"check_all", Conv::Object, dFalse}};

constexpr const char* kRegisterModuleDoc =
    "\n        Register a callback function.\n\n        :param callback_func: Function to be triggered.\n"
    "        :param user_data: Data passed on to the function (default None).\n"
    "        :return: Object that holds the registered callback.\n        :rtype: PyZtRegisteredCallback\n        ";
constexpr const char* kRegisterNodeDoc =
    "\n        Register a callback function.\n\n        :param callback_func: Function to be triggered.\n"
    "        :param user_data: Data passed on to the function (default None).\n"
    "        :param EGCCallbackType callback_type: Decides when the function is triggered.\n"
    "        :return: Object that holds the registered callback.\n        :rtype: PyZtRegisteredCallback\n        ";
constexpr const char* kDeregisterDoc =
    "\n        Deregister a callback function.\n\n"
    "        :param PyZtRegisteredCallback registered_cb: Object returned by register_callback.\n"
    "        :param bool check_all: Flag to act on the callbacks of all copies of this object (default False).\n"
    "        ";
constexpr const char* kDeregisterAllDoc =
    "\n        Deregister all callback functions.\n\n"
    "        :param bool check_all: Flag to act on the callbacks of all copies of this object (default False).\n"
    "        ";
constexpr const char* kListDoc =
    "\n        Get the registered callbacks.\n\n"
    "        :param bool check_all: Flag to act on the callbacks of all copies of this object (default False).\n"
    "        :rtype: list of PyZtRegisteredCallback\n        ";

// Node targets are checked through the node pointer and its liveness cell. Every registry call
// also receives the node and its cell.
struct NodePolicy {
    using Ctx = NodeObj;
    static constexpr std::span<const Param> register_params = kRegisterNodeParams;
    static constexpr const char* register_doc = kRegisterNodeDoc;
    static Ctx* live(PyObject* self) {
        auto* n = as<Ctx>(self);
        return core::live(n->node, n->cell) ? n : nullptr;
    }
    // A node whose node map is gone has nothing left to deregister from: its records are only forgotten,
    // each record's release leaving the engine alone once the owner's cell is dead.
    static Ctx* gone_ok(PyObject* self) {
        auto* n = as<Ctx>(self);
        // The node pointer is the only check, so a node view that outlives its node map still
        // reaches remove. A view with no node raises instead.
        return n->node ? n : (raise_null(), nullptr);
    }
    static uint64_t serial(Ctx* n) { return n->serial; }
    static PyObject* add(Ctx* n, const Args& a) {
        // Python code (a property of the callback type, or of an object posing as it): it may release the map.
        Ref value = Ref::steal(PyObject_GetAttrString(a.obj(2), "value"));
        if (!value || !frame_intact()) return nullptr;
        // The attribute's value is passed as the callback type together with the view's serial,
        // which later lets deregistration and listing find this record by owner.
        return register_node(n->node, n->cell, n->serial, a.obj(0), a.obj(1), value.get());
    }
    static PyObject* remove(Ctx* n, PyObject* record, uint64_t owner) {
        return deregister_node(n->node, n->cell, record, owner);
    }
    static PyObject* list(Ctx* n, uint64_t owner) { return get_registered_node(n->node, n->cell, owner); }
};

// Module targets are the six event-firing wrappers, one instantiation per SourceKey. Both checks
// are the same live_fields look-up, so deregister_callbacks on a module whose fields are unusable
// fails like the other methods.
template <SourceKey K>
struct ModulePolicy {
    using Ctx = EventFields;
    static constexpr std::span<const Param> register_params = kRegisterModuleParams;
    static constexpr const char* register_doc = kRegisterModuleDoc;
    static Ctx* live(PyObject* self) { return live_fields(self, K); }
    static Ctx* gone_ok(PyObject* self) { return live_fields(self, K); }
    static uint64_t serial(Ctx* f) { return f->serial; }
    static PyObject* add(Ctx* f, const Args& a) { return register_module(K, *f, a.obj(0), a.obj(1)); }
    static PyObject* remove(Ctx* f, PyObject* record, uint64_t owner) {
        return deregister_module(K, *f, record, owner);
    }
    static PyObject* list(Ctx* f, uint64_t owner) { return get_registered_module(K, *f, owner); }
};

// The order of these entries is relied on: node_deregister_callbacks takes entry 2, and the node
// binds them in this order after `get`.
template <class P>
constexpr MethodDef kCallbackMethods[] = {
    {"register_callback", cb_register<P>, P::register_params, P::register_doc, "PyZtRegisteredCallback"},
    {"deregister_callback", cb_deregister<P>, kDeregisterParams, kDeregisterDoc},
    {"deregister_callbacks", cb_deregister_all<P>, kCheckAllParams, kDeregisterAllDoc},
    {"get_registered_callbacks", cb_list<P>, kCheckAllParams, kListDoc, "list"},
};

template <SourceKey K>
constexpr std::span<const MethodDef> module_methods = kCallbackMethods<ModulePolicy<K>>;

// Indexed by the SourceKey's numeric value, so the order must follow the enumerators from System
// to VideoFiler. module_callback_methods takes only one of these six keys.
constexpr std::span<const MethodDef> kModuleMethods[] = {
    module_methods<SourceKey::System>,       module_methods<SourceKey::Interface>,
    module_methods<SourceKey::Device>,       module_methods<SourceKey::DataStream>,
    module_methods<SourceKey::StreamBuffer>, module_methods<SourceKey::VideoFiler>,
};

constexpr std::span<const MethodDef> kNodeMethods = kCallbackMethods<NodePolicy>;

// Stores the imported module in `ns` under its own name. The result is -1 if either the import or
// the store fails.
int import_into(PyObject* ns, const char* name) {
    Ref m = Ref::steal(PyImport_ImportModule(name));
    return m ? PyDict_SetItemString(ns, name, m.get()) : -1;
}

}  // namespace

std::span<const MethodDef> module_callback_methods(SourceKey key) { return kModuleMethods[static_cast<size_t>(key)]; }

// The class is named for its key before the methods are bound. A class that fails to initialise
// returns -1 with nothing named or bound.
int bind_callbacks(SourceKey key, const ClassSpec& cls) {
    PyTypeObject* t = initialised_class(cls);
    if (!t) return -1;
    name_source_class(key, cls);
    return bind_methods(t, module_callback_methods(key));
}

std::span<const MethodDef> node_callback_methods() { return kNodeMethods; }
// Points into the node table at deregister_callbacks, the third entry.
const MethodDef* node_deregister_callbacks() { return &kNodeMethods[2]; }

int bind_callback_manager(PyObject* ns) {
    // weakref and time are placed in `ns` before the registries are made and the process hooks
    // installed. The first failure stops the chain and returns -1.
    if (import_into(ns, "weakref") < 0 || import_into(ns, "time") < 0) return -1;
    return make_registries() < 0 || install_process_hooks() < 0 ? -1 : 0;
}

}  // namespace pelkora
