// object_wrapper.h — what the owning image-processing wrappers (converters, filters, filers) share, written
// once: the layout, the holder and the typed and base pointers, the liveness checks, the cached information
// view and node map, release and the `with` statement, destruction, equality, copy_settings, the factories'
// creation helper and properties made from a library getter and setter.
//
// A wrapper's liveness is its cell (ev.cell): its information view and node map carry that cell, and
// release kills it, so a view of a released wrapper raises the bare ValueError instead of reaching the
// library. Every wrapper carries the callback runtime's fields, so that the video filer (the one kind
// whose library object fires events) has the layout of its base class; ev.source is set only for filers.
#pragma once
#include "core/args.h"
#include "core/classes.h"
#include "core/errors.h"
#include "core/call_frame.h"
#include "core/function.h"
#include "core/ref.h"
#include "core/state.h"
#include "core/library_call.h"
#include "core/views.h"
#include "runtime/pyzt_callback_manager.h"
#include "Tarvo/ip/classes.h"
#include "Tarvo/common/info_view.h"
#include "Tarvo/common/wrapper.h"

#include "Tarvo/Tarvo_IP.h"

#include <cstdint>
#include <type_traits>

namespace pelkora::ip {

// The pointers a wrapper holds to one library object.
struct Bound {
    void* base = nullptr;                        // the family's interface (IZtConverter, IZtFilter, IZtFiler)
    void* typed = nullptr;                       // the class's own interface
    Tarvo::IZtCallbackSource* source = nullptr;  // the object as an event source (filers)
};

// What distinguishes one class inside the shared base. A family's base class (PyZtConverter, ...) has only the
// first five fields; its concrete classes have all.
struct ObjKind {
    const core::ClassSpec* cls;                // the class
    const core::ClassSpec* family;             // the family's base class, for equality and argument checks
    const core::ClassSpec* info_class;         // its information class
    const void* (*info)(void* base);           // the base interface's information getter
    GenApi::INodeMap* (*nodemap)(void* base);  // the base interface's node map getter
    bool (*cast)(Tarvo::IZtReleasable* held, Bound& out) = nullptr;         // to the typed interface; false: other kind
    bool (*adopt)(Tarvo::IZtCallbackSource* source, Bound& out) = nullptr;  // an event view's pointers
    core::Impl release = nullptr;                                           // the class's own release
    void (*before_release)(PyObject* self) = nullptr;                       // the video filer's deregistration
};

struct IpObj : EventFilerObj {
    const ObjKind* kind = nullptr;         // found from the class at construction
    Bound ptr;                             // `_converter`/`_filter`/`_filer` and `_typed_*`
    Tarvo::IZtReleasable* held = nullptr;  // `_autoptr`: the object this wrapper owns, or null
    PyObject* info = nullptr;              // `_info`
    PyObject* nodemap = nullptr;           // `_nodemap_cache`

