// registration.cpp — the transport layer's stages of the start-up: its enumerations before the callback
// runtime, which names their members; its classes after the GenApi node classes, in two stages with the
// image stage (Tarvo/image) between them, where the class tree has the image classes: the ports and the
// feature bag, then streams, devices, interfaces and systems. A new class file defines its ClassSpec; its
// place in the class tree is its line in kPortList or kClassList below.
#include "core/enum_builder.h"
#include "core/registration.h"
#include "Tarvo/tl/module_wrapper.h"
#include "Tarvo/tl/classes.h"

namespace pelkora {

using namespace core;

namespace tl {
namespace {

constexpr Statement kDeclarationBody[] = {
    [](PyObject* ns) { return enums::bind_group(ns, enums::Group::PixelFormat); },  // pixel formats and their parts
    [](PyObject* ns) { return enums::bind_group(ns, enums::Group::TLDef); },        // transport-layer kinds and events
    [](PyObject* ns) { return enums::bind_group(ns, enums::Group::GenTLDef); },     // the producer's own codes
};

// Binds `name` to an attribute of a standard module in the namespace.
int import_from(PyObject* ns, const char* name, const char* module, const char* attr) {
    PyObject* m = PyImport_ImportModule(module);
    if (!m) return -1;
    PyObject* v = PyObject_GetAttrString(m, attr);
    Py_DECREF(m);
    if (!v) return -1;
    int r = PyDict_SetItemString(ns, name, v);
    Py_DECREF(v);
    return r;
}

constexpr const ClassSpec* kPortList[] = {
    &kPyZtPortURLInfoSpec,
    &kPyZtPortInfoSpec,
    &kPyZtPortSpec,
    &kPyZtFeatureBagSpec,
};
constexpr Statement kPortBody[] = {
    [](PyObject*) { return name_port_class(kPyZtPortSpec), 0; },  // the port every module wrapper makes
};

constexpr const ClassSpec* kClassList[] = {
    // streams and their buffers
    &kPyZtStreamBufferInfoSpec,
    &kPyZtStreamBufferSpec,
    &kPyZtDataStreamInfoSpec,
    &kPyZtDataStreamSpec,
    &kPyZtDataStreamListSpec,
    // devices, interfaces, systems
    &kPyZtDeviceInfoSpec,
    &kPyZtDeviceSpec,
    &kPyZtDeviceListSpec,
    &kPyZtInterfaceInfoSpec,
    &kPyZtInterfaceSpec,
    &kPyZtSystemInfoSpec,
    &kPyZtSystemSpec,
    &kPyZtSystemListSpec,
};
// The four callback methods of an event source, after the methods its spec carries; the callback runtime,
// below this layer, knows the class from here on.
template <SourceKey Key, const ClassSpec& Cls>
int bind_callbacks_of(PyObject*) {
    return bind_callbacks(Key, Cls);
}

constexpr Statement kClassBody[] = {
    bind_callbacks_of<SourceKey::StreamBuffer, kPyZtStreamBufferSpec>,
    bind_callbacks_of<SourceKey::DataStream, kPyZtDataStreamSpec>,
    [](PyObject* ns) { return import_from(ns, "sleep", "time", "sleep"); },  // the acquisition loops' pause
    bind_callbacks_of<SourceKey::Device, kPyZtDeviceSpec>,
    bind_callbacks_of<SourceKey::Interface, kPyZtInterfaceSpec>,
    bind_callbacks_of<SourceKey::System, kPyZtSystemSpec>,
    bind_library,  // the library's module functions
};
constexpr MethodDef kClassFunctions[] = {
    unpickler<kPyZtDeviceListSpec>("__pyx_unpickle_PyZtDeviceList"),
    unpickler<kPyZtSystemListSpec>("__pyx_unpickle_PyZtSystemList"),
};

}  // namespace

extern constinit const Stage kDeclarations{{}, kDeclarationBody};
extern constinit const Stage kPorts{kPortList, kPortBody};
extern constinit const Stage kClasses{kClassList, kClassBody, kClassFunctions};

}  // namespace tl
}  // namespace pelkora
