// node_typed_access.cpp — PyNode.get() and PyNode.value: a node used through its principal interface type,
// which is asked of GenApi at every access (nothing is cached, the type may change with the node map).
//
// The type comes back from GenApi as a number; the dispatch compares the EGCInterfaceType member made from
// it (through the module's name, as it is bound now) with the member each row serves. While that name is
// still bound to the enumeration made at import, the comparisons always come out the same, so a table made
// at import answers them: member, typed class and row per raw type. A rebound name takes the long way.
#include "GenICam/GenApi/bindings.h"
#include "core/library_call.h"
#include "GenICam/GenApi/node.h"
#include "GenICam/GenApi/typed_value.h"

#include "core/state.h"

#include <array>
#include <cstdint>
#include <string>

namespace pelkora {

using namespace core;
using namespace genapi;

namespace {

NodeObj* node_of(PyObject* self) { return as<NodeObj>(self); }

// ---- readers: the value as GenApi gives it, with verify and ignore_cache false ---------------------------

// A value read without the interpreter lock, converted once the lock is back.
struct Fetched {
    int64_t i = 0;
    double f = 0;
    bool b = false;
    GenICam::gcstring s;
};
template <class T, class V>
decltype(auto) slot_of(V& v) {  // V: Fetched or const Fetched
    if constexpr (std::is_same_v<T, int64_t>)
        return (v.i);
    else if constexpr (std::is_same_v<T, double>)
        return (v.f);
    else if constexpr (std::is_same_v<T, bool>)
        return (v.b);
    else
        return (v.s);
}

// Reads the node through I into `v`; throws as GenApi does when the node lacks I.
template <class I, auto Read>
void fetch(GenApi::INode* node, Fetched& v) {
    GenApi::CPointer<I> p(node);
    slot_of<std::decay_t<decltype(Read(p))>>(v) = Read(p);
}
template <class I, auto Read>
PyObject* convert(const Fetched& v) {
    return to_py(slot_of<std::decay_t<decltype(Read(std::declval<GenApi::CPointer<I>&>()))>>(v));
}

PyObject* read_register(NodeObj* o) {
    GenApi::IRegister* reg = nullptr;
    int64_t length = 0;
    if (!unlocked(o->cell, o->node, &o->lock, [&] {
            GenApi::CPointer<GenApi::IRegister> p(o->node);
            length = p->GetLength();
            reg = p;
        }))
        return nullptr;
    // A length no buffer can have is an allocation failure, whatever the bytes object's own limit.
    if (length < 0 || length > PY_SSIZE_T_MAX / 2) return PyErr_NoMemory();
    // GenApi reads straight into the new bytes object, which nothing else can see yet.
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length)));
    if (!bytes) return nullptr;
    auto* buffer = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes.get()));
    if (!unlocked(o->cell, o->node, &o->lock, [&] { reg->Get(buffer, length, false, false); })) return nullptr;
    return bytes.release();
}

using GenApi::CPointer;

struct Reader {
    const char* type;                                          // the EGCInterfaceType member the reader serves
    void (*fetch)(GenApi::INode* node, Fetched& v) = nullptr;  // a plain read, made without the interpreter lock
    PyObject* (*convert)(const Fetched& v) = nullptr;
    PyObject* (*read)(NodeObj* o) = nullptr;  // a read that needs the interpreter lock between its steps
};
template <class I, auto Read>
constexpr Reader plain(const char* type) {
    return {type, fetch<I, Read>, convert<I, Read>};
}
constexpr Reader kReaders[] = {
    plain<GenApi::IInteger, [](CPointer<GenApi::IInteger>& p) { return p->GetValue(false, false); }>("IInteger"),
    plain<GenApi::IBoolean, [](CPointer<GenApi::IBoolean>& p) { return p->GetValue(false, false); }>("IBoolean"),
    plain<GenApi::IFloat, [](CPointer<GenApi::IFloat>& p) { return p->GetValue(false, false); }>("IFloat"),
    plain<GenApi::IString, [](CPointer<GenApi::IString>& p) { return p->GetValue(false, false); }>("IString"),
    {"IRegister", nullptr, nullptr, read_register},
    plain<GenApi::IEnumeration, [](CPointer<GenApi::IEnumeration>& p) { return p->GetIntValue(false, false); }>(
        "IEnumeration"),
    plain<GenApi::IEnumEntry, [](CPointer<GenApi::IEnumEntry>& p) { return p->GetValue(); }>("IEnumEntry"),
};

PyObject* run_reader(const Reader& r, NodeObj* o) {
    if (r.read) return r.read(o);
    Fetched v;
    if (!unlocked(o->cell, o->node, &o->lock, [&] { r.fetch(o->node, v); })) return nullptr;
    return r.convert(v);
}

