// classes.cpp — the type builder, the class registry and the pickling pairs.
#include "core/classes.h"
#include "core/parking.h"

#include "core/call_frame.h"
#include "core/ref.h"
#include "core/state.h"

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pelkora::core {

namespace {

// The slots that run in a call frame: the class's own function stands here, the type holds a trampoline.
enum FramedSlot : size_t {
    kSubscript,
    kAssSubscript,
    kSeqItem,
    kSeqAssItem,
    kMapLength,
    kSeqLength,
    kContains,
    kRichCompare,
    kIter,
    kIterNext,
    kInit,
    kRepr,
    kStr,
    kBool,
    // Sizes the per-class arrays of slot functions; each enumerator above is an index into them,
    // and kSlotFrames ties each one to an interpreter slot id.
    kFramedSlotCount
};

// One per built class, held by value in by_spec; by_name and by_type point at it, which works
// because unordered_map keeps each element in place when it rehashes.
struct ClassRecord {
    const ClassSpec* spec;
    PyTypeObject* type;
    // Inherited by copy at build time, so a base's operations come first.
    std::vector<const char*> ops;                 // base's operations, then the class's own
    CellOf cell = nullptr;                        // the class's own, or its base's
    // Null where the class does not define that slot itself; own_slot then looks further up the
    // bases.
    std::array<void*, kFramedSlotCount> slots{};  // the class's own framed slot functions
};

struct Registry {
    std::unordered_map<const ClassSpec*, ClassRecord> by_spec;
    std::unordered_map<std::string, ClassRecord*> by_name;
    std::unordered_map<PyTypeObject*, ClassRecord*> by_type;
    // Strings and tables the interpreter keeps pointers to for the life of the process.
    std::deque<std::string> names;
    // Deques, so adding a class never moves the strings or getset vectors already handed to
    // earlier types.
    std::deque<std::vector<PyGetSetDef>> getsets;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The record of module class `t`, or nullptr for any other type. Every call and property asks, so module
// classes, which live for the process, are remembered by address in a small table (read and written with
// the interpreter lock held); other types, which may die and leave their address to another, never are.
const ClassRecord* record_of(PyTypeObject* t) {
    struct Remembered {
        PyTypeObject* type;
        const ClassRecord* rec;
    };
    // Direct-mapped: each type address has exactly one entry, and a later type with the same index
    // overwrites it. Only types found in by_type are stored, so an entry never names a type that
    // can die.
    static Remembered table[128];
    // Drops the low 6 bits and keeps the next 7; an address of 0x1040 gives 0x41, entry 65.
    Remembered& r = table[(reinterpret_cast<uintptr_t>(t) >> 6) & 127];
    if (r.type == t) return r.rec;
    auto& m = registry().by_type;
    auto it = m.find(t);
    if (it == m.end()) return nullptr;
    r = {t, it->second};
    return it->second;
}

// The record of the nearest module class of `t` (itself, or the base a Python subclass derives from).
const ClassRecord* native_record(PyTypeObject* t) {
    // A Python subclass has no record, so the walk goes on to the module class it derives from.
    for (; t; t = t->tp_base)
        if (const ClassRecord* rec = record_of(t)) return rec;
    return nullptr;
}

// ---- properties ------------------------------------------------------------------------------------

PyObject* prop_get(PyObject* self, void* closure) {
    // The frame pins self's cell before the getter runs; finish_with then unpins it and does any
    // give-back a release during the getter deferred.
    CallFrame frame(self);
    PyObject* r;
    try {
        r = static_cast<const PropDef*>(closure)->get(self);
    } catch (...) {
        // Called before the exception becomes a Python error through raise_library_error, so any
        // C++ exception leaves the slot as a set Python error.
        core::rethrow_forced_unwinding();
        r = raise_library_error();
    }
    return finish_with(frame, r);
}

int prop_set(PyObject* self, PyObject* value, void* closure) {
    // A null value means `del obj.prop`; it is refused before any frame is made.
    if (!value) {
        raise_delete_property();
        return -1;
    }
    CallFrame frame(self);
    int r;
    try {
        r = static_cast<const PropDef*>(closure)->set(self, value);
    } catch (...) {
        core::rethrow_forced_unwinding();
        raise_library_error();
        r = -1;
    }
    return finish_with(frame, r, -1);
}

// ---- framed slots ----------------------------------------------------------------------------------

// The function a trampoline stands for: the nearest class from `t` up that has its own.
void* own_slot(PyTypeObject* t, FramedSlot which) {
    // A subclass that does not override the slot still holds the inherited trampoline, so this
    // walk finds the function of the nearest class that defines it.
    for (; t; t = t->tp_base) {
        const ClassRecord* rec = record_of(t);
        if (rec && rec->slots[which]) return rec->slots[which];
    }
    return nullptr;
}

template <class R>
constexpr R slot_failure() {
    // Slots returning a pointer fail with nullptr; those returning int or Py_ssize_t fail with -1.
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return -1;
}

// One instantiation per slot; A must match that slot's C signature exactly, since fn is cast to
// it.
template <FramedSlot Which, class R, class... A>
R framed(PyObject* self, A... a) {
    auto fn = reinterpret_cast<R (*)(PyObject*, A...)>(own_slot(Py_TYPE(self), Which));
    if (!fn) {
        PyErr_SetString(PyExc_SystemError, "framed slot without its function");
        return slot_failure<R>();
    }
    CallFrame frame(self);
    R r;
    try {
        r = fn(self, a...);
    } catch (...) {
        core::rethrow_forced_unwinding();
        raise_library_error();
        r = slot_failure<R>();
    }
    // A PyObject* result takes the overload that drops the reference when the frame's finish
    // fails.
    if constexpr (std::is_same_v<R, PyObject*>)
        return finish_with(frame, r);
    else
        return finish_with(frame, r, slot_failure<R>());
}

struct SlotFrame {
    int id;
    FramedSlot which;
    void* trampoline;
};
// Each trampoline is stored in the type in place of the class's function; the template arguments
// spell out the interpreter's signature for that slot, e.g. sq_item takes a Py_ssize_t index.
const SlotFrame kSlotFrames[] = {
    {Py_mp_subscript, kSubscript, reinterpret_cast<void*>(framed<kSubscript, PyObject*, PyObject*>)},
    {Py_mp_ass_subscript, kAssSubscript, reinterpret_cast<void*>(framed<kAssSubscript, int, PyObject*, PyObject*>)},
    {Py_sq_item, kSeqItem, reinterpret_cast<void*>(framed<kSeqItem, PyObject*, Py_ssize_t>)},
    {Py_sq_ass_item, kSeqAssItem, reinterpret_cast<void*>(framed<kSeqAssItem, int, Py_ssize_t, PyObject*>)},
    {Py_mp_length, kMapLength, reinterpret_cast<void*>(framed<kMapLength, Py_ssize_t>)},
    {Py_sq_length, kSeqLength, reinterpret_cast<void*>(framed<kSeqLength, Py_ssize_t>)},
    {Py_sq_contains, kContains, reinterpret_cast<void*>(framed<kContains, int, PyObject*>)},
    {Py_tp_richcompare, kRichCompare, reinterpret_cast<void*>(framed<kRichCompare, PyObject*, PyObject*, int>)},
    {Py_tp_iter, kIter, reinterpret_cast<void*>(framed<kIter, PyObject*>)},
    {Py_tp_iternext, kIterNext, reinterpret_cast<void*>(framed<kIterNext, PyObject*>)},
    {Py_tp_init, kInit, reinterpret_cast<void*>(framed<kInit, int, PyObject*, PyObject*>)},
    {Py_tp_repr, kRepr, reinterpret_cast<void*>(framed<kRepr, PyObject*>)},
    {Py_tp_str, kStr, reinterpret_cast<void*>(framed<kStr, PyObject*>)},
    {Py_nb_bool, kBool, reinterpret_cast<void*>(framed<kBool, int>)},
};

// Null for any slot id not listed, which build_class passes through unchanged.
const SlotFrame* slot_frame(int id) {
    for (const SlotFrame& f : kSlotFrames)
        if (f.id == id) return &f;
    return nullptr;
}

// ---- pickling ----------------------------------------------------------------------------------------

PyObject* refuse_pickle(PyObject*, const Args&) { return raise_not_picklable(); }

// A single required parameter with Conv::Object, so any state object is accepted.
constexpr Param kStateParam[] = {{"__pyx_state"}};
// Bound for classes without a PickleSpec, so both pickling and unpickling raise
// raise_not_picklable's error.
constexpr MethodDef kRefusingPair[] = {
    {"__reduce__", refuse_pickle},
    {"__setstate__", refuse_pickle, kStateParam},
};

// Takes the nearest registered type up the bases whose spec has pickle data, so a Python subclass
// pickles as its module base.
const ClassSpec* spec_of(PyObject* self) {
    for (PyTypeObject* t = Py_TYPE(self); t; t = t->tp_base) {
        auto it = registry().by_type.find(t);
        if (it != registry().by_type.end() && it->second->spec->pickle) return it->second->spec;
    }
    return nullptr;
}

// The instance's __dict__ (made on demand, as getattr makes it), or an empty Ref for the module's own
// classes, whose instances have none.
Ref instance_dict(PyObject* self) {
    // Null from _PyObject_GetDictPtr means the type has no __dict__ slot; that returns an empty
    // Ref with no error set, which callers tell apart from a failure by PyErr_Occurred.
    if (!_PyObject_GetDictPtr(self)) return {};
    return Ref::steal(PyObject_GetAttrString(self, "__dict__"));
}

PyObject* reduce(PyObject* self, const Args&) {
    const ClassSpec* spec = spec_of(self);
    const PickleSpec* p = spec->pickle;
    Ref state = Ref::steal(p->get_state(self));
    if (!state) return nullptr;
    Ref dict = instance_dict(self);
    if (!dict && PyErr_Occurred()) return nullptr;
    // With a __dict__ or an object field, the result carries the state as a third item, so pickle
    // restores through __setstate__; otherwise the state goes in the arguments of the unpickle
    // function.
    bool use_setstate = dict || p->has_object_field(self);
    if (dict) {
        // The dict goes after the fields: a 3-field state becomes a 4-tuple with the dict at index
        // 3, which restore reads back at field_count.
        Ref extended = Ref::steal(PyTuple_New(PyTuple_GET_SIZE(state.get()) + 1));
        if (!extended) return nullptr;
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(state.get()); ++k)
            PyTuple_SET_ITEM(extended.get(), k, Py_NewRef(PyTuple_GET_ITEM(state.get(), k)));
        PyTuple_SET_ITEM(extended.get(), PyTuple_GET_SIZE(state.get()), dict.new_ref());
        state = extended;
    }
    // The module-level unpickle function, looked up by the class name.
    std::string fname = std::string("__pyx_unpickle_") + spec->name;
    PyObject* fn = lookup_global(fname.c_str());
    if (!fn) return nullptr;
    // Gives (fn, (type, checksum, None), state); the other form is (fn, (type, checksum, state)).
    // The first checksum is passed as a C long.
    if (use_setstate) return Py_BuildValue("O(OlO)O", fn, Py_TYPE(self), p->checksums[0], Py_None, state.get());
    return Py_BuildValue("O(OlO)", fn, Py_TYPE(self), p->checksums[0], state.get());
}

int restore(const ClassSpec& spec, PyObject* self, PyObject* state) {
    if (!PyTuple_Check(state)) return raise_expected("tuple", state), -1;
    const PickleSpec* p = spec.pickle;
    if (p->set_state(self, state) < 0) return -1;
    Py_ssize_t n = static_cast<Py_ssize_t>(p->field_count);
    // A state no longer than field_count carries no dict: with 3 fields, only a 4th item is
    // merged.
    if (PyTuple_GET_SIZE(state) <= n) return 0;
    Ref dict = instance_dict(self);
    if (!dict && PyErr_Occurred()) return -1;
    // An extra item is ignored when the instance has no __dict__.
    if (dict) {
        Ref r = Ref::steal(PyObject_CallMethod(dict.get(), "update", "O", PyTuple_GET_ITEM(state, n)));
        if (!r) return -1;
    }
    return 0;
}

PyObject* setstate(PyObject* self, const Args& a) {
    const ClassSpec* spec = spec_of(self);
    if (restore(*spec, self, a.obj(0)) < 0) return nullptr;
    Py_RETURN_NONE;
}

constexpr MethodDef kPicklingPair[] = {
    {"__reduce__", reduce},
    {"__setstate__", setstate, kStateParam},
};

// Checks only the type's own dictionary; a class that already defines any of the three reduce
// hooks keeps its own.
int install_pickling(const ClassSpec& spec, PyTypeObject* type) {
    PyObject* d = type->tp_dict;
    if (PyDict_GetItemString(d, "__getstate__") || PyDict_GetItemString(d, "__reduce_ex__") ||
        PyDict_GetItemString(d, "__reduce__"))
        return 0;
    if (bind_methods(type, spec.pickle ? std::span(kPicklingPair) : std::span(kRefusingPair)) < 0) {
        // Whatever bind_methods raised is replaced by a RuntimeError naming the class.
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "Unable to initialize pickling for %.200s", spec.name);
        return -1;
    }
    return 0;
}

}  // namespace

