// value.cpp — PyIValue, the base of the typed node views, and the out-of-line parts of their shared
// pattern: construction from a node, the standard mapping of a captured failure, node hand-out.
#include "GenICam/GenApi/typed_value.h"
#include "core/library_call.h"
#include "core/parking.h"

namespace pelkora {

using namespace core;
using namespace genapi;
using GenApi::IValue;

namespace genapi {

void report_std(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (...) {
        std_mapping();
    }
}

PyObject* node_list(const std::vector<GenApi::INode*>& nodes, const Cell& cell) {
    Ref out = Ref::steal(PyList_New(0));
    if (!out) return nullptr;
    for (GenApi::INode* n : nodes) {
        Ref node = Ref::steal(new_node(n, cell));
        if (!node || PyList_Append(out.get(), node.get()) < 0) return nullptr;
    }
    return out.release();
}

PyObject* cast_alias_node(PyObject* self, GenApi::INode* (*as_target)(GenApi::INode*)) {
    Ref node = Ref::steal(PyObject_GetAttrString(self, "node"));
    if (!node) return nullptr;
    Ref alias = Ref::steal(PyObject_GetAttrString(node.get(), "cast_alias"));
    if (!alias) return nullptr;
    if (alias.get() == Py_None) return none();
    PyTypeObject* node_cls = node_type();
    if (!PyObject_TypeCheck(alias.get(), node_cls)) return raise_cannot_convert(alias.get(), node_cls->tp_name);
    auto* a = as<NodeObj>(alias.get());
    GenApi::INode* source = a->node;
    Cell cell = a->cell;
    if (!source) return none();
    GenApi::INode* target = nullptr;
    if (!unlocked(cell, source, [&] { target = std_step([&] { return as_target(source); }); })) return nullptr;
    if (!target) return none();
    return new_node(target, cell, a->lock.load(std::memory_order_acquire));
}

namespace {

constexpr Param kInitParams[] = {{"node", Conv::Instance, {}, nullptr, "PyNode"}};

}  // namespace

bool bind_pinned(PyObject* view, NodeObj* node, Bind bind) {
    // The cast reads the node, so its node map must stay alive meanwhile. The last pin after a release is
    // given back without the interpreter lock: leaving then destroys the node map, which waits for
    // callbacks that may need the interpreter lock.
    Cell cell = node->cell;
    bool pinned = !cell || cell->enter();
    // `report` false on the failure path: the caller already has an error to pass on.
    auto unpin = [&](bool report) {
        if (cell && pinned && !cell->leave_unless_last()) unlocked([&] { cell->leave(report); });
    };
    bool bound = false;
    try {
        if (node->node && pinned) bound = bind(view, node->node, cell, node->lock.load(std::memory_order_acquire));
    } catch (...) {
        core::rethrow_forced_unwinding();
        unpin(false);
        throw;
    }
    unpin(true);
    if (!bound) raise_null();
    return bound;
}

int init_view(PyObject* self, PyObject* args, PyObject* kwds, Bind bind) {
    try {
        // The parser takes the vectorcall shape: positional arguments, then keyword values with their names.
        Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        Py_ssize_t nkw = kwds ? PyDict_GET_SIZE(kwds) : 0;
        std::vector<PyObject*> argv(&PyTuple_GET_ITEM(args, 0), &PyTuple_GET_ITEM(args, 0) + nargs);
        Ref kwnames;
        if (nkw) {
            kwnames = Ref::steal(PyTuple_New(nkw));
            if (!kwnames) return -1;
            Py_ssize_t pos = 0, k = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwds, &pos, &key, &value)) {
                PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
                argv.push_back(value);
            }
        }
        Args a;
        if (!ArgParser::parse("__init__", kInitParams, nullptr, argv.data(), nargs, kwnames.get(), a)) return -1;
        return bind_pinned(self, as<NodeObj>(a.obj(0)), bind) ? 0 : -1;
    } catch (...) {
        core::rethrow_forced_unwinding();
        raise_library_error();
        return -1;
    }
}

}  // namespace genapi