// ---- writers: the value converted first, then written with verify true -----------------------------------

template <class I, class T>
int set(NodeObj* o, T value) {
    return unlocked(o->cell, o->node, &o->lock,
                    [&] {
                        CPointer<I> p(o->node);
                        p->SetValue(value, true);
                    })
               ? 0
               : -1;
}

int write_integer(NodeObj* o, PyObject* v) {
    long long x;
    return to_int64(v, x) ? set<GenApi::IInteger>(o, static_cast<int64_t>(x)) : -1;
}

int write_boolean(NodeObj* o, PyObject* v) {
    bool b;
    return to_flag(v, b) ? set<GenApi::IBoolean>(o, b) : -1;
}

int write_float(NodeObj* o, PyObject* v) {
    double x;
    return to_double(v, x) ? set<GenApi::IFloat>(o, x) : -1;
}

int write_string(NodeObj* o, PyObject* v) {
    std::string s;
    return to_utf8(v, s) ? set<GenApi::IString>(o, GenICam::gcstring(s.c_str())) : -1;
}

int write_enumeration(NodeObj* o, PyObject* v) {
    long long x = 0;
    if (!to_int64(v, x)) return -1;
    return unlocked(o->cell, o->node, &o->lock,
                    [&] {
                        CPointer<GenApi::IEnumeration> p(o->node);
                        p->SetIntValue(x, true);
                    })
               ? 0
               : -1;
}

// A command runs for any value but one equal to 0 (0, 0.0, False). 1 when zero, 0 when not, -1 on error.
int equals_zero(PyObject* v) {
    if (PyLong_CheckExact(v)) return _PyLong_Sign(v) == 0;
    if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v) == 0.0;
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref eq = Ref::steal(zero ? PyObject_RichCompare(v, zero.get(), Py_EQ) : nullptr);
    return eq ? PyObject_IsTrue(eq.get()) : -1;
}

int write_command(NodeObj* o, PyObject* v) {
    int zero = equals_zero(v);
    if (zero != 0) return zero < 0 ? -1 : 0;
    return unlocked(o->cell, o->node, &o->lock,
                    [&] {
                        CPointer<GenApi::ICommand> p(o->node);
                        p->Execute(true);
                    })
               ? 0
               : -1;
}

int write_register(NodeObj* o, PyObject* v) {
    Py_ssize_t length = PyObject_Size(v);
    if (length < 0) return -1;
    // The bytes are copied: the write runs without the interpreter lock, while other threads may change them.
    std::string data;
    if (PyByteArray_Check(v)) {
        data.assign(PyByteArray_AS_STRING(v), static_cast<size_t>(PyByteArray_GET_SIZE(v)));
    } else {
        char* s;
        Py_ssize_t n;
        if (PyBytes_AsStringAndSize(v, &s, &n) < 0) return -1;
        data.assign(s, static_cast<size_t>(n));
    }
    // A subclass may report a length beyond its bytes; GenApi must never read past them.
    if (static_cast<size_t>(length) > data.size()) return raise_length_beyond_data(length, data.size()), -1;
    const auto* buffer = reinterpret_cast<const uint8_t*>(data.data());
    return unlocked(o->cell, o->node, &o->lock,
                    [&] {
                        CPointer<GenApi::IRegister> p(o->node);
                        p->Set(buffer, length, true);
                    })
               ? 0
               : -1;
}

struct Writer {
    const char* type;
    int (*write)(NodeObj* o, PyObject* v);
    bool text = false;  // the value must be exactly a str, or None, before the writer runs
};
constexpr Writer kWriters[] = {
    {"IInteger", write_integer},         {"IBoolean", write_boolean},
    {"ICommand", write_command},         {"IFloat", write_float},
    {"IString", write_string, true},     {"IRegister", write_register},
    {"IEnumeration", write_enumeration},
};

// ---- get(): the typed wrapper, made by calling its class with the node -------------------------------------

struct Maker {
    const char* type;
    const core::ClassSpec* cls;
    Bind bind;  // what the class's __init__ does
};
constexpr Maker kMakers[] = {
    {"IInteger", &kPyIIntegerSpec, bind_as<GenApi::IInteger>},
    {"IBoolean", &kPyIBooleanSpec, bind_as<GenApi::IBoolean>},
    {"ICommand", &kPyICommandSpec, bind_as<GenApi::ICommand>},
    {"IFloat", &kPyIFloatSpec, bind_as<GenApi::IFloat>},
    {"IString", &kPyIStringSpec, bind_as<GenApi::IString>},
    {"IRegister", &kPyIRegisterSpec, bind_as<GenApi::IRegister>},
    {"ICategory", &kPyICategorySpec, bind_as<GenApi::ICategory>},
    {"IEnumeration", &kPyIEnumerationSpec, bind_as<GenApi::IEnumeration>},
    {"IEnumEntry", &kPyIEnumEntrySpec, bind_as<GenApi::IEnumEntry>},
    {"IPort", &kPyIPortSpec, bind_as<GenApi::IPort>},
};