// A base's spec must have been built first, since its record gives the new type its base tuple,
// operations and cell.
int build_class(const ClassSpec& spec, PyObject* ns) {
    Registry& reg = registry();
    ClassRecord* base_rec = nullptr;
    if (spec.base) {
        auto it = reg.by_spec.find(spec.base);
        if (it == reg.by_spec.end()) {
            PyErr_Format(PyExc_RuntimeError, "base class %s of %s is not initialised", spec.base->name, spec.name);
            return -1;
        }
        base_rec = &it->second;
    }

    // The getset table lives in the registry because the type keeps a pointer to it; each entry's
    // closure is its PropDef, which prop_get and prop_set cast back.
    std::vector<PyGetSetDef>& gs = reg.getsets.emplace_back();
    for (const PropDef& p : spec.props)
        gs.push_back({p.name, prop_get, p.set ? prop_set : nullptr, p.doc, const_cast<PropDef*>(&p)});
    gs.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

    // Garbage-collection support, with traverse and clear, is switched on only when the class
    // gives a traverse hook.
    bool gc = spec.hooks.traverse != nullptr;
    std::vector<PyType_Slot> slots = {
        {Py_tp_new, reinterpret_cast<void*>(spec.hooks.tp_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(spec.hooks.dealloc)},
        {Py_tp_getset, gs.data()},
    };
    if (gc) {
        slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(spec.hooks.traverse)});
        slots.push_back({Py_tp_clear, reinterpret_cast<void*>(spec.hooks.clear)});
    }
    if (spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    std::array<void*, kFramedSlotCount> own{};
    for (const PyType_Slot& s : spec.slots) {
        // Slots a program calls run in a call frame, as methods and properties do; a slot the interpreter
        // knows by its address (PyObject_HashNotImplemented) is not one of them.
        const SlotFrame* f = slot_frame(s.slot);
        if (!f) {
            slots.push_back(s);
            continue;
        }
        own[f->which] = s.pfunc;
        slots.push_back({s.slot, f->trampoline});
    }
    // The zero entry ends the slot list.
    slots.push_back({0, nullptr});

    const std::string& full = reg.names.emplace_back(std::string("pelkora.pelkora.") + spec.name);
    // BASETYPE lets Python code subclass the class; IMMUTABLETYPE stops attributes being set on
    // the type.
    PyType_Spec ts{full.c_str(), static_cast<int>(spec.hooks.size), 0,
                   static_cast<unsigned>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE |
                                         (gc ? Py_TPFLAGS_HAVE_GC : 0u)),
                   slots.data()};
    // An empty Ref passes null as the bases, which makes object the base.
    Ref bases;
    if (base_rec) {
        bases = Ref::steal(PyTuple_Pack(1, base_rec->type));
        if (!bases) return -1;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&ts, bases.get()));
    if (!type) return -1;

    // The record is made only once the type exists, so a failed build leaves no entry behind.
    ClassRecord& rec = reg.by_spec[&spec];
    reg.by_name[spec.name] = &rec;
    rec.spec = &spec;
    rec.type = type;  // the registry keeps this reference for the life of the process
    if (base_rec) rec.ops = base_rec->ops;
    rec.ops.insert(rec.ops.end(), spec.ops.begin(), spec.ops.end());
    // A class without its own cell hook uses its base's, so cell_of works for derived classes too.
    rec.cell = spec.hooks.cell ? spec.hooks.cell : base_rec ? base_rec->cell : nullptr;
    rec.slots = own;
    reg.by_type[type] = &rec;

    if (PyDict_SetItemString(ns, spec.name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
    return install_pickling(spec, type);
}

// Needs build_class to have run for the spec; otherwise it fails with the not-initialised error.
int bind_class_methods(const ClassSpec& spec) {
    if (spec.methods.empty()) return 0;
    PyTypeObject* t = initialised_class(spec);
    return t ? bind_methods(t, spec.methods) : -1;
}

PyTypeObject* type_of(const ClassSpec& spec) {
    auto& m = registry().by_spec;
    auto it = m.find(&spec);
    return it == m.end() ? nullptr : it->second.type;
}

PyTypeObject* initialised_class(const ClassSpec& spec) {
    PyTypeObject* t = type_of(spec);
    if (!t) raise_not_initialised(spec.name);
    return t;
}

// Calls the type with no arguments, so tp_new and any __init__ run as for a Python call.
PyObject* make(const ClassSpec& spec) {
    PyTypeObject* t = initialised_class(spec);
    return t ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(t)) : nullptr;
}

