// typed_value.h — what the typed node views share, written once as templates over the GenApi interface:
// construction from a PyNode, the liveness check, the library call made without the interpreter lock,
// result conversion, the read with flags, the `value` property that hands writes to the class's write
// method, limits, lists of valid values and alias look-ups. Each class file instantiates what it needs.
#pragma once
#include "GenICam/GenApi/classes.h"
#include "GenICam/GenApi/views.h"
#include "core/parking.h"
#include "core/args.h"
#include "core/function.h"
#include "core/ref.h"
#include "core/state.h"

#include <exception>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace pelkora::genapi {

// A port node's view; not a value, so it has none of PyIValue's fields.
struct PortObj : core::ObjectBase {
    GenApi::IPort* iport = nullptr;  // `_iport`: borrowed
    Cell cell;
    GenApi::CLock* lock = nullptr;  // its node map's lock, found at binding
    PELKORA_LIVE_CELL(PortObj, cell)
};

// Where each class keeps the pointer its liveness check tests.
template <class I>
struct Slot {
    using Obj = TypedObj<I>;
    static I*& ptr(Obj* o) { return o->typed; }
};
template <>
struct Slot<GenApi::IValue> {
    using Obj = ValueObj;
    static GenApi::IValue*& ptr(Obj* o) { return o->ivalue; }
};
template <>
struct Slot<GenApi::IPort> {
    using Obj = PortObj;
    static GenApi::IPort*& ptr(Obj* o) { return o->iport; }
};

// A view that passed its liveness check: the interface and the cell of its node map's owner, both taken
// at the check, so a concurrent `__init__` on the same object cannot mix one node map's pointer with
// another's cell.
template <class I>
struct Live {
    I* p;
    Cell cell;
    GenApi::CLock* lock;  // the node map's lock, taken with the rest
    explicit operator bool() const { return p != nullptr; }
};

template <class I>
Live<I> live_view(PyObject* self) {
    auto* o = core::as<typename Slot<I>::Obj>(self);
    return {core::live(Slot<I>::ptr(o), o->cell), o->cell, o->lock};
}

// ---- library calls ---------------------------------------------------------------------------------------

// A step (a list element, an entry's node, an interface cast) whose failure the standard mapping reports,
// instead of the PyZtError of every other library failure.
using core::std_step;
using core::StdMapped;

// Sets the standard mapping's error for a captured exception.
void report_std(const std::exception_ptr& e);

// ---- results ---------------------------------------------------------------------------------------------

