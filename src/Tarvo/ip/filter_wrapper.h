// filter_wrapper.h — what the twelve filter classes add to the shared wrapper base of the owning image-processing
// wrappers (object_wrapper.h): their kinds, the selector methods their settings tables are built from
// (a getter and a setter taking a selector), and what the class files give each other.
#pragma once
#include "Tarvo/ip/object_wrapper.h"

#include "Tarvo/IZtFilter.h"

#include <new>
#include <span>
#include <type_traits>

namespace pelkora::ip {

const void* filter_info(void* base);
GenApi::INodeMap* filter_nodemap(void* base);

// The kind of a concrete filter class whose typed interface is I.
template <class I>
constexpr ObjKind filter_kind(const core::ClassSpec& cls) {
    return {&cls,    &kPyZtFilterSpec, &kPyZtFilterInfoSpec, filter_info, filter_nodemap, cast_to<I, Tarvo::IZtFilter>,
            nullptr, wrapper_release};
}

// ---- selector methods: a getter R (I::*)(S) const and a setter void (I::*)(S, V) ----------------------------

template <class M>
struct selector_traits;
template <class C, class R, class S>
struct selector_traits<R (C::*)(S) const> {
    using cls = C;
    using selector = S;
    using value = R;
};
template <class C, class S, class V>
struct selector_traits<void (C::*)(S, V)> {
    using cls = C;
    using selector = S;
    using value = V;
};

// get_xxx(selector): the pointer check, then the selector (a member of `Sel` or an integer).
template <auto G, const char* Sel>
PyObject* get_at(PyObject* self, const core::Args& a) {
    using T = selector_traits<decltype(G)>;
    auto* p = live_as<typename T::cls>(self);
    typename T::selector sel{};
    if (!p || !from_python<typename T::selector, Sel>(a.obj(0), sel)) return nullptr;
    return core::guarded([&] { return common::to_python((p->*G)(sel)); });
}

// set_xxx(selector, value): the value was converted by the parser (before the pointer check), by the
// parameter table's kind; `Single` rounds it to single precision first.
template <auto S, const char* Sel, bool Single = false>
PyObject* set_at(PyObject* self, const core::Args& a) {
    using T = selector_traits<decltype(S)>;
    auto* p = live_as<typename T::cls>(self);
    typename T::selector sel{};
    if (!p || !from_python<typename T::selector, Sel>(a.obj(0), sel)) return nullptr;
    using V = typename T::value;
    V v;
    if constexpr (std::is_floating_point_v<V>)
        v = Single ? static_cast<double>(static_cast<float>(a.f64(1))) : a.f64(1);
    else if constexpr (std::is_signed_v<V>)
        v = static_cast<V>(a.i64(1));
    else
        v = static_cast<V>(a.u64(1));
    return core::guarded([&] {
        (p->*S)(sel, v);
        return core::none();
    });
}

// A method without arguments calling M.
template <class C>
C owner_of(void (C::*)());
template <auto M>
PyObject* invoke(PyObject* self, const core::Args&) {
    auto* p = live_as<decltype(owner_of(M))>(self);
    if (!p) return nullptr;
    return core::guarded([&] {
        (p->*M)();
        return core::none();
    });
}

// A read-write setting: getter G and setter S, enumerations through `Enum`.
#define PELKORA_FILTER_PROP(cls, name, type, what, I, G, S, ...)                                              \
    {                                                                                                         \
        name, ::pelkora::ip::get_value<&I::G, ##__VA_ARGS__>, ::pelkora::ip::set_value<&I::S, ##__VA_ARGS__>, \
            PELKORA_IP_RW_DOC(cls, name, type, what)                                                          \
    }

// The shared methods of a concrete filter, first in its method table.
#define PELKORA_FILTER_BASE_METHODS                                               \
    {"__enter__", ::pelkora::ip::wrapper_enter},                                  \
        {"__exit__", ::pelkora::ip::wrapper_exit, ::pelkora::ip::kExitParams}, {  \
        "release", ::pelkora::ip::wrapper_release, {},                            \
            "\n        Release the resource used by the filter object.\n        " \
    }

// A concrete filter class's spec: base PyZtFilter, the shared wrapper layout.
#define PELKORA_FILTER_SPEC(var, cls_name, doc_text, prop_table, op_table, method_table)            \
    extern const ::pelkora::core::ClassSpec var {                                                   \
        .name = cls_name, .base = &::pelkora::kPyZtFilterSpec,                                      \
        .hooks = ::pelkora::core::hooks<::pelkora::ip::IpObj>(), .doc = "\n    " doc_text "\n    ", \
        .props = prop_table, .ops = op_table, .methods = method_table                               \
    }

// The hooks of a value class T made from constructor arguments: T::kParams parses them (as "__cinit__",
// so surplus ones are refused) and T::fill stores them.
template <class T>
PyObject* value_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    core::Args a;
    if (!core::ArgParser::parse_tuple("__cinit__", T::kParams, args, kwargs, a)) return nullptr;
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    (new (o) T)->fill(a);
    return o;
}
template <class T>
constexpr core::TypeHooks value_hooks() {
    return {sizeof(T), value_new<T>, core::generic_dealloc<T>};
}

// A signal-to-noise result viewing `result`, valid while `cell` lives. New reference.
PyObject* new_sn_result(const Tarvo::IZtSNMeasurementResult* result, const core::Cell& cell);

}  // namespace pelkora::ip
