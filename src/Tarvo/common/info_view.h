// info_view.h — the read-only information views (system, interface, device, data stream, stream buffer,
// port and URL information; pixel format and component information; converter, filter and filer
// information): one layout, and properties made from the library getter they forward to, so each class
// file is only its table.
#pragma once
#include "core/args.h"
#include "core/library_call.h"
#include "core/classes.h"
#include "core/errors.h"
#include "core/state.h"
#include "core/views.h"
#include "runtime/pyzt_base.h"
#include "Tarvo/TLTypes.h"

#include <type_traits>

namespace pelkora::common {

// A view of one library information object. `owner` (from PyZtBase) is the cell of the wrapper that
// handed the view out; a view made detached checks only its own pointer.
struct InfoObj : BaseObj {
    void* ptr = nullptr;
};

template <class I>
I* live_info(PyObject* self) {
    auto* o = core::as<InfoObj>(self);
    if (!core::usable(o->ptr, o->owner)) return core::raise_null(), nullptr;
    return static_cast<I*>(o->ptr);
}

// Points an information view at `ptr`, living as long as `cell` (empty: for ever).
inline void point(PyObject* view, void* ptr, const core::Cell& cell) {
    auto* o = core::as<InfoObj>(view);
    o->ptr = ptr;
    o->owner = cell;
}

template <class M>
struct getter_traits;
template <class C, class R>
struct getter_traits<R (C::*)()> {
    using cls = C;
    using result = R;
};
// The image-processing information objects' getters are const, and so is the view's pointer to them.
template <class C, class R>
struct getter_traits<R (C::*)() const> {
    using cls = const C;
    using result = R;
};

// A library value as Python sees it, by its type: text, bool, float or integer. New reference.
template <class R>
PyObject* to_python(const R& v) {
    if constexpr (std::is_same_v<R, GenICam::gcstring>)
        return core::text(v);
    else if constexpr (std::is_same_v<R, bool>)
        return PyBool_FromLong(v);
    else if constexpr (std::is_floating_point_v<R>)
        return PyFloat_FromDouble(v);
    else if constexpr (std::is_signed_v<R>)
        return PyLong_FromLongLong(v);
    else
        return PyLong_FromUnsignedLongLong(v);
}

// Calls the getter M on `p` and converts its result, guarded. New reference.
template <auto M, class P>
PyObject* forward(P* p) {
    if (!p) return nullptr;
    return core::guarded([&]() -> PyObject* { return to_python((p->*M)()); });
}

// The member of `Enum` for the integer `get()` returns, guarded; the enumeration is looked up first, so a
// missing one costs no library call. New reference.
template <class F>
PyObject* enum_from(const char* Enum, F&& get) {
    if (!core::lookup_global(Enum)) return nullptr;
    long long v = 0;
    if (!core::guarded(
            [&] {
                v = static_cast<long long>(get());
                return true;
            },
            false))
        return nullptr;
    return core::enum_result(Enum, v);
}

// Calls the getter M on `p` and builds the member of `Enum` (looked up before the call), guarded.
template <auto M, const char* Enum, class P>
PyObject* forward_enum(P* p) {
    if (!p) return nullptr;
    return enum_from(Enum, [&] { return (p->*M)(); });
}

// A property forwarding to the information getter M.
template <auto M>
PyObject* info_value(PyObject* self) {
    return forward<M>(live_info<typename getter_traits<decltype(M)>::cls>(self));
}

// A property whose integer result names a member of the enumeration `Enum`, looked up before the call.
template <auto M, const char* Enum>
PyObject* info_enum(PyObject* self) {
    return forward_enum<M, Enum>(live_info<typename getter_traits<decltype(M)>::cls>(self));
}

// is_supported(pfnc) of an image-processing information view I (converter or filter information): the
// pixel format goes through as its unsigned value.
template <class I>
PyObject* info_is_supported(PyObject* self, const core::Args& a) {
    const I* i = live_info<const I>(self);
    if (!i) return nullptr;
    const auto format = static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(static_cast<uint32_t>(a.i64(0)));
    return core::guarded([&] { return PyBool_FromLong(i->IsSupported(format)); });
}

// The docstring of an information property: its signature line and what it reports.
#define PELKORA_INFO_DOC(cls, name, type, what)          \
    cls "." name ": " type "\n\n        Property: " what \
        "\n\n        :getter: Returns the value.\n        :rtype: " type "\n        "
// The docstring of a property that can be set too, with the setter's line.
#define PELKORA_RW_DOC_SETTER(cls, name, type, what, setter) \
    cls "." name ": " type "\n\n        Property: " what     \
        "\n\n        :getter: Returns the value.\n        :setter: " setter "\n        :rtype: " type "\n        "
#define PELKORA_RW_DOC(cls, name, type, what) PELKORA_RW_DOC_SETTER(cls, name, type, what, "Sets the value.")

}  // namespace pelkora::common