inline PyObject* to_py(int64_t v) { return PyLong_FromLongLong(v); }
inline PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_py(bool v) { return PyBool_FromLong(v); }
inline PyObject* to_py(const GenICam::gcstring& s) { return core::text(s); }
inline PyObject* to_py(const std::string& bytes) {  // register contents
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// The Python enumeration that shows each GenApi enumeration result.
template <class E>
constexpr const char* py_enum = nullptr;
template <>
inline constexpr const char* py_enum<GenApi::EAccessMode> = "EGCAccessMode";
template <>
inline constexpr const char* py_enum<GenApi::EIncMode> = "EGCIncMode";
template <>
inline constexpr const char* py_enum<GenApi::ERepresentation> = "EGCRepresentation";
template <>
inline constexpr const char* py_enum<GenApi::EDisplayNotation> = "EGCDisplayNotation";

// A read-only property: liveness, then (for enumeration results) the enumeration looked up by name, then
// the library call, then the result converted. A value the enumeration lacks raises its ValueError.
template <class I, auto Read>
PyObject* getter(PyObject* self) {
    Live<I> v = live_view<I>(self);
    if (!v) return nullptr;
    using R = std::decay_t<std::invoke_result_t<decltype(Read), I*>>;
    PyObject* cls = nullptr;
    if constexpr (std::is_enum_v<R>) {
        cls = core::lookup_global(py_enum<R>);
        if (!cls) return nullptr;
    }
    R r{};
    if (!core::unlocked(v.cell, v.lock, [&] { r = std::invoke(Read, v.p); })) return nullptr;
    if constexpr (std::is_enum_v<R>)
        return PyObject_CallFunction(cls, "i", static_cast<int>(r));
    else
        return to_py(r);
}

// The same read offered as a method whose flag argument the library call has no use for.
template <class I, auto Read>
PyObject* getter_method(PyObject* self, const core::Args&) {
    return getter<I, Read>(self);
}

// ---- values: read with flags, write, the `value` property -----------------------------------------------

// How each value kind is read, written and converted. `check` runs after the parser (text and bytes are
// type-checked after numbers and flags), `take` after the liveness check (encoding may fail there),
// `convert` is the `value` setter's conversion, and `pass_verify` tells whether that setter hands True for
// `verify` to the write method or leaves it at its default.
template <class I>
struct ValueKind;

template <class I>
PyObject* read(PyObject* self, bool verify, bool ignore_cache) {
    Live<I> v = live_view<I>(self);
    if (!v) return nullptr;
    typename ValueKind<I>::T r{};
    if (!core::unlocked(v.cell, v.lock, [&] { r = ValueKind<I>::read(v.p, verify, ignore_cache); })) return nullptr;
    return to_py(r);
}

// get_value(verify=False, ignore_cache=False): both false is refused before the liveness check.
template <class I>
PyObject* get_value(PyObject* self, const core::Args& a) {
    if (!a.flag(0) && !a.flag(1)) return core::raise_read_flags();
    return read<I>(self, a.flag(0), a.flag(1));
}

// The `value` getter reads with both flags false directly, never through a subclass's get_value.
template <class I>
PyObject* value_get(PyObject* self) {
    return read<I>(self, false, false);
}

// set_value(value, verify=True) and its kin.
template <class I>
PyObject* set_value(PyObject* self, const core::Args& a) {
    using K = ValueKind<I>;
    if (!K::check(a.obj(0))) return nullptr;
    Live<I> v = live_view<I>(self);
    if (!v) return nullptr;
    typename K::T value{};
    if (!K::take(a, value)) return nullptr;
    bool verify = a.flag(1);
    if (!core::unlocked(v.cell, v.lock, [&] { K::write(v.p, value, verify); })) return nullptr;
    return core::none();
}

// The `value` setter converts first, then calls the write method by look-up, so a Python subclass's
// override receives every assignment; the result is dropped.
template <class I, const core::MethodDef* Write>
int value_set(PyObject* self, PyObject* value) {
    using K = ValueKind<I>;
    core::Ref converted = core::Ref::steal(K::convert(value));
    if (!converted) return -1;
    PyObject* args[] = {converted.get(), Py_True};
    core::Ref r = core::Ref::steal(core::call_operation(self, *Write, std::span(args, K::pass_verify ? 2 : 1)));
    return r ? 0 : -1;
}

// Integers and floats: the same shape over int64_t and double.
template <class I, class Num>
struct NumberKind {
    using T = Num;
    static constexpr bool pass_verify = true;
    static T read(I* p, bool verify, bool ignore_cache) { return p->GetValue(verify, ignore_cache); }
    static void write(I* p, T x, bool verify) { p->SetValue(x, verify); }
    static bool check(PyObject*) { return true; }
    static bool take(const core::Args& a, T& out) {
        if constexpr (std::is_integral_v<T>)
            out = a.i64(0);
        else
            out = a.f64(0);
        return true;
    }
    static bool number(PyObject* o, T& out) {
        if constexpr (std::is_integral_v<T>) {
            long long v;
            if (!core::to_int64(o, v)) return false;
            out = v;
            return true;
        } else {
            return core::to_double(o, out);
        }
    }
    static PyObject* convert(PyObject* o) {
        T x{};
        return number(o, x) ? to_py(x) : nullptr;
    }
};
template <>
struct ValueKind<GenApi::IInteger> : NumberKind<GenApi::IInteger, int64_t> {};
template <>
struct ValueKind<GenApi::IFloat> : NumberKind<GenApi::IFloat, double> {};

// ---- numbers: limits and valid values --------------------------------------------------------------------

// `min`/`max` setters check liveness before they convert.
template <class I, auto Impose>
int limit_set(PyObject* self, PyObject* value) {
    Live<I> v = live_view<I>(self);
    if (!v) return -1;
    typename ValueKind<I>::T x{};
    if (!ValueKind<I>::number(value, x)) return -1;
    return core::unlocked(v.cell, v.lock, [&] { std::invoke(Impose, v.p, x); }) ? 0 : -1;
}

template <class I>
PyObject* get_valid_values(PyObject* self, const core::Args& a) {
    Live<I> v = live_view<I>(self);
    if (!v) return nullptr;
    std::vector<typename ValueKind<I>::T> values;
    bool bounded = a.flag(0);
    if (!core::unlocked(v.cell, v.lock, [&] {
            auto list = v.p->GetListOfValidValues(bounded);
            for (size_t k = 0; k < list.size(); ++k) values.push_back(std_step([&] { return list.at(k); }));
        }))
        return nullptr;
    core::Ref out = core::Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!out) return nullptr;
    for (size_t k = 0; k < values.size(); ++k) {
        PyObject* item = to_py(values[k]);
        if (!item) return nullptr;
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), item);
    }
    return out.release();
}