// The typed view of a node, made as calling its class with the node makes it, without parsing an argument
// tuple: the module's classes are immutable, so their construction is always this.
PyObject* make_view(const Maker& m, PyTypeObject* cls, NodeObj* node) {
    core::Ref view = core::Ref::steal(cls->tp_new(cls, core::startup().empty_tuple, nullptr));
    return view && bind_pinned(view.get(), node, m.bind) ? view.release() : nullptr;
}

// ---- dispatch --------------------------------------------------------------------------------------------

// The first row whose member (looked up by name in `cls` again) equals `type`: its index, -1 for none,
// -2 with an error set.
template <class Row>
int match(PyObject* cls, PyObject* type, std::span<const Row> rows) {
    for (size_t k = 0; k < rows.size(); ++k) {
        Ref member = Ref::steal(PyObject_GetAttrString(cls, rows[k].type));
        if (!member) return -2;
        int eq = PyObject_RichCompareBool(type, member.get(), Py_EQ);
        if (eq < 0) return -2;
        if (eq) return static_cast<int>(k);
    }
    return -1;
}

// What the dispatch decides for one raw interface type while the enumeration is the one made at import.
struct Known {
    PyObject* member = nullptr;  // the member the enumeration gives for the raw type (strong)
    int maker = -1, reader = -1, writer = -1;
    PyTypeObject* cls = nullptr;  // the maker's class
};
struct KnownTypes {
    PyObject* name = nullptr;  // "EGCInterfaceType", interned
    PyObject* enumeration = nullptr;
    std::array<Known, 32> rows;  // by raw value; GenApi's interface types are a handful of small numbers
};
KnownTypes g_known;

// The raw type's row in the table, when the module's name still means the enumeration made at import.
const Known* known(PyObject* cls, int32_t t) {
    if (cls != g_known.enumeration || t < 0 || static_cast<size_t>(t) >= g_known.rows.size()) return nullptr;
    const Known& k = g_known.rows[static_cast<size_t>(t)];
    return k.member ? &k : nullptr;
}

// The dispatch's state for one access: the enumeration as bound now, the raw type, and either its table
// row or the member the enumeration makes of it.
struct Dispatch {
    Ref cls;
    int32_t raw = 0;
    const Known* row = nullptr;
    Ref type;  // the member, made when there is no row

    // Looks the enumeration up, as the module's code does at each access. false with an error set.
    bool begin() {
        cls = Ref::borrow(g_known.name ? lookup_global(g_known.name) : lookup_global("EGCInterfaceType"));
        return static_cast<bool>(cls);
    }
    // After `raw` is known: the row, or the member made by calling the enumeration with it.
    bool resolve() {
        row = known(cls.get(), raw);
        if (row) return true;
        type = Ref::steal(PyObject_CallFunction(cls.get(), "i", static_cast<int>(raw)));
        return static_cast<bool>(type);
    }
    PyObject* member() const { return row ? row->member : type.get(); }
    // The index of the row that serves the type: -1 for none, -2 with an error set.
    template <class Row>
    int index(std::span<const Row> rows, int Known::*known_index) const {
        return row ? row->*known_index : match<Row>(cls.get(), type.get(), rows);
    }
};

// Liveness, the enumeration, then the raw type: from GenApi without the interpreter lock, the first time.
bool start(PyObject* self, Dispatch& d) {
    NodeObj* o = node_of(self);
    if (!live(o->node, o->cell) || !d.begin()) return false;
    d.raw = o->type;
    if (d.raw < 0 && !unlocked(o->cell, o->node, &o->lock,
                               [&] { d.raw = static_cast<int32_t>(o->node->GetPrincipalInterfaceType()); }))
        return false;
    if (!d.resolve()) return false;
    o->type = d.raw;  // kept with the interpreter lock held, once the enumeration knows it
    return true;
}

PyObject* get(PyObject* self, const Args&) {
    Dispatch d;
    if (!start(self, d)) return nullptr;
    int k = d.index<Maker>(kMakers, &Known::maker);
    if (k == -2) return nullptr;
    if (k < 0) return none();
    const Maker& m = kMakers[k];
    PyTypeObject* cls = d.row ? d.row->cls : initialised_class(*m.cls);
    if (!cls) return nullptr;
    return make_view(m, cls, node_of(self));
}

