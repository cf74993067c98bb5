// function.cpp — the function type: attributes, binding, vectorcall and argument parsing entry.
#include "core/function.h"
#include "core/parking.h"

#include "core/classes.h"
#include "core/errors.h"
#include "core/call_frame.h"
#include "core/ref.h"
#include "core/state.h"

#include <structmember.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelkora::core {

namespace {

// One Python function object per MethodDef. The def pointer is borrowed and never released here.
// The GC slots visit and clear only dict, defaults, annotations, doc and members; name, qualname
// and code are released in dealloc alone.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const MethodDef* def;
    // Only methods get an owner. For other kinds it is nullptr, and vectorcall then skips the self
    // type check.
    PyTypeObject* owner;    // Method: the class whose instances it accepts (classes live for the process)
    PyObject* name;         // __name__
    PyObject* qualname;     // __qualname__
    PyObject* doc;          // __doc__, made on first read
    PyObject* defaults;     // __defaults__, for introspection only
    PyObject* code;         // __code__, made on first read
    PyObject* dict;         // __dict__
    PyObject* annotations;  // __annotations__, made on first read
    // Only the DKind::Member defaults, in parameter order. For params (a, b=Cls.X, c=None,
    // d=Cls.Y) it is (Cls.X, Cls.Y). It stays nullptr when no parameter has one.
    PyObject* members;      // tuple of the effective enumeration defaults, in parameter order
};

// Set once by ready_function_type(); make_function needs it set first.
PyTypeObject* g_type = nullptr;
// The function object made for each method record, so the module's own calls of an operation find its
// effective defaults.
std::unordered_map<const MethodDef*, PyObject*>& bound_functions() {
    static std::unordered_map<const MethodDef*, PyObject*> m;
    return m;
}

const char* func_name(const MethodDef* d) { return d->name; }

// Each C++ exception from the body becomes a Python error and a nullptr result.
// rethrow_forced_unwinding() runs first, so that kind of exception is not translated.
PyObject* call_body(const MethodDef* d, PyObject* self, const Args& a) {
    try {
        return d->impl(self, a);
    } catch (...) {
        core::rethrow_forced_unwinding();
        return raise_library_error();
    }
}

// Every call runs in a frame: `self`'s cell (and those of the wrapper arguments) stay pinned until it
// returns, and a conversion that released one of them fails the call before the body runs.
PyObject* run(const MethodDef* d, PyObject* members, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
              PyObject* kwnames) {
    CallFrame frame(self);
    if (d->params.empty() && nargs == 0 && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0)) {
        // The common call without arguments needs no parsing at all.
        static Args none;  // never written: a call without arguments reads nothing from it
        return finish_with(frame, call_body(d, self, none));
    }
    Args a;
    // Gives the parser the enumeration defaults as a plain array of the tuple's items, or nullptr
    // when the function has none.
    PyObject* const* defs = members ? &PyTuple_GET_ITEM(members, 0) : nullptr;
    // intact() is checked after parsing because it is the conversions that can release a pinned
    // cell. Both failures still pass through finish_with, so the frame is ended the same way as on
    // success.
    if (!ArgParser::parse(func_name(d), d->params, defs, args, nargs, kwnames, a) || !frame.intact())
        return finish_with(frame, nullptr);
    // Only after a successful parse are the converted arguments added to the frame's pinned cells.
    frame.also(d->params, a);
    return finish_with(frame, call_body(d, self, a));
}