PyTypeObject* class_by_name(const char* name) {
    auto& m = registry().by_name;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second->type;
}

// Null for a class with no cell, so CallFrame pins nothing for it.
const Cell* cell_of(PyObject* self) {
    const ClassRecord* rec = native_record(Py_TYPE(self));
    return rec && rec->cell ? &rec->cell(self) : nullptr;
}

// Exact types only: a Python subclass of a module class is not counted.
bool is_native_class(PyTypeObject* t) { return registry().by_type.count(t) != 0; }

// Also exact types only; any other type gets an empty table.
std::span<const char* const> operation_table(PyTypeObject* t) {
    auto& m = registry().by_type;
    auto it = m.find(t);
    if (it == m.end()) return {};
    return it->second->ops;
}

PyObject* unpickle(const ClassSpec& spec, PyObject* type, PyObject* checksum, PyObject* state) {
    const PickleSpec* p = spec.pickle;
    long sum = PyLong_AsLong(checksum);
    if (sum == -1 && PyErr_Occurred()) return nullptr;
    // Any of the three accepted checksums passes; anything else raises the incompatible-checksum
    // error with the spec's mismatch text.
    if (sum != p->checksums[0] && sum != p->checksums[1] && sum != p->checksums[2])
        return raise_incompatible_checksums(p->mismatch, sum);
    PyTypeObject* cls = type_of(spec);
    // cls.__new__(type) lets `type` be a subclass, so the object comes back as the class that was
    // pickled.
    Ref obj = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(cls), "__new__", "O", type));
    if (!obj) return nullptr;
    // A None state is the __setstate__ form from reduce: pickle restores the state afterwards.
    if (state != Py_None && restore(spec, obj.get(), state) < 0) return nullptr;
    return obj.release();
}

}  // namespace pelkora::core