namespace {

PyObject* to_string(PyObject* self, const Args& a) {
    Live<IValue> v = live_view<IValue>(self);
    if (!v) return nullptr;
    GenICam::gcstring s;
    bool verify = a.flag(0), ignore_cache = a.flag(1);
    if (!unlocked(v.cell, v.lock, [&] { s = v.p->ToString(verify, ignore_cache); })) return nullptr;
    return text(s);
}

PyObject* from_string(PyObject* self, const Args& a) {
    if (a.obj(0) != Py_None && !PyUnicode_CheckExact(a.obj(0))) return raise_arg_type("value", "str", a.obj(0));
    Live<IValue> v = live_view<IValue>(self);
    if (!v) return nullptr;
    std::string s;
    if (!to_utf8(a.obj(0), s)) return nullptr;
    bool verify = a.flag(1);
    if (!unlocked(v.cell, v.lock, [&] { v.p->FromString(GenICam::gcstring(s), verify); })) return nullptr;
    return none();
}

PyObject* get_node(PyObject* self) {
    Live<IValue> v = live_view<IValue>(self);
    if (!v) return nullptr;
    GenApi::INode* n = nullptr;
    if (!unlocked(v.cell, v.lock, [&] { n = v.p->GetNode(); })) return nullptr;
    return new_node(n, v.cell, v.lock);
}

bool same_value(PyObject* a, PyObject* b) { return as<ValueObj>(a)->ivalue == as<ValueObj>(b)->ivalue; }

PyObject* richcompare(PyObject* self, PyObject* other, int op) {
    static PyTypeObject* cls = type_of(kPyIValueSpec);
    return compare(self, other, op, cls, same_value);
}

// Text is declared `unicode` but checked in the body, after the flag: numbers and flags convert first.
constexpr Param kFromString[] = {{"value", Conv::Object, {}, "unicode"}, {"verify", Conv::Bool, dTrue}};

constexpr MethodDef kMethods[] = {
    {"to_string", to_string, kReadFlags,
     "\n        Get the string representation of the value.\n\n"
     "        :param bool verify: Enables range verification. The default is False.\n"
     "        :param bool ignore_cache: Ignores the cache and reads the value from the device.\n"
     "        :return: The value as text.\n"
     "        :rtype: str\n        ",
     "unicode"},
    {"from_string", from_string, kFromString,
     "\n        Set the value from string.\n\n"
     "        :param str value: The value as text.\n"
     "        :param bool verify: Enables access mode and range verification. The default is True.\n        "},
};

constexpr PropDef kProps[] = {
    {"access_mode", getter<IValue, &GenApi::IBase::GetAccessMode>, nullptr,
     "PyIValue.access_mode: EGCAccessMode\n\nProperty: Access mode of this node value.\n\n"
     ":getter: Returns the access mode.\n:rtype: EGCAccessMode\n"},
    {"is_value_cache_valid", getter<IValue, &IValue::IsValueCacheValid>, nullptr,
     "PyIValue.is_value_cache_valid: bool\n\nProperty: Flag to indicate if the cache is valid.\n\n"
     ":getter: Returns True when a read would be served from the cache.\n:rtype: bool\n"},
    {"node", get_node, nullptr,
     "PyIValue.node: PyNode\n\nProperty: Node independent from the type of the interface.\n\n"
     ":getter: Returns a new node object of this value's node.\n:rtype: PyNode\n"},
};

// Equality compares the wrapped value; equality without a hash makes the views unhashable.
const PyType_Slot kSlots[] = {
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
};

constexpr const char* kOps[] = {"_null_check", "_equal", "to_string", "from_string"};

}  // namespace

extern const ClassSpec kPyIValueSpec{
    .name = "PyIValue",
    .hooks = hooks<ValueObj>(),
    .doc = "\n    Base class for node value class.\n    ",
    .props = kProps,
    .slots = kSlots,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
