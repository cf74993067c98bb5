// pelkora.cpp — the module entry: definition, create and exec steps, and the start-up order in which the
// subsystems' stages are joined; the version and __test__ are its own statements.
#include "core/classes.h"
#include "core/parking.h"
#include "core/function.h"
#include "core/ref.h"
#include "core/registration.h"
#include "core/state.h"
#include "core/test_hooks.h"
#include "GenICam/GenApi/test_hooks.h"
#include "runtime/callback_hooks.h"
#include "pelkora_sdk/open_files.h"

#include <cstdio>

namespace pelkora {

using namespace core;

// ---- the subsystems, in start-up order ------------------------------------------------------------------
namespace runtime {
extern const Stage kFoundation, kCallbacks;
}
namespace genapi {
extern const Stage kDeclarations, kNodes;
}
namespace tl {
extern const Stage kDeclarations, kPorts, kClasses;
}
namespace image {
extern const Stage kClasses;
}
namespace ip {
extern const Stage kClasses;
}

namespace {

PyObject* version(PyObject*, const Args&) {
    static PyObject* text = nullptr;  // the same object on every call, made by the first that succeeds
    if (!text) text = PyUnicode_InternFromString(PELKORA_VERSION);
    return Py_XNewRef(text);
}

constexpr MethodDef kVersion[] = {
    {"pelkora_version", version, {}, "Return the version of pelkora.", nullptr, Kind::Function},
};

int bind_top_level(PyObject* ns);
constexpr Statement kTopLevelBody[] = {bind_top_level};
constexpr Stage kTopLevel{{}, kTopLevelBody};

// Each stage's classes are built before any stage's statements run: a statement may look up any class.
constexpr const Stage* kStartup[] = {
    &runtime::kFoundation,   // PyZtError, the wrapper bases
    &genapi::kDeclarations,  // GenApi enumerations, PyLock
    &tl::kDeclarations,      // pixel-format and transport-layer enumerations
    &runtime::kCallbacks,    // callback records and their registries
    &genapi::kNodes,         // typed views, nodes, node maps
    &tl::kPorts,             // ports, feature bags
    &image::kClasses,        // pixel-format and pixel-component information, images
    &tl::kClasses,           // streams, devices, interfaces, systems
    &ip::kClasses,           // converters, filters, filers and their enumerations
    &kTopLevel,              // the module functions and __test__
};

int init_classes(PyObject* ns) {
    for (const Stage* stage : kStartup)
        for (const ClassSpec* spec : stage->classes)
            if (build_class(*spec, ns) < 0) return -1;
    return 0;
}

// A stage's classes take the methods their specs carry before its statements run, so a statement that
// adds methods to a class adds them after the class's own.
int run_body(PyObject* ns) {
    for (const Stage* stage : kStartup) {
        for (const ClassSpec* spec : stage->classes)
            if (bind_class_methods(*spec) < 0) return -1;
        for (Statement st : stage->body)
            if (st(ns) < 0) return -1;
    }
    return 0;
}

// The version first, then every stage's functions (the unpickling of its picklable classes).
int bind_top_level(PyObject* ns) {
    if (bind_functions(ns, kVersion) < 0) return -1;
    for (const Stage* stage : kStartup)
        if (bind_functions(ns, stage->functions) < 0) return -1;
    Ref test = Ref::steal(PyDict_New());
    return test ? PyDict_SetItemString(ns, "__test__", test.get()) : -1;
}

// ---- create and exec ------------------------------------------------------------------------------------

PyObject* create(PyObject* spec, PyModuleDef*) {
    // The main interpreter's only: library threads deliver in it, and its end is the one the module waits for.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (startup().module) return Py_NewRef(startup().module);

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    PyObject* ns = PyModule_GetDict(module.get());
    struct Copy {
        const char* from;
        const char* to;
        bool none_too;
    };
    for (const Copy& c : {Copy{"loader", "__loader__", true}, Copy{"origin", "__file__", true},
                          Copy{"parent", "__package__", true}, Copy{"submodule_search_locations", "__path__", false}}) {
        Ref v = Ref::steal(PyObject_GetAttrString(spec, c.from));
        if (!v) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
            continue;
        }
        if (!c.none_too && v.get() == Py_None) continue;
        if (PyDict_SetItemString(ns, c.to, v.get()) < 0) return nullptr;
    }
    return module.release();
}

int warn_on_version_mismatch() {
    const char* v = Py_GetVersion();
    int major = 0, minor = 0;
    if (std::sscanf(v, "%d.%d", &major, &minor) != 2) return 0;
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) return 0;
    char msg[200];
    std::snprintf(msg, sizeof msg, "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  PY_MAJOR_VERSION, PY_MINOR_VERSION, "pelkora.pelkora", "does not match", major, minor);
    return PyErr_WarnEx(PyExc_RuntimeWarning, msg, 1);
}

int cache_builtins() {
    Startup& s = startup();
    const char* names[] = {"staticmethod",   "TypeError", "ValueError",  "IndexError", "RuntimeError",
                           "AssertionError", "range",     "MemoryError", "id"};
    for (const char* n : names) {
        PyObject* v = PyObject_GetAttrString(s.builtins, n);
        if (!v) {
            PyErr_Clear();
            return raise_not_defined(n), -1;
        }
        if (std::string_view(n) == "staticmethod")
            s.b_staticmethod = v;
        else if (std::string_view(n) == "id")
            s.b_id = v;
        else if (std::string_view(n) == "range")
            s.b_range = v;
        else
            Py_DECREF(v);  // the exception classes are the interpreter's own and live as long
    }
    return 0;
}

int exec_body(PyObject* module, bool& constants_built) {
    Startup& s = startup();
    s.ns = PyModule_GetDict(module);
    if (!s.ns) return -1;
    s.builtins = PyImport_ImportModule("builtins");
    if (!s.builtins || PyDict_SetItemString(s.ns, "__builtins__", s.builtins) < 0) return -1;
    if (warn_on_version_mismatch() < 0) return -1;
    s.empty_tuple = PyTuple_New(0);
    if (!s.empty_tuple || ready_function_type() < 0) return -1;
    constants_built = true;
    PyObject* modules = PyImport_GetModuleDict();
    if (!PyDict_GetItemString(modules, "pelkora.pelkora") &&
        PyDict_SetItemString(modules, "pelkora.pelkora", module) < 0)
        return -1;
    if (cache_builtins() < 0) return -1;
    // A program stopped by Ctrl-C ends by that signal once the interpreter has finished, without the C
    // library's exit handlers, where the clips still being recorded are finished: the interpreter's own last
    // step finishes them then. (Should its table be full, the exit handlers still do it on other ends.)
    Py_AtExit(pelkora_sdk::EndOpenFiles);
    if (init_classes(s.ns) < 0 || run_body(s.ns) < 0) return -1;
    register_test_hooks();
    genapi::register_test_hooks();
    register_callback_test_hooks();
    return 0;
}

int exec(PyObject* module) {
    Startup& s = startup();
    if (s.module) {
        if (s.module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'pelkora' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    s.module = Py_NewRef(module);
    bool constants_built = false;
    if (exec_body(module, constants_built) == 0) return 0;
#if PY_VERSION_HEX < 0x030D0000
    // Later interpreters keep the traceback helper to themselves; the error itself is what matters.
    if (constants_built && s.ns) _PyTraceback_Add("init pelkora.pelkora", "pelkora.cpp", 0);
#endif
    // The namespace goes with the dropped module: objects made before the failure then find no
    // module names (NameError) instead of reading a freed dictionary.
    s.ns = nullptr;
    Py_CLEAR(s.module);
    return -1;
}

int exec_guarded(PyObject* module) {
    try {
        return exec(module);
    } catch (...) {
        core::rethrow_forced_unwinding();
        raise_library_error();
        startup().ns = nullptr;
        Py_CLEAR(startup().module);
        return -1;
    }
}

PyObject* create_guarded(PyObject* spec, PyModuleDef* def) {
    try {
        return create(spec, def);
    } catch (...) {
        core::rethrow_forced_unwinding();
        return raise_library_error();
    }
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_guarded)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_guarded)},
    {0, nullptr},
};

PyMethodDef kNoMethods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "pelkora", nullptr, 0, kNoMethods, kSlots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace pelkora

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_pelkora() {
    return PyModuleDef_Init(&pelkora::kModule);
}
