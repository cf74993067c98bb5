// classes.h — class specs and the type builder from which all of the module's classes are made.
//
// Each class is a C++ struct (its instance layout) plus a constexpr ClassSpec, the class's one record:
// name, base, properties, extra slots, its own internal operations, its pickling behaviour and its
// methods. The builder turns the specs, in start-up order, into immutable, subclassable heap types bound
// in the module namespace; other code reaches a class through its spec, so a wrong reference does not
// compile.
#pragma once
#include "core/errors.h"
#include "core/parking.h"
#include "core/function.h"
#include "core/liveness.h"
#include "core/python.h"

#include <new>
#include <span>
#include <type_traits>

namespace pelkora::core {

// The head of every instance. Its constructor deliberately leaves the Python header alone: instances
// are constructed in place over memory that the interpreter has already set up.
struct ObjectBase {
    PyObject_HEAD
    ObjectBase() {}
};

using Getter = PyObject* (*)(PyObject* self);
using Setter = int (*)(PyObject* self, PyObject* value);  // value is never null: deletion is refused before

struct PropDef {
    const char* name;
    Getter get;
    Setter set = nullptr;
    const char* doc = nullptr;
};

// The liveness cell of an instance (see call_frame.h): the cell every entry point pins for the whole call.
using CellOf = const Cell& (*)(PyObject* self);

// How a class's instances are made, torn down and visited by the cycle collector, and where their
// liveness cell is (nullptr: the class has none; a subclass without one of its own takes its base's).
struct TypeHooks {
    size_t size;
    newfunc tp_new;
    destructor dealloc;
    traverseproc traverse = nullptr;
    inquiry clear = nullptr;
    CellOf cell = nullptr;
};

// A pickled state: its fields in name order and the checksums an unpickle accepts (the first is written).
struct PickleSpec {
    const char* const* fields;
    size_t field_count;
    long checksums[3];
    const char* mismatch;                               // the PickleError text, with %x for the checksum
    PyObject* (*get_state)(PyObject* self);             // tuple of the field values
    int (*set_state)(PyObject* self, PyObject* state);  // assigns them back from a tuple
    bool (*has_object_field)(PyObject* self);           // an object field that is not None
};

struct ClassSpec {
    const char* name;                 // the class name; its module is pelkora.pelkora
    const ClassSpec* base = nullptr;  // the base class's spec, nullptr for object
    TypeHooks hooks;
    const char* doc = nullptr;
    std::span<const PropDef> props = {};
    std::span<const PyType_Slot> slots = {};  // special methods: comparison, hashing, subscription, ...
    std::span<const char* const> ops = {};    // internal operations this class adds to its base's
    const PickleSpec* pickle = nullptr;       // nullptr: pickling is refused
    std::span<const MethodDef> methods = {};  // bound in this order once the stage's classes exist
};

// ---- instance life cycle, generated per layout ---------------------------------------------------
// A layout may define:
//   static int cinit(PyObject* self);        construction logic after allocation (0, or -1 with an error)
//   static void finalize(PyObject* self);    release work before teardown; must leave no error set
//   template <class F> static void visit(T* self, F&& f);   every PyObject* field that the collector sees
//   static const Cell& live_cell(PyObject* self);  the cell that says whether the object may still be used

template <class T>
concept HasCinit = requires(PyObject* o) {
    { T::cinit(o) } -> std::same_as<int>;
};
template <class T>
concept HasFinalize = requires(PyObject* o) {
    T::finalize(o);
};
template <class T>
concept HasVisit = requires(T* t) {
    T::visit(t, [](PyObject*&) {});
};

template <class T>
concept HasLiveCell = requires(PyObject* o) {
    { T::live_cell(o) } -> std::same_as<const Cell&>;
};

template <class T>
constexpr CellOf cell_hook() {
    if constexpr (HasLiveCell<T>)
        return &T::live_cell;
    else
        return nullptr;
}

template <class T>
PyObject* generic_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
    try {
        new (o) T;  // default-initialisation: the Python header set up by tp_alloc stays as it is
    } catch (...) {
        core::rethrow_forced_unwinding();
        Py_TYPE(o)->tp_free(o);
        return raise_library_error();
    }
    if constexpr (HasCinit<T>) {
        if (T::cinit(o) < 0) {
            Py_DECREF(o);
            return nullptr;
        }
    }
    return o;
}