// With Py_TPFLAGS_METHOD_DESCRIPTOR, obj.m(1, 2) arrives as args (obj, 1, 2) with nargs 3. A
// method takes obj as self and continues with nargs 2.
PyObject* vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<FunctionObject*>(callable);
    const MethodDef* d = f->def;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* self = nullptr;
    if (d->kind == Kind::Method) {
        // For example Cls.m() with nothing to use as self.
        if (nargs < 1) return raise_needs_argument(d->name);
        self = args[0];
        // PyObject_TypeCheck also accepts subclass instances.
        if (f->owner && !PyObject_TypeCheck(self, f->owner)) return raise_foreign_self(d->name, f->owner, self);
        ++args;
        --nargs;
    } else if (d->params.empty() && d->kind != Kind::Plain && d->kind != Kind::Method) {
        if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) return raise_no_keywords(d->name);
        if (nargs != 0) return raise_no_arguments(d->name, nargs);
    }
    return run(d, f->members, self, args, nargs, kwnames);
}

// ---- the signature line -------------------------------------------------------------------------

const char* shown_decl(const Param& p) {
    // An explicit declaration text wins over the text derived from the conversion kind.
    if (p.decl) return p.decl;
    switch (p.conv) {
        case Conv::Bool: return "bool";
        case Conv::Int32: return "int";
        case Conv::Int64: return "int64_t";
        case Conv::UInt32: return "uint32_t";
        case Conv::UInt64: return "uint64_t";
        case Conv::SizeT: return "size_t";
        case Conv::Double: return "double";
        case Conv::Unicode: return "unicode";
        case Conv::Bytes: return "bytes";
        case Conv::CharP: return "const char *";
        // Instance parameters show their class text from p.type.
        case Conv::Instance: return p.type;
        case Conv::Object:
        case Conv::Enum32:
        case Conv::Enum64:
        case Conv::EnumPixel:
        case Conv::EnumMember:
        // Object and enumeration conversions show the bare parameter name.
        case Conv::EnumThrough: return "";
    }
    return "";
}

// signature() never passes a Required default, because it checks the kind first.
std::string shown_default(const Default& d) {
    switch (d.kind) {
        case DKind::None: return "None";
        case DKind::False: return "False";
        case DKind::True: return "True";
        // A value of -1 shows as "-1".
        case DKind::Int: return std::to_string(d.value);
        case DKind::Member: return d.member;
        case DKind::Required: break;
    }
    return "";
}

// Builds text such as "Cls.m(self, bool verify=True, const char *name=None) -> int" from the
// current qualname. get_doc caches the result, so a later rename does not change a __doc__ that
// has already been read.
std::string signature(const FunctionObject* f) {
    const MethodDef* d = f->def;
    std::string s = PyUnicode_AsUTF8(f->qualname);
    s += "(";
    bool first = true;
    if (d->kind == Kind::Method) {
        s += "self";
        first = false;
    }
    for (const Param& p : d->params) {
        if (!first) s += ", ";
        first = false;
        std::string decl = shown_decl(p);
        if (!decl.empty()) {
            s += decl;
            if (decl.back() != '*') s += ' ';  // "const char *name", but "bool verify"
        }
        s += p.name;
        if (p.dflt.kind != DKind::Required) {
            s += '=';
            s += shown_default(p.dflt);
        }
    }
    s += ")";
    if (d->result) {
        s += " -> ";
        s += d->result;
    }
    return s;
}

// ---- attributes ----------------------------------------------------------------------------------

PyObject* get_doc(FunctionObject* f, void*) {
    // Built on the first read and cached. A set_doc before that replaces the generated text for
    // good.
    if (!f->doc) {
        std::string s = signature(f);
        if (f->def->doc) s += std::string("\n") + f->def->doc;
        f->doc = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
        if (!f->doc) return nullptr;
    }
    return Py_NewRef(f->doc);
}

int set_doc(FunctionObject* f, PyObject* v, void*) {
    // Deleting __doc__ stores None, and since doc is then non-null, later reads give None rather
    // than the signature.
    Py_XSETREF(f->doc, Py_NewRef(v ? v : Py_None));
    return 0;
}

PyObject* get_name(FunctionObject* f, void*) { return Py_NewRef(f->name); }
PyObject* get_qualname(FunctionObject* f, void*) { return Py_NewRef(f->qualname); }

