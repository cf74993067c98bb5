// registration.cpp — the transport layer's stage of the start-up: its enumerations before the callback
// runtime, which names their members; its classes after the GenApi node classes. A new class file
// defines its ClassSpec; its place in the class tree is its line in kClassList below.
#include "core/enum_builder.h"
#include "core/registration.h"
#include "Tarvo/tl/module_wrapper.h"
#include "Tarvo/tl/port.h"

namespace pelkora {

using namespace core;

extern const ClassSpec kPyZtPortURLInfoSpec, kPyZtPortInfoSpec, kPyZtPortSpec, kPyZtFeatureBagSpec,
    kPyZtPixelComponentValueSpec, kPyZtPixelComponentInfoSpec, kPyZtPixelFormatInfoSpec, kPyZtImageSpec,
    kPyZtStreamBufferInfoSpec, kPyZtStreamBufferSpec, kPyZtDataStreamInfoSpec, kPyZtDataStreamSpec,
    kPyZtDataStreamListSpec, kPyZtDeviceInfoSpec, kPyZtDeviceSpec, kPyZtDeviceListSpec, kPyZtInterfaceInfoSpec,
    kPyZtInterfaceSpec, kPyZtSystemInfoSpec, kPyZtSystemSpec, kPyZtSystemListSpec;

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

constexpr const ClassSpec* kClassList[] = {
    &kPyZtPortURLInfoSpec,      &kPyZtPortInfoSpec,       &kPyZtPortSpec,
    &kPyZtFeatureBagSpec,       &kPyZtPixelComponentValueSpec, &kPyZtPixelComponentInfoSpec,
    &kPyZtPixelFormatInfoSpec,  &kPyZtImageSpec,          &kPyZtStreamBufferInfoSpec,
    &kPyZtStreamBufferSpec,     &kPyZtDataStreamInfoSpec, &kPyZtDataStreamSpec,
    &kPyZtDataStreamListSpec,   &kPyZtDeviceInfoSpec,     &kPyZtDeviceSpec,
    &kPyZtDeviceListSpec,       &kPyZtInterfaceInfoSpec,  &kPyZtInterfaceSpec,
    &kPyZtSystemInfoSpec,       &kPyZtSystemSpec,         &kPyZtSystemListSpec,
};
constexpr Statement kClassBody[] = {
    bind_port, bind_feature_bag, bind_pixel_component_value, bind_pixel_format_info, bind_image, bind_stream_buffer, bind_data_stream_info, bind_data_stream,
    [](PyObject* ns) { return import_from(ns, "sleep", "time", "sleep"); },  // the acquisition loops' pause
    bind_data_stream_list, bind_device, bind_interface, bind_system, bind_lists, bind_library,
};
constexpr MethodDef kClassFunctions[] = {
    unpickler<kPyZtDeviceListSpec>("__pyx_unpickle_PyZtDeviceList"),
    unpickler<kPyZtSystemListSpec>("__pyx_unpickle_PyZtSystemList"),
};

}  // namespace

extern constinit const Stage kDeclarations{{}, kDeclarationBody};
extern constinit const Stage kClasses{kClassList, kClassBody, kClassFunctions};

}  // namespace tl
}  // namespace pelkora