constexpr MethodDef kTypedMethods[] = {
    {"get",
     get,
     {},
     "\n        Get the node as the typed class of its interface type.\n\n        The class of the result depends "
     "on the principal interface type of the node: PyIInteger,\n        PyIBoolean, PyICommand, PyIFloat, "
     "PyIString, PyIRegister, PyICategory, PyIEnumeration,\n        PyIEnumEntry or PyIPort; None for a node "
     "whose type is IValue or IBase.\n\n        :return: The typed node.\n        "},
};

}  // namespace

const char genapi::kNodeValueDoc[] =
    "\n        Property: The value of the node. Its data type depends on the interface type of the node;\n"
    "        an enumeration node is read and written by its numeric value.\n\n"
    "        :getter: Returns the value, read with verify and ignore_cache false.\n"
    "        :setter: Sets the value, written with verify true.\n        ";

PyObject* genapi::node_value_get(PyObject* self) {
    NodeObj* o = node_of(self);
    Dispatch d;
    if (!live(o->node, o->cell) || !d.begin()) return nullptr;
    // With the table, the type and a plain read share one call without the interpreter lock.
    const bool table = d.cls.get() == g_known.enumeration;
    const Reader* fetched = nullptr;
    Fetched v;
    const int32_t known_type = o->type;
    if (!unlocked(o->cell, o->node, &o->lock, [&] {
            d.raw = known_type >= 0 ? known_type : static_cast<int32_t>(o->node->GetPrincipalInterfaceType());
            const Known* row = table ? known(d.cls.get(), d.raw) : nullptr;
            if (row && row->reader >= 0 && kReaders[row->reader].fetch) {
                fetched = &kReaders[row->reader];
                fetched->fetch(o->node, v);
            }
        }))
        return nullptr;
    if (fetched) {
        o->type = d.raw;
        return fetched->convert(v);
    }
    if (!d.resolve()) return nullptr;
    o->type = d.raw;
    int k = d.index<Reader>(kReaders, &Known::reader);
    if (k == -2) return nullptr;
    if (k < 0) return raise_no_readable_value(d.member());
    return run_reader(kReaders[k], o);
}

int genapi::node_value_set(PyObject* self, PyObject* value) {
    Dispatch d;
    if (!start(self, d)) return -1;
    int k = d.index<Writer>(kWriters, &Known::writer);
    if (k == -2) return -1;
    if (k < 0) return raise_no_writable_value(d.member()), -1;
    const Writer& w = kWriters[k];
    if (w.text && value != Py_None && !PyUnicode_CheckExact(value)) return raise_expected("unicode", value), -1;
    return w.write(node_of(self), value);
}

// Made once the enumerations and the typed classes exist: the table of the enumeration as bound now.
int genapi::remember_interface_types(PyObject* ns) {
    // A start-up that failed and runs again makes a new enumeration: the old table goes.
    for (Known& k : g_known.rows) Py_CLEAR(k.member);
    g_known.rows = {};
    Py_CLEAR(g_known.enumeration);
    Py_XSETREF(g_known.name, PyUnicode_InternFromString("EGCInterfaceType"));
    PyObject* cls = g_known.name ? PyDict_GetItemWithError(ns, g_known.name) : nullptr;
    if (!cls) return PyErr_Occurred() ? -1 : (raise_not_defined("EGCInterfaceType"), -1);
    Ref members = Ref::steal(PySequence_List(cls));
    if (!members) return -1;
    for (Py_ssize_t n = 0; n < PyList_GET_SIZE(members.get()); ++n) {
        PyObject* member = PyList_GET_ITEM(members.get(), n);
        Ref value = Ref::steal(PyObject_GetAttrString(member, "value"));
        if (!value) return -1;
        long raw = PyLong_AsLong(value.get());
        if (raw == -1 && PyErr_Occurred()) return -1;
        if (raw < 0 || static_cast<size_t>(raw) >= g_known.rows.size()) continue;  // the long way serves it
        Known k;
        k.maker = match<Maker>(cls, member, kMakers);
        k.reader = match<Reader>(cls, member, kReaders);
        k.writer = match<Writer>(cls, member, kWriters);
        if (k.maker == -2 || k.reader == -2 || k.writer == -2) return -1;
        if (k.maker >= 0 && !(k.cls = initialised_class(*kMakers[k.maker].cls))) return -1;
        k.member = Py_NewRef(member);
        g_known.rows[static_cast<size_t>(raw)] = k;
    }
    g_known.enumeration = Py_NewRef(cls);
    return 0;
}

std::span<const MethodDef> genapi::node_typed_methods() { return kTypedMethods; }

}  // namespace pelkora