// Rejects deletion and non-str values. A rename changes repr and qualified names, but call errors
// still use def->name.
int set_text(PyObject** slot, PyObject* v, const char* what) {
    if (!v || !PyUnicode_Check(v)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_XSETREF(*slot, Py_NewRef(v));
    return 0;
}
int set_name(FunctionObject* f, PyObject* v, void*) { return set_text(&f->name, v, "__name__"); }
int set_qualname(FunctionObject* f, PyObject* v, void*) { return set_text(&f->qualname, v, "__qualname__"); }

// No defaults shows as None.
PyObject* get_defaults(FunctionObject* f, void*) { return Py_NewRef(f->defaults ? f->defaults : Py_None); }

// The parser never reads this tuple: omitted arguments keep the defaults fixed at binding. The
// warning comes first, so when warnings are errors the set fails and the old tuple stays.
int set_defaults(FunctionObject* f, PyObject* v, void*) {
    if (!v) v = Py_None;
    if (v != Py_None && !PyTuple_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    if (PyErr_WarnEx(PyExc_RuntimeWarning,
                     "changes to __defaults__ will not affect the values used when arguments are omitted", 1) < 0)
        return -1;
    // None is stored as nullptr, and get_defaults maps it back.
    Py_XSETREF(f->defaults, v == Py_None ? nullptr : Py_NewRef(v));
    return 0;
}

// For a method grab(verify, timeout) it compiles "def grab(self, verify, timeout): pass" in a
// fresh dict and takes its __code__. This gives introspection the parameter names, without
// defaults or annotations.
PyObject* get_code(FunctionObject* f, void*) {
    if (!f->code) {
        // A code object compiled from a stub definition names the parameters exactly as declared.
        std::string src = "def " + std::string(f->def->name) + "(";
        bool first = true;
        if (f->def->kind == Kind::Method) {
            src += "self";
            first = false;
        }
        for (const Param& p : f->def->params) {
            src += first ? "" : ", ";
            src += p.name;
            first = false;
        }
        src += "): pass\n";
        Ref globals = Ref::steal(PyDict_New());
        if (!globals) return nullptr;
        Ref r = Ref::steal(PyRun_String(src.c_str(), Py_file_input, globals.get(), globals.get()));
        if (!r) return nullptr;
        // The reference is borrowed; globals stays alive through the Ref until the function
        // returns.
        PyObject* stub = PyDict_GetItemString(globals.get(), f->def->name);
        if (!stub) return PyErr_Format(PyExc_RuntimeError, "cannot make the code object of %s", f->def->name);
        // A new reference, which f->code then owns.
        PyObject* code = PyObject_GetAttrString(stub, "__code__");
        if (!code) return nullptr;
        // Running the stub may let another thread in that made the code object meanwhile.
        if (f->code)
            Py_DECREF(code);
        else
            f->code = code;
    }
    return Py_NewRef(f->code);
}

// The module namespace from the startup state, or None before it exists.
PyObject* get_globals(FunctionObject*, void*) {
    PyObject* ns = startup().ns;
    return Py_NewRef(ns ? ns : Py_None);
}

PyObject* get_module(FunctionObject*, void*) { return PyUnicode_FromString("pelkora.pelkora"); }
// Serves both __kwdefaults__ and __closure__.
PyObject* get_none(FunctionObject*, void*) { Py_RETURN_NONE; }

PyObject* get_annotations(FunctionObject* f, void*) {
    // Made lazily as an empty dict. After None is assigned, the next read makes a fresh one.
    if (!f->annotations && !(f->annotations = PyDict_New())) return nullptr;
    return Py_NewRef(f->annotations);
}

// Deleting the attribute also clears it, because Py_XNewRef(nullptr) stores nullptr.
int set_annotations(FunctionObject* f, PyObject* v, void*) {
    if (v && v != Py_None && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(f->annotations, v == Py_None ? nullptr : Py_XNewRef(v));
    return 0;
}

PyGetSetDef kGetSet[] = {
    {"__doc__", (getter)get_doc, (setter)set_doc, nullptr, nullptr},
    {"__name__", (getter)get_name, (setter)set_name, nullptr, nullptr},
    {"__qualname__", (getter)get_qualname, (setter)set_qualname, nullptr, nullptr},
    {"__defaults__", (getter)get_defaults, (setter)set_defaults, nullptr, nullptr},
    {"__code__", (getter)get_code, nullptr, nullptr, nullptr},
    {"__globals__", (getter)get_globals, nullptr, nullptr, nullptr},
    {"__module__", (getter)get_module, nullptr, nullptr, nullptr},
    {"__kwdefaults__", (getter)get_none, nullptr, nullptr, nullptr},
    {"__closure__", (getter)get_none, nullptr, nullptr, nullptr},
    {"__annotations__", (getter)get_annotations, (setter)set_annotations, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// PyType_FromSpec reads these two special names to set the type's vectorcall and dict offsets. The
// generic __dict__ getset depends on the dict offset.
PyMemberDef kMembers[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Visits the owned containers that could take part in a reference cycle.
int traverse(FunctionObject* f, visitproc visit, void* arg) {
    Py_VISIT(f->dict);
    Py_VISIT(f->defaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->doc);
    Py_VISIT(f->members);
    return 0;
}

// Leaves name and qualname in place, so repr still works on a cleared object.
int clear(FunctionObject* f) {
    Py_CLEAR(f->dict);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->members);
    return 0;
}

// Untracked before clearing so the collector never walks a half-freed object. The final DECREF of
// the type balances the reference each heap-type instance holds.
void dealloc(FunctionObject* f) {
    PyObject_GC_UnTrack(f);
    clear(f);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->code);
    PyTypeObject* t = Py_TYPE(f);
    t->tp_free(f);
    Py_DECREF(t);
}

// %U needs a str, which set_text guarantees for qualname.
PyObject* repr(FunctionObject* f) { return PyUnicode_FromFormat("<function %U at %p>", f->qualname, f); }

// Methods bind like Python functions; static methods and module functions never bind.
PyObject* descr_get(PyObject* self, PyObject* obj, PyObject*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Lookup through the class, or a kind other than Method or Plain, gives the function itself.
    if (!obj || obj == Py_None || (f->def->kind != Kind::Method && f->def->kind != Kind::Plain)) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// Pickled by reference: pickle finds the function again by module and qualified name.
PyObject* reduce(PyObject* self, PyObject*) { return get_qualname(reinterpret_cast<FunctionObject*>(self), nullptr); }

PyMethodDef kFunctionMethods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// tp_call goes through PyVectorcall_Call, which uses the vectorcall field.
PyType_Slot kSlots[] = {
    {Py_tp_methods, kFunctionMethods},
    {Py_tp_dealloc, (void*)dealloc},
    {Py_tp_repr, (void*)repr},
    {Py_tp_call, (void*)PyVectorcall_Call},
    {Py_tp_traverse, (void*)traverse},
    {Py_tp_clear, (void*)clear},
    {Py_tp_getset, kGetSet},
    {Py_tp_members, kMembers},
    {Py_tp_descr_get, (void*)descr_get},
    {0, nullptr},
};

// IMMUTABLETYPE stops Python code from setting attributes on the type. METHOD_DESCRIPTOR lets
// obj.m() pass obj directly as args[0] without making a bound method.
PyType_Spec kSpec = {
    "pelkora.pelkora.function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE,
    kSlots,
};

// Step 1 of binding: each enumeration default looked up in the namespace (or built-ins), then its member.
PyObject* lookup_member(const char* dotted) {
    std::string s(dotted);
    size_t dot = s.find('.');
    std::string cls_name = s.substr(0, dot);
    PyObject* cls = lookup_global(cls_name.c_str());
    if (!cls) return nullptr;
    return PyObject_GetAttrString(cls, s.c_str() + dot + 1);
}

// Makes a tuple of every non-required default in parameter order, such as (None, 5, Cls.X), or a
// new reference to None when there are none.
PyObject* make_defaults(const MethodDef& def, bool* has_member) {
    std::vector<Ref> items;
    *has_member = false;
    for (const Param& p : def.params) {
        if (p.dflt.kind == DKind::Required) continue;
        Ref v;
        switch (p.dflt.kind) {
            case DKind::None: v = Ref::borrow(Py_None); break;
            case DKind::False: v = Ref::borrow(Py_False); break;
            case DKind::True: v = Ref::borrow(Py_True); break;
            // If the int cannot be made, v stays empty and the function returns nullptr with the
            // error set.
            case DKind::Int: v = Ref::steal(PyLong_FromLongLong(p.dflt.value)); break;
            case DKind::Member:
                *has_member = true;
                v = Ref::steal(lookup_member(p.dflt.member));
                break;
            case DKind::Required: break;
        }
        if (!v) return nullptr;
        items.push_back(std::move(v));
    }
    // The new reference to None lets the caller drop it uniformly.
    if (items.empty()) return Py_NewRef(Py_None);
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (!t) return nullptr;
    for (size_t k = 0; k < items.size(); ++k) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(k), items[k].release());
    return t;
}

}  // namespace

PyTypeObject* function_type() { return g_type; }

// Repeat calls do nothing once the type exists.
int ready_function_type() {
    if (g_type) return 0;
    g_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
    return g_type ? 0 : -1;
}

PyObject* make_function(const MethodDef& def, const char* owner_name, PyTypeObject* owner) {
    // The parser fills a fixed array; a longer table is refused at import rather than overrun.
    if (def.params.size() > kMaxParams) return raise_too_many_params(def.name, kMaxParams);
    // Effective enumeration defaults first: they are the values omitted arguments use for good.
    Ref members;
    {
        std::vector<Ref> found;
        for (const Param& p : def.params) {
            if (p.dflt.kind != DKind::Member) continue;
            Ref m = Ref::steal(lookup_member(p.dflt.member));
            if (!m) return nullptr;
            found.push_back(std::move(m));
        }
        // No tuple is made when there are no enumeration defaults, and members stays nullptr.
        if (!found.empty()) {
            members = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(found.size())));
            if (!members) return nullptr;
            for (size_t k = 0; k < found.size(); ++k)
                PyTuple_SET_ITEM(members.get(), static_cast<Py_ssize_t>(k), found[k].release());
        }
    }
    // PyObject_GC_New does not zero the object, so every pointer field is set before
    // PyObject_GC_Track; traverse never reads an unset field.
    auto* f = PyObject_GC_New(FunctionObject, g_type);
    if (!f) return nullptr;
    f->vectorcall = vectorcall;
    f->def = &def;
    f->owner = def.kind == Kind::Method ? owner : nullptr;
    f->doc = f->defaults = f->code = f->dict = f->annotations = nullptr;
    f->members = members.release();
    f->name = PyUnicode_FromString(def.name);
    f->qualname = owner_name ? PyUnicode_FromFormat("%s.%s", owner_name, def.name) : PyUnicode_FromString(def.name);
    PyObject_GC_Track(f);
    // From here the Ref owns f. An early return deallocates it, and Py_CLEAR there copes with a
    // name or qualname that failed to be made.
    Ref fn = Ref::steal(reinterpret_cast<PyObject*>(f));
    if (!f->name || !f->qualname) return nullptr;
    bool has_member = false;
    PyObject* defaults = make_defaults(def, &has_member);  // a second look-up, for introspection
    if (!defaults) return nullptr;
    if (defaults == Py_None)
        Py_DECREF(defaults);
    else
        f->defaults = defaults;
    // Stored borrowed. The class or namespace that receives the function keeps it alive.
    bound_functions()[&def] = fn.get();
    return fn.release();
}

namespace {

// The names a class holds from its making: its own context-manager methods, the two methods kept under
// their odd names and the static constructors. They stand before every method bound after them.
bool made_with_class(const char* name) {
    for (const char* n : {"__enter__", "__exit__", "__cint__", "_dealloc__", "create_from_data", "create_buffer"})
        if (strcmp(name, n) == 0) return true;
    return false;
}

}  // namespace

// The short name is whatever follows the last dot of tp_name: "a.b.Foo" gives "Foo", and method
// qualnames then read "Foo.m". Each of the two passes keeps the table order.
int bind_methods(PyTypeObject* cls, std::span<const MethodDef> defs) {
    const char* full = cls->tp_name;
    const char* dot = strrchr(full, '.');
    const char* short_name = dot ? dot + 1 : full;
    std::vector<const MethodDef*> order;
    for (const MethodDef& d : defs)
        if (made_with_class(d.name)) order.push_back(&d);
    for (const MethodDef& d : defs)
        if (!made_with_class(d.name)) order.push_back(&d);
    for (const MethodDef* p : order) {
        const MethodDef& d = *p;
        Ref fn = Ref::steal(make_function(d, short_name, cls));
        if (!fn) return -1;
        // Static functions are stored wrapped in the built-in staticmethod held by the startup
        // state.
        if (d.kind == Kind::Static) {
            fn = Ref::steal(PyObject_CallOneArg(startup().b_staticmethod, fn.get()));
            if (!fn) return -1;
        }
        // Straight into the dictionary: Python code cannot set attributes on these classes.
        if (PyDict_SetItemString(cls->tp_dict, d.name, fn.get()) < 0) return -1;
        // Needed after each direct write into tp_dict, so the type's attribute cache does not
        // serve a stale lookup.
        PyType_Modified(cls);
        // The function is kept by the class for the life of the process.
    }
    return 0;
}

// Module functions get no owner, so their qualname is the bare name. The loop stops at the first
// failure, and functions already stored stay bound.
int bind_functions(PyObject* ns, std::span<const MethodDef> defs) {
    for (const MethodDef& d : defs) {
        Ref fn = Ref::steal(make_function(d, nullptr, nullptr));
        if (!fn || PyDict_SetItemString(ns, d.name, fn.get()) < 0) return -1;
    }
    return 0;
}

// Returns a new reference to a Python-level override of this operation, or nullptr in three cases:
// a native class, a failed lookup (error left set), or an attribute that is this very function.
PyObject* find_override(PyObject* self, const MethodDef& def) {
    if (is_native_class(Py_TYPE(self))) return nullptr;
    Ref attr = Ref::steal(PyObject_GetAttrString(self, def.name));
    if (!attr) return nullptr;
    PyObject* fn = attr.get();
    // A bound method is unwrapped so its function can be compared with this record.
    if (PyMethod_Check(fn)) fn = PyMethod_GET_FUNCTION(fn);
    if (Py_IS_TYPE(fn, g_type) && reinterpret_cast<FunctionObject*>(fn)->def == &def) return nullptr;
    return attr.release();
}

PyObject* call_operation(PyObject* self, const MethodDef& def, std::span<PyObject* const> args) {
    Ref over = Ref::steal(find_override(self, def));
    // The override comes back already bound, so self is not in args.
    if (over) return PyObject_Vectorcall(over.get(), args.data(), args.size(), nullptr);
    if (PyErr_Occurred()) return nullptr;
    auto it = bound_functions().find(&def);
    // nullptr when this record never became a function; the parser then gets no enumeration
    // defaults.
    PyObject* members =
        it == bound_functions().end() ? nullptr : reinterpret_cast<FunctionObject*>(it->second)->members;
    return run(&def, members, self, args.data(), static_cast<Py_ssize_t>(args.size()), nullptr);
}

}  // namespace pelkora::core
