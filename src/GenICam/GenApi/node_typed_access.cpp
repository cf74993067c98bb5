// node_typed_access.cpp — PyNode.get() and PyNode.value: a node used through its principal interface type,
// which is asked of GenApi at every access (nothing is cached, the type may change with the node map).
#include "GenICam/GenApi/node.h"

#include "core/state.h"

#include <cstdint>
#include <string>

namespace pelkora {

using namespace core;
using namespace genapi;

namespace {

NodeObj* node_of(PyObject* self) { return as<NodeObj>(self); }

// Runs `use(p)` on the node through its interface I, without the interpreter lock. Using `p` when the node
// lacks I throws GenApi's LogicalErrorException "NULL pointer dereferenced".
template <class I, class F>
bool with(NodeObj* o, F&& use) {
    return nogil(o->cell, [&] {
        GenApi::CPointer<I> p(o->node);
        use(p);
    });
}

// ---- readers: the value as GenApi gives it, with verify and ignore_cache false ---------------------------

PyObject* py(int64_t v) { return PyLong_FromLongLong(v); }
PyObject* py(bool v) { return PyBool_FromLong(v); }
PyObject* py(double v) { return PyFloat_FromDouble(v); }
PyObject* py(const GenICam::gcstring& v) { return text(v); }

template <class I, auto Read>
PyObject* read(NodeObj* o) {
    decltype(Read(std::declval<GenApi::CPointer<I>&>())) v{};
    if (!with<I>(o, [&](GenApi::CPointer<I>& p) { v = Read(p); })) return nullptr;
    return py(v);
}

PyObject* read_register(NodeObj* o) {
    GenApi::IRegister* reg = nullptr;
    int64_t length = 0;
    if (!with<GenApi::IRegister>(o, [&](GenApi::CPointer<GenApi::IRegister>& p) {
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
    if (!nogil(o->cell, [&] { reg->Get(buffer, length, false, false); })) return nullptr;
    return bytes.release();
}

using GenApi::CPointer;

struct Reader {
    const char* type;  // the EGCInterfaceType member the reader serves
    PyObject* (*read)(NodeObj* o);
};
constexpr Reader kReaders[] = {
    {"IInteger", read<GenApi::IInteger, [](CPointer<GenApi::IInteger>& p) { return p->GetValue(false, false); }>},
    {"IBoolean", read<GenApi::IBoolean, [](CPointer<GenApi::IBoolean>& p) { return p->GetValue(false, false); }>},
    {"IFloat", read<GenApi::IFloat, [](CPointer<GenApi::IFloat>& p) { return p->GetValue(false, false); }>},
    {"IString", read<GenApi::IString, [](CPointer<GenApi::IString>& p) { return p->GetValue(false, false); }>},
    {"IRegister", read_register},
    {"IEnumeration",
     read<GenApi::IEnumeration, [](CPointer<GenApi::IEnumeration>& p) { return p->GetIntValue(false, false); }>},
    {"IEnumEntry", read<GenApi::IEnumEntry, [](CPointer<GenApi::IEnumEntry>& p) { return p->GetValue(); }>},
};

// ---- writers: the value converted first, then written with verify true -----------------------------------

template <class I, class T>
int set(NodeObj* o, T value) {
    return with<I>(o, [&](CPointer<I>& p) { p->SetValue(value, true); }) ? 0 : -1;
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
    return with<GenApi::IEnumeration>(o, [&](CPointer<GenApi::IEnumeration>& p) { p->SetIntValue(x, true); }) ? 0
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
    return with<GenApi::ICommand>(o, [](CPointer<GenApi::ICommand>& p) { p->Execute(true); }) ? 0 : -1;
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
    return with<GenApi::IRegister>(o, [&](CPointer<GenApi::IRegister>& p) { p->Set(buffer, length, true); }) ? 0
                                                                                                          : -1;
}

struct Writer {
    const char* type;
    int (*write)(NodeObj* o, PyObject* v);
    bool text = false;  // the value must be exactly a str, or None, before the writer runs
};
constexpr Writer kWriters[] = {
    {"IInteger", write_integer},   {"IBoolean", write_boolean},   {"ICommand", write_command},
    {"IFloat", write_float},       {"IString", write_string, true}, {"IRegister", write_register},
    {"IEnumeration", write_enumeration},
};

// ---- get(): the typed wrapper, made by calling its class with the node -------------------------------------

struct Maker {
    const char* type;
    const char* cls;
};
constexpr Maker kMakers[] = {
    {"IInteger", "PyIInteger"},         {"IBoolean", "PyIBoolean"},     {"ICommand", "PyICommand"},
    {"IFloat", "PyIFloat"},             {"IString", "PyIString"},       {"IRegister", "PyIRegister"},
    {"ICategory", "PyICategory"},       {"IEnumeration", "PyIEnumeration"}, {"IEnumEntry", "PyIEnumEntry"},
    {"IPort", "PyIPort"},
};

// ---- dispatch --------------------------------------------------------------------------------------------

// The node's principal interface type as an EGCInterfaceType member (the enumeration as the module sees it
// now, kept in `cls`). New reference, or nullptr with an error set.
PyObject* interface_type(NodeObj* o, Ref& cls) {
    cls = Ref::borrow(lookup_global("EGCInterfaceType"));
    if (!cls) return nullptr;
    int32_t t = 0;
    if (!nogil(o->cell, [&] { t = static_cast<int32_t>(o->node->GetPrincipalInterfaceType()); })) return nullptr;
    return PyObject_CallFunction(cls.get(), "i", static_cast<int>(t));
}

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

// Liveness, then the interface type and the row that serves it (k as match() gives it).
template <class Row>
bool dispatch(PyObject* self, std::span<const Row> rows, Ref& type, int& k) {
    NodeObj* o = node_of(self);
    if (!live(o->node, o->cell)) return false;
    Ref cls;
    type = Ref::steal(interface_type(o, cls));
    if (!type) return false;
    k = match<Row>(cls.get(), type.get(), rows);
    return k != -2;
}

PyObject* get(PyObject* self, const Args&) {
    Ref type;
    int k;
    if (!dispatch<Maker>(self, kMakers, type, k)) return nullptr;
    if (k < 0) return none();
    PyTypeObject* cls = initialised_class(kMakers[k].cls);
    if (!cls) return nullptr;
    return PyObject_CallOneArg(reinterpret_cast<PyObject*>(cls), self);
}

constexpr MethodDef kTypedMethods[] = {
    {"get", get, {},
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
    Ref type;
    int k;
    if (!dispatch<Reader>(self, kReaders, type, k)) return nullptr;
    if (k < 0) return raise_no_readable_value(type.get());
    return kReaders[k].read(node_of(self));
}

int genapi::node_value_set(PyObject* self, PyObject* value) {
    Ref type;
    int k;
    if (!dispatch<Writer>(self, kWriters, type, k)) return -1;
    if (k < 0) return raise_no_writable_value(type.get()), -1;
    const Writer& w = kWriters[k];
    if (w.text && value != Py_None && !PyUnicode_CheckExact(value)) return raise_expected("unicode", value), -1;
    return w.write(node_of(self), value);
}

std::span<const MethodDef> genapi::node_typed_methods() { return kTypedMethods; }

}  // namespace pelkora