template <class T>
void generic_dealloc(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    if (PyType_IS_GC(type)) PyObject_GC_UnTrack(o);
    if constexpr (HasFinalize<T>) {
        PyObject *et, *ev, *tb;
        PyErr_Fetch(&et, &ev, &tb);
        // A finalizer may run Python code (an override of release); resurrect the object meanwhile.
        Py_SET_REFCNT(o, 1);
        T::finalize(o);
        Py_SET_REFCNT(o, Py_REFCNT(o) - 1);
        PyErr_Restore(et, ev, tb);
        if (Py_REFCNT(o) != 0) return;  // resurrected for good by the finalizer
    }
    reinterpret_cast<T*>(o)->~T();
    type->tp_free(o);
    Py_DECREF(type);
}

template <class T>
int generic_traverse(PyObject* o, visitproc visit, void* arg) {
    int r = 0;
    T::visit(reinterpret_cast<T*>(o), [&](PyObject*& field) {
        if (!r && field) r = visit(field, arg);
    });
    // Instances of a heap type refer to their type; the collector must see that link.
    return r ? r : visit(reinterpret_cast<PyObject*>(Py_TYPE(o)), arg);
}

template <class T>
int generic_clear(PyObject* o) {
    // Cleared fields become None, not null: methods may still run on a half-collected object.
    T::visit(reinterpret_cast<T*>(o), [](PyObject*& field) { Py_XSETREF(field, Py_NewRef(Py_None)); });
    return 0;
}

template <class T>
constexpr TypeHooks hooks() {
    TypeHooks h{sizeof(T), &generic_new<T>, &generic_dealloc<T>};
    h.cell = cell_hook<T>();
    if constexpr (HasVisit<T>) {
        h.traverse = &generic_traverse<T>;
        h.clear = &generic_clear<T>;
    }
    return h;
}

// ---- the class registry ----------------------------------------------------------------------------
// Builds one class from its spec and binds it in the namespace. 0, or -1 with an error set.
int build_class(const ClassSpec& spec, PyObject* ns);
// Binds the methods a spec carries into its built class. Runs in the statement phase, not in
// build_class: a method's enumeration defaults are looked up at binding, and the enumerations are
// made by statements. 0, or -1 with an error set.
int bind_class_methods(const ClassSpec& spec);
// The class made from a spec (nullptr when it is not built yet).
PyTypeObject* type_of(const ClassSpec& spec);
// The same, raising RuntimeError "<name> is not initialised" when there is none yet.
PyTypeObject* initialised_class(const ClassSpec& spec);
// A new instance of a spec's class, made by calling the class without arguments.
PyObject* make(const ClassSpec& spec);
// A class made by the module, by name (nullptr when none): for the names a parameter table gives.
PyTypeObject* class_by_name(const char* name);
// True for the module's own classes, false for Python subclasses of them.
bool is_native_class(PyTypeObject* t);
// The liveness cell of an instance of a module class or of a subclass; nullptr when its class has none.
const Cell* cell_of(PyObject* self);
// The full internal operation table of a class: its base's, then its own.
std::span<const char* const> operation_table(PyTypeObject* t);

// The generic unpickle function of a picklable class, for the module's top-level bindings.
PyObject* unpickle(const ClassSpec& spec, PyObject* type, PyObject* checksum, PyObject* state);

// A typed view of `self` for a method of layout T.
template <class T>
T* as(PyObject* self) {
    return reinterpret_cast<T*>(self);
}

}  // namespace pelkora::core