    static int cinit(PyObject* self);
    static void finalize(PyObject* self);
    template <class F>
    static void visit(IpObj* self, F&& f) {
        f(self->info);
        f(self->nodemap);
    }
    ~IpObj();
};

inline IpObj* obj(PyObject* self) { return core::as<IpObj>(self); }

// Makes the kinds of a class file known to construction; called by the file's module statement.
void register_kinds(std::span<const ObjKind* const> kinds);

// ---- liveness -----------------------------------------------------------------------------------------------

// The base (`_null`) or typed (`_null_check`) pointer when the wrapper may be used; nullptr with the bare
// ValueError otherwise. An event view takes its pointers from its source on first use.
void* live_base(PyObject* self);
void* live_typed(PyObject* self);

template <class I>
I* live_as(PyObject* self) {
    if constexpr (std::is_same_v<I, Tarvo::IZtConverter> || std::is_same_v<I, Tarvo::IZtFilter> ||
                  std::is_same_v<I, Tarvo::IZtFiler>)
        return static_cast<I*>(live_base(self));
    else
        return static_cast<I*>(live_typed(self));
}

// The base pointer of a wrapper argument of the family `family`: None refused with "Cannot convert", an
// empty or released one with the bare ValueError (never an unset pointer to the library).
void* base_arg(PyObject* o, const core::ClassSpec& family);

// The casts of a concrete class's kind: from the factory's object, and from an event view's source.
template <class Typed, class Base>
void bind_to(Typed* t, Bound& out) {
    out.base = static_cast<Base*>(t);
    out.typed = t;
    if constexpr (std::is_base_of_v<Tarvo::IZtCallbackSource, Typed>) out.source = t;
}
template <class Typed, class Base>
bool cast_to(Tarvo::IZtReleasable* held, Bound& out) {
    auto* t = dynamic_cast<Typed*>(held);
    if (t) bind_to<Typed, Base>(t, out);
    return t != nullptr;
}
template <class Typed, class Base>
bool adopt_as(Tarvo::IZtCallbackSource* source, Bound& out) {
    auto* t = dynamic_cast<Typed*>(source);
    if (t) bind_to<Typed, Base>(t, out);
    return t != nullptr;
}

// ---- members ---------------------------------------------------------------------------------------------------

PyObject* info_prop(PyObject* self);     // `info`
PyObject* nodemap_prop(PyObject* self);  // `nodemap`
PyObject* richcompare(PyObject* self, PyObject* other, int op);

PyObject* wrapper_release(PyObject* self, const core::Args&);
PyObject* wrapper_enter(PyObject* self, const core::Args&);
PyObject* wrapper_exit(PyObject* self, const core::Args&);  // release() through the method table
PyObject* info_dealloc(PyObject* self, const core::Args&);  // `_dealloc__` of the information classes: nothing

inline constexpr core::Param kExitParams[] = {{"type"}, {"value"}, {"traceback"}};

// copy_settings(src): the family's CopySettings with the argument's base pointer.
template <class Base>
PyObject* copy_settings(PyObject* self, const core::Args& a) {
    auto* b = live_as<Base>(self);
    if (!b) return nullptr;
    auto* src = static_cast<Base*>(base_arg(a.obj(0), *obj(self)->kind->family));
    if (!src) return nullptr;
    return core::guarded([&] {
        b->CopySettings(src);
        return core::none();
    });
}

// The factories' helper: a new `cls` owning what `create` returns, bound to its typed interface. A null
// result is "NULL pointer dereferenced", another kind "Unexpected type in dynamic cast" (PyZtError); the
// object is given back with the dropped wrapper. New reference.
PyObject* create_owned(const core::ClassSpec& cls, Tarvo::IZtReleasable* (*create)(int32_t), int32_t type);

// The three factories' dispatch: `type` is the value of the enumeration member (the parameter's
// Conv::EnumThrough made E(argument) already, raising the enumeration's ValueError); `classes` are the
// classes made by the members in value order; the Count member gives None without a library call.
PyObject* dispatch(long long type, std::span<const core::ClassSpec* const> classes,
                   Tarvo::IZtReleasable* (*create)(int32_t));

// ---- properties from library getters and setters ---------------------------------------------------------

template <class M>
struct member_traits;
template <class C, class R>
struct member_traits<R (C::*)() const> {
    using cls = C;
    using value = R;
};
template <class C, class A>
struct member_traits<void (C::*)(A)> {
    using cls = C;
    using value = A;
};

// Converts a Python value to the setter's argument type: truth value, double, size, 32-bit integers,
// enumerations (a member of `Enum` or an integer) and pixel formats (the low 32 bits of a 64-bit integer).
template <class A, const char* Enum>
bool from_python(PyObject* v, A& out) {
    if constexpr (std::is_same_v<A, bool>) {
        return core::to_flag(v, out);
    } else if constexpr (std::is_same_v<A, double>) {
        return core::to_double(v, out);
    } else if constexpr (std::is_same_v<A, Tarvo::EZtPixelFormatNamingConvention_t>) {
        long long x = 0;
        if (!core::to_enum_int(v, "EZtPixelFormatNamingConvention", true, x)) return false;
        out = static_cast<A>(static_cast<uint32_t>(x));
        return true;
    } else if constexpr (std::is_enum_v<A>) {
        long long x = 0;
        if (!core::to_enum_int(v, Enum, false, x)) return false;
        out = static_cast<A>(static_cast<int32_t>(x));
        return true;
    } else if constexpr (std::is_same_v<A, int32_t>) {
        return core::to_int32(v, out);
    } else {
        static_assert(std::is_unsigned_v<A>);
        unsigned long long x = 0;
        const char* ctype = sizeof(A) == 4 ? "uint32_t" : "size_t";
        if (!core::to_uint64(v, ctype, x, static_cast<unsigned long long>(static_cast<A>(-1)))) return false;
        out = static_cast<A>(x);
        return true;
    }
}

inline constexpr char kNoEnum[] = "";
inline constexpr char kPixelFormatName[] = "EZtPixelFormatNamingConvention";

// Runs a getter or setter: with the interpreter lock held, or (Free) without it, the cell pinned, for an
// object whose state a call in progress on another thread holds locked (the video filer).
template <bool Free, class F>
bool run_call(PyObject* self, F&& f) {
    if constexpr (Free)
        return core::unlocked(obj(self)->ev.cell, std::forward<F>(f));
    else
        return core::guarded(
            [&] {
                f();
                return true;
            },
            false);
}

// A property reading the getter G: the value by its type, or the member of `Enum` for an enumeration.
template <auto G, const char* Enum = kNoEnum, bool Free = false>
PyObject* get_value(PyObject* self) {
    using T = member_traits<decltype(G)>;
    auto* p = live_as<typename T::cls>(self);
    if (!p) return nullptr;
    using V = std::remove_cvref_t<typename T::value>;
    if constexpr (std::is_enum_v<V>)
        if (!core::lookup_global(Enum)) return nullptr;
    V v{};
    if (!run_call<Free>(self, [&] { v = (p->*G)(); })) return nullptr;
    if constexpr (std::is_enum_v<V>)
        return core::enum_result(Enum, static_cast<long long>(v));
    else
        return common::to_python(v);
}

// The writing half: check, convert, call the setter S.
template <auto S, const char* Enum = kNoEnum, bool Free = false>
int set_value(PyObject* self, PyObject* v) {
    using T = member_traits<decltype(S)>;
    auto* p = live_as<typename T::cls>(self);
    if (!p) return -1;
    using V = std::remove_cvref_t<typename T::value>;
    V x{};
    if (!from_python<V, Enum>(v, x)) return -1;
    return run_call<Free>(self, [&] { (p->*S)(x); }) ? 0 : -1;
}

// What the two converter classes share with their base (converter.cpp).
const void* converter_info(void* base);
GenApi::INodeMap* converter_nodemap(void* base);

// What the two filer classes share with their base (filer.cpp).
const void* filer_info(void* base);
// A file name for the library: one that holds a NUL or cannot be encoded is refused with ValueError, since
// cut or changed it would name another file; None raises the AttributeError of encoding None.
bool file_name(PyObject* o, GenICam::gcstring& out);
GenApi::INodeMap* filer_nodemap(void* base);

// Property docstrings: the signature line, then what the property is.
#define PELKORA_IP_RO_DOC(cls, name, type, what) PELKORA_INFO_DOC(cls, name, type, what)
#define PELKORA_IP_RW_DOC(cls, name, type, what) PELKORA_RW_DOC(cls, name, type, what)
#define PELKORA_IP_NODEMAP_DOC(cls, what)                                                              \
    cls ".nodemap: PyNodeMap\n\n        Property: " what "\n\n        :getter: Returns the nodemap.\n" \
        "        :rtype: PyNodeMap\n        "

}  // namespace pelkora::ip