// ---- node hand-out ---------------------------------------------------------------------------------------

// The cast alias of the view's node, when it has the interface Target: a new PyNode, else None. The node
// comes from the `node` attribute and its `cast_alias`, both looked up on the objects.
PyObject* cast_alias_node(PyObject* self, GenApi::INode* (*as_target)(GenApi::INode*));

template <class I, class Target>
PyObject* alias(PyObject* self) {
    if (!live_view<I>(self)) return nullptr;
    return cast_alias_node(self, [](GenApi::INode* n) -> GenApi::INode* {
        auto* t = dynamic_cast<Target*>(n);
        return t ? t->GetNode() : nullptr;
    });
}

// A list of new PyNode objects, one per node, carrying `cell`.
PyObject* node_list(const std::vector<GenApi::INode*>& nodes, const Cell& cell);

// ---- construction ----------------------------------------------------------------------------------------

// `__init__(self, node)`: exactly one PyNode, positional or as `node`; `bind` points the view at the node
// through its interface, or answers false when the node lacks it. A failure leaves the view as it was; an
// empty node, or one whose node map is gone, has no interface.
// `bind` points a view at node `n` of a map living as long as `cell`; `lock` is that map's lock where the
// node's view already knows it, else null (bind looks it up).
using Bind = bool (*)(PyObject* view, GenApi::INode* n, const Cell& cell, GenApi::CLock* lock);
int init_view(PyObject* self, PyObject* args, PyObject* kwds, Bind bind);
// The binding step of construction, with the node's map pinned around `bind`: false with the bare
// ValueError when the node has no interface for it (empty, released, or of another type).
bool bind_pinned(PyObject* view, NodeObj* node, Bind bind);

// Sets `_typed` and `_ivalue` (or `_iport`) and the cell, with the node's map pinned by the caller.
template <class I>
bool bind_as(PyObject* view, GenApi::INode* n, const Cell& cell, GenApi::CLock* lock) {
    I* p = dynamic_cast<I*>(static_cast<GenApi::IBase*>(n));
    if (!p) return false;
    auto* o = core::as<typename Slot<I>::Obj>(view);
    Slot<I>::ptr(o) = p;
    if constexpr (std::is_base_of_v<GenApi::IValue, I>) o->ivalue = p;
    o->cell = cell;
    o->lock = lock ? lock : pelkora_sdk::LockOf(n);  // the node is alive: the caller pinned its map
    return true;
}

template <class I>
int init(PyObject* self, PyObject* args, PyObject* kwds) {
    return init_view(self, args, kwds, &bind_as<I>);
}

// The special methods every typed class has: construction from a node. (Comparison and hashing come
// from PyIValue.)
template <class I>
inline const PyType_Slot kTypedSlots[] = {{Py_tp_init, reinterpret_cast<void*>(&init<I>)}};

// ---- parameter lists shared by several classes --------------------------------------------------------
inline constexpr core::Param kReadFlags[] = {{"verify", core::Conv::Bool, core::dFalse},
                                             {"ignore_cache", core::Conv::Bool, core::dFalse}};
inline constexpr core::Param kVerifyOff[] = {{"verify", core::Conv::Bool, core::dFalse}};
inline constexpr core::Param kBounded[] = {{"bounded", core::Conv::Bool, core::dTrue}};

// ---- docstrings shared by several classes ---------------------------------------------------------------
// The read with flags, closing with the class's result type.
#define PELKORA_GET_VALUE_DOC(rtype)                                                             \
    "\n        Get the node value. Use this function only either `verify` or\n"                  \
    "        `ignore_cache` is True. Otherwise, use .value property.\n\n"                        \
    "        :param bool verify: Enables range verification.\n"                                  \
    "        :param bool ignore_cache: Ignores the cache and reads the value from the device.\n" \
    "        :return: The node value.\n"                                                         \
    "        :rtype: " rtype "\n        "

inline constexpr const char kValidValuesDoc[] =
    "\n        Get valid values if the valid values are defined.\n\n"
    "        :param bool bounded: Only the values within the current minimum and maximum.\n"
    "        :return: The valid values, in the node's order.\n"
    "        :rtype: list\n        ";

}  // namespace pelkora::genapi
