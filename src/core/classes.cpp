// classes.cpp — the type builder, the class registry and the pickling pairs.
#include "core/classes.h"
#include "core/unwind.h"

#include "core/ref.h"
#include "core/state.h"

#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pelkora::core {

namespace {

struct ClassRecord {
    const ClassSpec* spec;
    PyTypeObject* type;
    std::vector<const char*> ops;  // base's operations, then the class's own
};

struct Registry {
    std::unordered_map<std::string, ClassRecord> by_name;
    std::unordered_map<PyTypeObject*, ClassRecord*> by_type;
    // Strings and tables the interpreter keeps pointers to for the life of the process.
    std::deque<std::string> names;
    std::deque<std::vector<PyGetSetDef>> getsets;
};

Registry& registry() {
    static Registry r;
    return r;
}

// ---- properties ------------------------------------------------------------------------------------

PyObject* prop_get(PyObject* self, void* closure) {
    try {
        return static_cast<const PropDef*>(closure)->get(self);
    } PELKORA_LET_THREAD_END catch (...) {
        return raise_library_error();
    }
}

int prop_set(PyObject* self, PyObject* value, void* closure) {
    if (!value) {
        raise_delete_property();
        return -1;
    }
    try {
        return static_cast<const PropDef*>(closure)->set(self, value);
    } PELKORA_LET_THREAD_END catch (...) {
        raise_library_error();
        return -1;
    }
}

// ---- pickling ----------------------------------------------------------------------------------------

PyObject* refuse_pickle(PyObject*, const Args&) { return raise_not_picklable(); }

constexpr Param kStateParam[] = {{"__pyx_state"}};
constexpr MethodDef kRefusingPair[] = {
    {"__reduce__", refuse_pickle},
    {"__setstate__", refuse_pickle, kStateParam},
};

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
    bool use_setstate = dict || p->has_object_field(self);
    if (dict) {
        Ref extended = Ref::steal(PyTuple_New(PyTuple_GET_SIZE(state.get()) + 1));
        if (!extended) return nullptr;
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(state.get()); ++k)
            PyTuple_SET_ITEM(extended.get(), k, Py_NewRef(PyTuple_GET_ITEM(state.get(), k)));
        PyTuple_SET_ITEM(extended.get(), PyTuple_GET_SIZE(state.get()), dict.new_ref());
        state = extended;
    }
    std::string fname = std::string("__pyx_unpickle_") + spec->name;
    PyObject* fn = lookup_global(fname.c_str());
    if (!fn) return nullptr;
    if (use_setstate)
        return Py_BuildValue("O(OlO)O", fn, Py_TYPE(self), p->checksums[0], Py_None, state.get());
    return Py_BuildValue("O(OlO)", fn, Py_TYPE(self), p->checksums[0], state.get());
}

int restore(const ClassSpec& spec, PyObject* self, PyObject* state) {
    if (!PyTuple_Check(state)) return raise_expected("tuple", state), -1;
    const PickleSpec* p = spec.pickle;
    if (p->set_state(self, state) < 0) return -1;
    Py_ssize_t n = static_cast<Py_ssize_t>(p->field_count);
    if (PyTuple_GET_SIZE(state) <= n) return 0;
    Ref dict = instance_dict(self);
    if (!dict && PyErr_Occurred()) return -1;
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

int install_pickling(const ClassSpec& spec, PyTypeObject* type) {
    PyObject* d = type->tp_dict;
    if (PyDict_GetItemString(d, "__getstate__") || PyDict_GetItemString(d, "__reduce_ex__") ||
        PyDict_GetItemString(d, "__reduce__"))
        return 0;
    if (bind_methods(type, spec.pickle ? std::span(kPicklingPair) : std::span(kRefusingPair)) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "Unable to initialize pickling for %.200s", spec.name);
        return -1;
    }
    return 0;
}

}  // namespace

int build_class(const ClassSpec& spec, PyObject* ns) {
    Registry& reg = registry();
    ClassRecord* base_rec = nullptr;
    if (spec.base) {
        auto it = reg.by_name.find(spec.base);
        if (it == reg.by_name.end()) {
            PyErr_Format(PyExc_RuntimeError, "base class %s of %s is not initialised", spec.base, spec.name);
            return -1;
        }
        base_rec = &it->second;
    }

    std::vector<PyGetSetDef>& gs = reg.getsets.emplace_back();
    for (const PropDef& p : spec.props)
        gs.push_back({p.name, prop_get, p.set ? prop_set : nullptr, p.doc, const_cast<PropDef*>(&p)});
    gs.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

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
    for (const PyType_Slot& s : spec.slots) slots.push_back(s);
    slots.push_back({0, nullptr});

    const std::string& full = reg.names.emplace_back(std::string("pelkora.pelkora.") + spec.name);
    PyType_Spec ts{full.c_str(), static_cast<int>(spec.hooks.size), 0,
                   static_cast<unsigned>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE |
                                         (gc ? Py_TPFLAGS_HAVE_GC : 0u)),
                   slots.data()};
    Ref bases;
    if (base_rec) {
        bases = Ref::steal(PyTuple_Pack(1, base_rec->type));
        if (!bases) return -1;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&ts, bases.get()));
    if (!type) return -1;

    ClassRecord& rec = reg.by_name[spec.name];
    rec.spec = &spec;
    rec.type = type;  // the registry keeps this reference for the life of the process
    if (base_rec) rec.ops = base_rec->ops;
    rec.ops.insert(rec.ops.end(), spec.ops.begin(), spec.ops.end());
    reg.by_type[type] = &rec;

    if (PyDict_SetItemString(ns, spec.name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
    return install_pickling(spec, type);
}

PyTypeObject* initialised_class(const char* name) {
    PyTypeObject* t = class_by_name(name);
    if (!t) raise_not_initialised(name);
    return t;
}

PyTypeObject* class_by_name(const char* name) {
    auto& m = registry().by_name;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second.type;
}

bool is_native_class(PyTypeObject* t) { return registry().by_type.count(t) != 0; }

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
    if (sum != p->checksums[0] && sum != p->checksums[1] && sum != p->checksums[2])
        return raise_incompatible_checksums(p->mismatch, sum);
    PyTypeObject* cls = class_by_name(spec.name);
    Ref obj = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(cls), "__new__", "O", type));
    if (!obj) return nullptr;
    if (state != Py_None && restore(spec, obj.get(), state) < 0) return nullptr;
    return obj.release();
}

}  // namespace pelkora::core
