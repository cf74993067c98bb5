// pelkora.cpp — the module entry: definition, create and exec steps, the classes in include order, the
// module body's statements, and the top-level functions (version, unpickling, __test__).
#include "core/classes.h"
#include "core/unwind.h"
#include "core/enum_builder.h"
#include "core/function.h"
#include "core/ref.h"
#include "core/state.h"
#include "core/test_hooks.h"
#include "GenICam/GenApi/bindings.h"
#include "util/callback_bindings.h"
#include "util/callback_hooks.h"
#include "util/pyzt_base.h"
#include "util/pyzt_error.h"

#include <cstdint>
#include <cstdio>

namespace pelkora {

using namespace core;

// ---- the 68 classes, in include order ----------------------------------------------------------------
extern const ClassSpec kPyLockSpec, kPyZtRegisteredCallbackSpec, kPyZtCallbackManagerSpec, kPyIValueSpec,
    kPyIBooleanSpec, kPyICommandSpec, kPyIEnumEntrySpec, kPyIEnumerationSpec, kPyIFloatSpec, kPyIIntegerSpec,
    kPyIRegisterSpec, kPyICategorySpec, kPyIStringSpec, kPyIPortSpec, kPyNodeSpec, kPyNodeMapSpec,
    kPyZtPortURLInfoSpec, kPyZtPortInfoSpec, kPyZtPortSpec, kPyZtFeatureBagSpec, kPyZtPixelComponentValueSpec,
    kPyZtPixelComponentInfoSpec, kPyZtPixelFormatInfoSpec, kPyZtImageSpec, kPyZtStreamBufferInfoSpec,
    kPyZtStreamBufferSpec, kPyZtDataStreamInfoSpec, kPyZtDataStreamSpec, kPyZtDataStreamListSpec,
    kPyZtDeviceInfoSpec, kPyZtDeviceSpec, kPyZtDeviceListSpec, kPyZtInterfaceInfoSpec, kPyZtInterfaceSpec,
    kPyZtSystemInfoSpec, kPyZtSystemSpec, kPyZtSystemListSpec, kPyZtConverterInfoSpec, kPyZtConverterSpec,
    kPyZtPixelFormatConverterSpec, kPyZtReverseConverterSpec, kPyZtFilterInfoSpec, kPyZtFilterSpec,
    kPyZtBalanceRatioFilterSpec, kPyZtChromaSuppressionFilterSpec, kPyZtColorTransformationFilterSpec,
    kPyZtEdgeEnhancementFilterSpec, kPyZtFlatFieldCorrectionFilterSpec, kPyZtGammaCorrectionFilterSpec,
    kPyZtNoiseReductionFilterSpec, kPyZtSNMeasurementResultItemSpec, kPyZtSNMeasurementResultSpec,
    kPyZtSNMeasurementFilterSpec, kPyZtGraphDataSpec, kPyZtGraphDataListSpec, kPyZtGraphDataFilterSpec,
    kPyZtImageAveragingFilterSpec, kPyZtDefectivePixelInformationSpec, kPyZtDefectivePixelDetectionResultSpec,
    kPyZtDefectivePixelDetectionFilterSpec, kPyZtLevelAdjustPointInfoSpec, kPyZtLevelAdjustmentFilterSpec,
    kPyZtFilerInfoSpec, kPyZtFilerSpec, kPyZtStillImageFilerSpec, kPyZtVideoFilerSpec;

namespace {

const ClassSpec* const kClasses[] = {
    &kPyZtBaseSpec, &kPyZtBaseModuleSpec, &kPyLockSpec, &kPyZtRegisteredCallbackSpec, &kPyZtCallbackManagerSpec,
    &kPyIValueSpec, &kPyIBooleanSpec, &kPyICommandSpec, &kPyIEnumEntrySpec, &kPyIEnumerationSpec, &kPyIFloatSpec,
    &kPyIIntegerSpec, &kPyIRegisterSpec, &kPyICategorySpec, &kPyIStringSpec, &kPyIPortSpec, &kPyNodeSpec,
    &kPyNodeMapSpec, &kPyZtPortURLInfoSpec, &kPyZtPortInfoSpec, &kPyZtPortSpec, &kPyZtFeatureBagSpec,
    &kPyZtPixelComponentValueSpec, &kPyZtPixelComponentInfoSpec, &kPyZtPixelFormatInfoSpec, &kPyZtImageSpec,
    &kPyZtStreamBufferInfoSpec, &kPyZtStreamBufferSpec, &kPyZtDataStreamInfoSpec, &kPyZtDataStreamSpec,
    &kPyZtDataStreamListSpec, &kPyZtDeviceInfoSpec, &kPyZtDeviceSpec, &kPyZtDeviceListSpec,
    &kPyZtInterfaceInfoSpec, &kPyZtInterfaceSpec, &kPyZtSystemInfoSpec, &kPyZtSystemSpec, &kPyZtSystemListSpec,
    &kPyZtConverterInfoSpec, &kPyZtConverterSpec, &kPyZtPixelFormatConverterSpec, &kPyZtReverseConverterSpec,
    &kPyZtFilterInfoSpec, &kPyZtFilterSpec, &kPyZtBalanceRatioFilterSpec, &kPyZtChromaSuppressionFilterSpec,
    &kPyZtColorTransformationFilterSpec, &kPyZtEdgeEnhancementFilterSpec, &kPyZtFlatFieldCorrectionFilterSpec,
    &kPyZtGammaCorrectionFilterSpec, &kPyZtNoiseReductionFilterSpec, &kPyZtSNMeasurementResultItemSpec,
    &kPyZtSNMeasurementResultSpec, &kPyZtSNMeasurementFilterSpec, &kPyZtGraphDataSpec, &kPyZtGraphDataListSpec,
    &kPyZtGraphDataFilterSpec, &kPyZtImageAveragingFilterSpec, &kPyZtDefectivePixelInformationSpec,
    &kPyZtDefectivePixelDetectionResultSpec, &kPyZtDefectivePixelDetectionFilterSpec,
    &kPyZtLevelAdjustPointInfoSpec, &kPyZtLevelAdjustmentFilterSpec, &kPyZtFilerInfoSpec, &kPyZtFilerSpec,
    &kPyZtStillImageFilerSpec, &kPyZtVideoFilerSpec,
};
static_assert(std::size(kClasses) == 68);

// The result's item access is a slot, so its docstring is the interpreter's generic one unless replaced.
int document_result_getitem() {
    static wrapperbase patched;
    PyTypeObject* t = class_by_name("PyZtSNMeasurementResult");
    PyObject* d = t ? PyDict_GetItemString(t->tp_dict, "__getitem__") : nullptr;
    if (!d || !Py_IS_TYPE(d, &PyWrapperDescr_Type)) return 0;
    auto* w = reinterpret_cast<PyWrapperDescrObject*>(d);
    patched = *w->d_base;
    patched.doc = "\n        Get the measurement value of the target component.\n\n        :param int key: Index of the "
                  "target component, from 0 to\n            :attr:`~pelkora.PyZtSNMeasurementResult.component_count`"
                  " - 1.\n        ";
    w->d_base = &patched;
    return 0;
}

int init_classes(PyObject* ns) {
    for (const ClassSpec* spec : kClasses) {
        if (build_class(*spec, ns) < 0) return -1;
        if (spec == &kPyZtSNMeasurementResultSpec && document_result_getitem() < 0) return -1;
    }
    return 0;
}

// ---- top-level statements ------------------------------------------------------------------------------

PyObject* version(PyObject*, const Args&) {
    static PyObject* text = nullptr;  // the same object on every call, made by the first that succeeds
    if (!text) text = PyUnicode_InternFromString("1.2.2");
    return Py_XNewRef(text);
}

template <const ClassSpec& Spec>
PyObject* unpickle_fn(PyObject*, const Args& a) {
    return unpickle(Spec, a.obj(0), a.obj(1), a.obj(2));
}

constexpr Param kUnpickleParams[] = {{"__pyx_type"}, {"__pyx_checksum", Conv::Object, {}, "long"}, {"__pyx_state"}};

constexpr MethodDef kTopLevel[] = {
    {"pelkora_version", version, {}, "Return the version of pelkora.", nullptr, Kind::Function},
    {"__pyx_unpickle__PyZtCallbackManager", unpickle_fn<kPyZtCallbackManagerSpec>, kUnpickleParams, nullptr,
     nullptr, Kind::Function},
    {"__pyx_unpickle_PyZtDeviceList", unpickle_fn<kPyZtDeviceListSpec>, kUnpickleParams, nullptr, nullptr,
     Kind::Function},
    {"__pyx_unpickle_PyZtSystemList", unpickle_fn<kPyZtSystemListSpec>, kUnpickleParams, nullptr, nullptr,
     Kind::Function},
    {"__pyx_unpickle_PyZtSNMeasurementResultItem", unpickle_fn<kPyZtSNMeasurementResultItemSpec>,
     kUnpickleParams, nullptr, nullptr, Kind::Function},
};

int bind_top_level(PyObject* ns) {
    if (bind_functions(ns, kTopLevel) < 0) return -1;
    Ref test = Ref::steal(PyDict_New());
    return test ? PyDict_SetItemString(ns, "__test__", test.get()) : -1;
}

// Binds `name` to the standard module `module` (or one attribute of it) in the namespace.
int import_into(PyObject* ns, const char* name, const char* module, const char* attr = nullptr) {
    Ref m = Ref::steal(PyImport_ImportModule(module));
    if (!m) return -1;
    if (attr) m = Ref::steal(PyObject_GetAttrString(m.get(), attr));
    return m ? PyDict_SetItemString(ns, name, m.get()) : -1;
}

int bind_enum_group(PyObject* ns, enums::Group g) { return enums::bind_group(ns, g); }

// The module body: the statements of every source file, in include order.
using Statement = int (*)(PyObject* ns);
constexpr Statement kBody[] = {
    bind_pyzt_error,                                                                  // util/pyzt_error
    bind_pyzt_base,                                                                   // util/pyzt_base
    bind_pyzt_base_module,                                                            // util/pyzt_base_module
    [](PyObject* ns) { return bind_enum_group(ns, enums::Group::GenApiTypes); },      // GenICam/GenApi/Types
    genapi::bind_synch,                                                               // GenICam/GenApi/Synch
    [](PyObject* ns) { return bind_enum_group(ns, enums::Group::PixelFormat); },      // Tarvo/Tarvo_PixelFormat
    [](PyObject* ns) { return bind_enum_group(ns, enums::Group::TLDef); },            // Tarvo/Tarvo_TLDef
    [](PyObject* ns) { return bind_enum_group(ns, enums::Group::GenTLDef); },         // Tarvo/ZtGenTL_Def
    bind_callback_record,                                                             // Tarvo/IZtCallback
    bind_callback_manager,                                                            // util/pyzt_callback_manager
    genapi::bind_value_classes,                                                       // GenICam/GenApi/IValue..IPort
    genapi::bind_node_classes,                                                        // GenICam/GenApi/INode, INodeMap
    [](PyObject* ns) { return import_into(ns, "sleep", "time", "sleep"); },           // Tarvo transport layer
    [](PyObject* ns) { return bind_enum_group(ns, enums::Group::IPDef); },            // Tarvo/Tarvo_IPDef
    bind_top_level,                                                                   // pelkora
};

// ---- create and exec ------------------------------------------------------------------------------------

int64_t g_interpreter_id = -1;

PyObject* create(PyObject* spec, PyModuleDef*) {
    int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return nullptr;
    if (g_interpreter_id == -1) {
        g_interpreter_id = current;
    } else if (g_interpreter_id != current) {
        PyErr_SetString(PyExc_ImportError,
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
    const char* names[] = {"staticmethod", "TypeError",      "ValueError",  "IndexError", "RuntimeError",
                           "AssertionError", "range",        "MemoryError", "id"};
    for (const char* n : names) {
        PyObject* v = PyObject_GetAttrString(s.builtins, n);
        if (!v) {
            PyErr_Clear();
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", n);
            return -1;
        }
        if (std::string_view(n) == "staticmethod") s.b_staticmethod = v;
        else if (std::string_view(n) == "id") s.b_id = v;
        else if (std::string_view(n) == "range") s.b_range = v;
        else Py_DECREF(v);  // the exception classes are the interpreter's own and live as long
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
    if (init_classes(s.ns) < 0) return -1;
    for (Statement st : kBody)
        if (st(s.ns) < 0) return -1;
    register_test_hooks();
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
    } PELKORA_LET_THREAD_END catch (...) {
        raise_library_error();
        startup().ns = nullptr;
        Py_CLEAR(startup().module);
        return -1;
    }
}

PyObject* create_guarded(PyObject* spec, PyModuleDef* def) {
    try {
        return create(spec, def);
    } PELKORA_LET_THREAD_END catch (...) {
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
