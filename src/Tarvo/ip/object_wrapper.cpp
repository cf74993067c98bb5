// object_wrapper.cpp — the shared base of the owning image-processing wrappers: construction, destruction,
// release, the cached views, equality and the factories' creation helper.
#include "Tarvo/ip/object_wrapper.h"

#include "core/state.h"
#include "GenICam/GenApi/views.h"

#include <vector>

namespace pelkora::ip {

using namespace core;

namespace {

std::vector<const ObjKind*>& kinds() {
    static std::vector<const ObjKind*> all;
    return all;
}

// The kind of a module class or of a Python subclass of one.
const ObjKind* kind_of(PyTypeObject* t) {
    for (; t; t = t->tp_base) {
        if (!is_native_class(t)) continue;
        for (const ObjKind* k : kinds())
            if (t == type_of(*k->cls)) return k;
    }
    return nullptr;
}

// An event view carries only its source; its base and typed pointers are found on first use, while its
// owner is known to be alive (a dead object is never cast).
bool usable(IpObj* o) {
    if (!o->ptr.base && o->ev.source && o->kind && o->kind->adopt && core::usable(o->ev.source, o->ev.cell))
        o->kind->adopt(o->ev.source, o->ptr);
    return core::usable(o->ptr.base, o->ev.cell);
}

// What `==` compares: the library object's address, never dereferenced.
const void* identity(PyObject* self) {
    IpObj* o = obj(self);
    return o->ev.source ? static_cast<const void*>(o->ev.source) : o->ptr.base;
}

bool same(PyObject* a, PyObject* b) { return identity(a) == identity(b); }

PyObject* raise_logical(const char* what) {
    try {
        throw GenICam::LogicalErrorException(what, "Tarvo/CZtAutoPtr", 190);
    } catch (...) {
        return raise_library_error();
    }
}

}  // namespace

void register_kinds(std::span<const ObjKind* const> list) {
    for (const ObjKind* k : list) kinds().push_back(k);
}

// ---- life cycle -----------------------------------------------------------------------------------------------

int IpObj::cinit(PyObject* self) {
    IpObj* o = obj(self);
    o->kind = kind_of(Py_TYPE(self));
    o->nodemap = Py_NewRef(Py_None);
    o->info = o->kind ? make(*o->kind->info_class) : Py_NewRef(Py_None);
    return o->info ? 0 : -1;
}

void IpObj::finalize(PyObject* self) {
    IpObj* o = obj(self);
    if (!o->kind || !o->kind->release) return;
    common::release_at_dealloc(self, o->kind->cls->name, o->kind->release);
}

IpObj::~IpObj() {
    common::give_back_held(held, ev.cell);
    Py_CLEAR(info);
    Py_CLEAR(nodemap);
}

// ---- checks -----------------------------------------------------------------------------------------------------

void* live_base(PyObject* self) {
    IpObj* o = obj(self);
    if (!usable(o)) return raise_null(), nullptr;
    return o->ptr.base;
}

void* live_typed(PyObject* self) {
    IpObj* o = obj(self);
    if (!usable(o) || !o->ptr.typed) return raise_null(), nullptr;
    return o->ptr.typed;
}

void* base_arg(PyObject* o, const ClassSpec& family) {
    if (o == Py_None) {
        const std::string qualified = std::string("pelkora.pelkora.") + family.name;
        return raise_cannot_convert(o, qualified.c_str()), nullptr;
    }
    return live_base(o);
}

// ---- members ------------------------------------------------------------------------------------------------------

PyObject* info_prop(PyObject* self) {
    void* base = live_base(self);
    if (!base) return nullptr;
    IpObj* o = obj(self);
    const void* ip = nullptr;
    if (!guarded(
            [&] {
                ip = o->kind->info(base);
                return true;
            },
            false))
        return nullptr;
    PyTypeObject* cls = initialised_class(*o->kind->info_class);
    if (!cls) return nullptr;
    if (!Py_IS_TYPE(o->info, cls)) {  // cleared by the collector
        PyObject* v = make(*o->kind->info_class);
        if (!v) return nullptr;
        Py_SETREF(o->info, v);
    }
    common::point(o->info, const_cast<void*>(ip), o->ev.cell);
    return Py_NewRef(o->info);
}

PyObject* nodemap_prop(PyObject* self) {
    void* base = live_base(self);
    if (!base) return nullptr;
    IpObj* o = obj(self);
    if (!Py_IS_TYPE(o->nodemap, genapi::nodemap_type())) {
        GenApi::INodeMap* nm = nullptr;
        if (!guarded(
                [&] {
                    nm = o->kind->nodemap(base);
                    return true;
                },
                false))
            return nullptr;
        if (!nm) return common::raise_empty_holder();
        PyObject* v = genapi::new_nodemap(nm, o->ev.cell);
        if (!v) return nullptr;
        Py_SETREF(o->nodemap, v);
    }
    return Py_NewRef(o->nodemap);
}

PyObject* richcompare(PyObject* self, PyObject* other, int op) {
    // Compared within the family of `self`: the interpreter calls a type's comparison with an instance of
    // that type first, also when it reflects the comparison, and so does a subclass's inherited __eq__.
    // `other` may be anything.
    const ObjKind* k = obj(self)->kind;
    if (!k) Py_RETURN_NOTIMPLEMENTED;
    return core::compare(self, other, op, type_of(*k->family), same);
}

PyObject* wrapper_release(PyObject* self, const Args&) {
    IpObj* o = obj(self);
    // This thread's own holds of the object's node map would keep it inside: they end first, also when
    // another thread's release is giving the object back meanwhile.
    if (!common::start_release(o->ev.cell)) return nullptr;
    if (o->held && o->kind && o->kind->before_release) o->kind->before_release(self);
    // Taken by another thread's release, or by Python code the deregistration ran: its give-back ends first.
    if (!o->held) return common::await_release(o->ev.cell) ? none() : nullptr;
    Tarvo::IZtReleasable* r = std::exchange(o->held, nullptr);
    Cell cell = o->ev.cell;
    ReleaseClaim claim(cell);
    o->ptr = {};
    o->ev.source = nullptr;
    return common::give_back(r, cell) ? none() : nullptr;
}

PyObject* wrapper_enter(PyObject* self, const Args&) { return Py_NewRef(self); }

PyObject* wrapper_exit(PyObject* self, const Args&) {
    IpObj* o = obj(self);
    return common::exit_by_release(self, o->ev.cell, o->kind && o->kind->release ? o->kind->release : wrapper_release);
}

PyObject* info_dealloc(PyObject*, const Args&) { Py_RETURN_NONE; }

PyObject* create_owned(const ClassSpec& cls, Tarvo::IZtReleasable* (*create)(int32_t), int32_t type) {
    Ref wrapper = Ref::steal(make(cls));
    if (!wrapper) return nullptr;
    IpObj* o = obj(wrapper.get());
    if (!o->kind || !o->kind->cast) return raise_not_initialised(cls.name);
    Tarvo::IZtReleasable* r = nullptr;
    if (!guarded(
            [&] {
                r = create(type);
                return true;
            },
            false))
        return nullptr;
    if (!r) return common::raise_empty_holder();
    o->held = r;
    Bound b;
    if (!guarded([&] { return o->kind->cast(r, b); }, false)) {
        if (!PyErr_Occurred()) raise_logical("Unexpected type in dynamic cast");
        return nullptr;  // the dropped wrapper gives the object back
    }
    o->ptr = b;
    o->ev.source = b.source;
    // Converters, filters and the still-image filer own only memory: a child made by fork() may go on using
    // them. The video filer (the one with events) stands for a recording, the parent's: closed there.
    o->ev.cell = new_cell_for(r);
    return wrapper.release();
}

PyObject* dispatch(long long type, std::span<const ClassSpec* const> classes,
                   Tarvo::IZtReleasable* (*create)(int32_t)) {
    if (type < 0 || static_cast<size_t>(type) >= classes.size()) Py_RETURN_NONE;
    return create_owned(*classes[static_cast<size_t>(type)], create, static_cast<int32_t>(type));
}

}  // namespace pelkora::ip
