// library.cpp — the transport layer's module functions: start and end of the library, its version, and
// the library-owned pixel descriptions.
#include "Tarvo/tl/module_frame.h"

#include "Tarvo/Tarvo_TL.h"

namespace pelkora {

using namespace core;

namespace {

// 1 while a library session started by initialize() runs; only initialize and terminate touch it.
int g_initialized = 0;

PyObject* initialize(PyObject*, const Args&) {
    if (g_initialized) Py_RETURN_NONE;
    if (!guarded([] { Tarvo::InitializeLibrary(0x01020002); return true; }, false)) return nullptr;
    g_initialized = 1;
    Py_RETURN_NONE;
}

PyObject* terminate(PyObject*, const Args&) {
    // Ending a session wakes blocked calls and stops event threads: no interpreter lock meanwhile.
    if (!call_nogil([] { Tarvo::TerminateLibrary(); })) return nullptr;
    g_initialized = 0;
    Py_RETURN_NONE;
}

PyObject* get_version(PyObject*, const Args& a) {
    if (a.flag(0)) return guarded([] { return genapi::text(Tarvo::GetLibraryVersionText()); });
    return guarded([] { return PyLong_FromUnsignedLong(Tarvo::GetLibraryVersion()); });
}

constexpr Param kAsTextParam[] = {{"as_text", Conv::Bool, dTrue}};

}  // namespace

extern const MethodDef kCreateSystemDef;

namespace tl {

const MethodDef kLibraryFunctions[] = {
    {"initialize", initialize, {}, "\n    This function must be called before using other Tarvo functions.\n    ", nullptr,
     Kind::Function},
    {"terminate", terminate, {}, "\n    This function must be called when Tarvo is no longer used.\n    ", nullptr,
     Kind::Function},
    {"get_version", get_version, kAsTextParam,
     "\n    Get the version of the Tarvo library.\n\n    :param bool as_text: True for the version text, False for the "
     "number\n        (bits 31-24 major version, 23-16 minor version, 15-0 subminor version).\n    ",
     nullptr, Kind::Function},
    kCreateSystemDef,
};

int bind_library(PyObject* ns) { return bind_functions(ns, kLibraryFunctions); }

}  // namespace tl
}  // namespace pelkora
