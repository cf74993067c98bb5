// device.cpp — PyZtDevice, one opened camera: its data streams, the AcquisitionStart and AcquisitionStop
// commands, loss detection, its local and remote ports and its information.
#include "Tarvo/tl/module_wrapper.h"

#include "core/state.h"

namespace pelkora {

using namespace core;
using namespace tl;
using Tarvo::IZtDevice;

namespace {

// Waits 0.1 s through the module's `sleep` (looked up now, so a test may replace it), then asks.
PyObject* is_device_lost(PyObject* self) {
    // The device is checked before the pause too, so a released or unbound device returns null at
    // once without waiting 0.1 s.
    if (!live<IZtDevice>(self)) return nullptr;
    PyObject* sleep = lookup_global("sleep");
    if (!sleep) return nullptr;
    Ref pause = Ref::steal(PyFloat_FromDouble(0.1));
    if (!pause) return nullptr;
    // The sleep function is called with a Python float of 0.1. If the call raises, for example
    // through a replaced `sleep`, the error comes back as null and the device is not asked.
    Ref r = Ref::steal(PyObject_CallOneArg(sleep, pause.get()));
    if (!r) return nullptr;
    auto* d = live<IZtDevice>(self);  // the wait ran Python code: the device may be gone now
    if (!d) return nullptr;
    // IsDeviceLost is asked only after the wait, on the pointer fetched again after it. Its result
    // becomes a Python bool inside guarded.
    return guarded([&] { return PyBool_FromLong(d->IsDeviceLost()); });
}

// The Python wrapper is made before the library is touched, so a failed allocation returns before
// any stream is opened. The stream is then opened at the index from the first argument, handed to
// the wrapper, and linked to this device.
PyObject* create_datastream(PyObject* self, const Args& a) {
    auto* d = live<IZtDevice>(self);
    if (!d) return nullptr;
    Ref stream = Ref::steal(make(kPyZtDataStreamSpec));
    if (!stream) return nullptr;
    Tarvo::IZtDataStreamReleasable* r = nullptr;
    // guarded yields false when the call did not complete. The function then returns null, and the
    // `stream` Ref drops the still-empty wrapper.
    if (!guarded(
            [&] {
                r = d->CreateIZtDataStream(a.u64(0), 0);
                return true;
            },
            false))
        return nullptr;
    // The wrapper takes ownership of `r` before the parent is set. If this fails, null is returned
    // and the Ref drops the wrapper.
    if (!own<Tarvo::IZtDataStreamReleasable, Tarvo::IZtDataStream>(stream.get(), r)) return nullptr;
    set_field(mod(stream.get())->parent, self);
    // The new reference passes to the caller; the Ref gives it up and no longer drops it.
    return stream.release();
}

// Shared by start and stop. The command runs through `unlocked` with the device's event cell, that
// is, without the interpreter lock. The result is None on success and null on failure.
PyObject* acquisition(PyObject* self, bool start) {
    auto* d = live<IZtDevice>(self);
    if (!d) return nullptr;
    return unlocked(mod(self)->ev.cell, [&] { start ? d->AcquisitionStart() : d->AcquisitionStop(); }) ? none()
                                                                                                       : nullptr;
}
PyObject* acquisition_start(PyObject* self, const Args&) { return acquisition(self, true); }
PyObject* acquisition_stop(PyObject* self, const Args&) { return acquisition(self, false); }

// Releasing a device releases every node callback of the process, on whatever node map: the documented
// behaviour programs rely on. Errors are dropped (release_module); the device is given back regardless.
void drop_node_callbacks(PyObject*) { Ref r = Ref::steal(deregister_node_all()); }
// release_module is given drop_node_callbacks as the step it runs while the device is given back.
PyObject* release(PyObject* self, const Args&) { return release_module(self, drop_node_callbacks); }

// DOC fixes the class name to PyZtDevice for every property doc below, and is undefined right
// after the table.
#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtDevice", name, type, what)
// Each row gives a property name, its getter, a third slot that is null in every row, and a doc.
// is_device_lost is listed here as a property, so reading it pauses for 0.1 s.
constexpr PropDef kProps[] = {
    {"interface", field_prop<IZtDevice, &ModuleObj::interface>, nullptr,
     DOC("interface", "PyZtInterface", "Interface of the device.")},
    {"local_port", port_prop<&IZtDevice::GetLocalIZtPort>, nullptr,
     DOC("local_port", "PyZtPort", "GenTL port of the device module (host side).")},
    {"remote_port", port_prop<&IZtDevice::GetRemoteIZtPort, true>, nullptr,
     DOC("remote_port", "PyZtPort", "GenTL port of the remote device (camera side).")},
    {"info", info_prop<&IZtDevice::GetIZtDeviceInfo>, nullptr, DOC("info", "PyZtDeviceInfo", "Device information.")},
    {"datastream_count", module_value<&IZtDevice::GetDataStreamCount>, nullptr,
     DOC("datastream_count", "int", "Number of data streams.")},
    {"is_device_lost", is_device_lost, nullptr,
     DOC("is_device_lost", "bool", "True if the device is lost. Reading it waits 0.1 seconds.")},
};
#undef DOC

// A single size_t parameter with default 0, so create_datastream() called without arguments opens
// stream 0.
constexpr Param kIndexParam[] = {{"index", Conv::SizeT, dInt(0)}};

constexpr MethodDef kMethods[] = {
    {"__exit__", wrapper_exit, kExitParams, "\n        Release the device at the end of a with block.\n        "},
    {"release", release, {}, "\n        Release the resource used by this PyZtDevice module.\n        "},
    {"create_datastream", create_datastream, kIndexParam,
     "\n        Open a data stream module.\n\n        :param int index: Index of the data stream, from 0 to "
     "datastream_count - 1.\n        :rtype: PyZtDataStream\n        ",
     "PyZtDataStream"},
    {"acquisition_start",
     acquisition_start,
     {},
     "\n        Execute AcquisitionStart command to start data transmission\n        "},
    {"acquisition_stop",
     acquisition_stop,
     {},
     "\n        Execute AcquisitionStop command to stop data transmission\n        "},
    {"start_event_acquisition", wrapper_start_events, {}, kStartEventsDoc},
    {"stop_event_acquisition", wrapper_stop_events, {}, kStopEventsDoc},
};

// Lists operation names, some of which have no row in kMethods here, such as _create_device and
// the callback operations.
constexpr const char* kOps[] = {"_null",
                                "_init_pointer",
                                "release",
                                "create_datastream",
                                "acquisition_start",
                                "acquisition_stop",
                                "start_event_acquisition",
                                "stop_event_acquisition",
                                "_create_device",
                                "register_callback",
                                "deregister_callback",
                                "deregister_callbacks",
                                "get_registered_callbacks"};

}  // namespace

// Follows the 0 or -1 convention. The steps are: parse the flags, require a system that holds its
// module, open a device, take ownership, fetch its interface, then wrap the interface and link the
// interface and system fields.
int tl::create_device(PyObject* device, PyObject* system, PyObject* flags_arg) {
    int flags = 0;
    // access_flags converts flags_arg into `flags`; a failed conversion returns -1.
    if (!access_flags(flags_arg, flags)) return -1;
    ModuleObj* s = mod(system);
    if (!s->held) return common::raise_empty_holder(), -1;  // a borrowed system opens nothing
    auto* sys = static_cast<Tarvo::IZtSystem*>(s->typed);
    Tarvo::IZtDeviceReleasable* r = nullptr;
    if (!guarded(
            [&] {
                // The device is opened through the system with the parsed access flags.
                r = sys->CreateFirstIZtDevice(flags);
                return true;
            },
            false))
        return -1;
    // Ownership passes to `device` before the interface is fetched, so a failure in any later step
    // leaves the opened device held by `device` rather than loose.
    if (!own<Tarvo::IZtDeviceReleasable, IZtDevice>(device, r)) return -1;
    Tarvo::IZtInterface* iface = nullptr;
    if (!guarded(
            [&] {
                iface = r->GetIZtInterface();
                return true;
            },
            false))
        return -1;
    // The interface lives as long as its system: it carries the system's cell and keeps the system.
    Ref view = Ref::steal(new_interface(iface, s->ev.cell, system));
    if (!view) return -1;
    set_field(mod(device)->interface, view.get());
    // The system becomes the device's parent, just as create_datastream makes the device the
    // stream's parent.
    set_field(mod(device)->parent, system);
    return 0;
}

// Ties SourceKey::Device to the device and device-info class specs and to `release`.
extern const tl::ModuleKind tl::kDeviceKind{SourceKey::Device, &kPyZtDeviceSpec, &kPyZtDeviceInfoSpec, true, release};
// PyZtDevice derives from the base module spec and takes its properties, operations and methods
// from the tables above.
extern const ClassSpec kPyZtDeviceSpec{
    .name = "PyZtDevice",
    .base = &kPyZtBaseModuleSpec,
    .hooks = hooks<ModuleObj>(),
    .doc = "\n    Class for GenTL Device module.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
