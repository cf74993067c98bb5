// system.cpp — PyZtSystem, the GenTL system (producer): its interfaces, its first camera, its information,
// port, vendor and events; and the module function create_system that opens one.
#include "Tarvo/tl/module_wrapper.h"

#include "Tarvo/Tarvo_TL.h"

namespace pelkora {

using namespace core;
using namespace tl;
using Tarvo::IZtSystem;

namespace {

// The enumeration name for the vendor property, as a static array so it can be a template argument
// of module_enum.
constexpr char kVendor[] = "EZtSystemVendor";

// Returns nullptr when live gives no system. Otherwise the library call runs inside guarded, and
// its bool result becomes a Python bool.
PyObject* update_interface_list(PyObject* self, const Args&) {
    auto* s = live<IZtSystem>(self);
    if (!s) return nullptr;
    return guarded([&] { return PyBool_FromLong(s->UpdateInterfaceList()); });
}

PyObject* get_interface(PyObject* self, const Args& a) {
    auto* s = live<IZtSystem>(self);
    if (!s) return nullptr;
    Tarvo::IZtInterface* iface = nullptr;
    // The lambda only stores the pointer and returns true, so a library failure shows up as
    // guarded's fallback value false.
    if (!guarded(
            [&] {
                iface = s->GetIZtInterface(a.u64(0));
                return true;
            },
            false))
        return nullptr;
    // Wrapping happens outside guarded. The interface object gets the system's event cell and self
    // as its parent.
    return new_interface(iface, mod(self)->ev.cell, self);
}

// An empty PyZtDevice object is made first, and create_device opens it from access_flags (argument
// 0). A negative result lets the Ref drop the half-built object. Only on success is the reference
// handed to the caller.
PyObject* create_first_device(PyObject* self, const Args& a) {
    if (!live<IZtSystem>(self)) return nullptr;
    Ref device = Ref::steal(make(kPyZtDeviceSpec));
    if (!device || create_device(device.get(), self, a.obj(0)) < 0) return nullptr;
    return device.release();
}

// Both arguments go through to_enum_int with wide false, so each may be a member or a plain int
// within int range. The Python object is allocated before the library call, so a failed allocation
// never opens a system.
PyObject* create_system(PyObject*, const Args& a) {
    long long vendor = 0, types = 0;
    Ref system = Ref::steal(make(kPyZtSystemSpec));
    if (!system || !to_enum_int(a.obj(0), "EZtSystemVendor", false, vendor) ||
        !to_enum_int(a.obj(1), "EZtInterfaceType", false, types))
        return nullptr;
    Tarvo::IZtSystemReleasable* r = nullptr;
    if (!guarded(
            [&] {
                r = Tarvo::CreateIZtSystem(static_cast<Tarvo::EZtSystemVendor_t>(vendor),
                                           static_cast<Tarvo::EZtInterfaceType_t>(types));
                return true;
            },
            false))
        return nullptr;
    // own hands the releasable system to the object. If it fails, the Ref drops the object and the
    // call returns nullptr.
    if (!own<Tarvo::IZtSystemReleasable, IZtSystem>(system.get(), r)) return nullptr;
    return system.release();
}

#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtSystem", name, type, what)
// All four properties are read-only. interface_count reflects the list only as of the last
// update_interface_list call.
constexpr PropDef kProps[] = {
    {"vendor", module_enum<&IZtSystem::GetSystemVendor, kVendor>, nullptr,
     DOC("vendor", "EZtSystemVendor", "Vendor of the system.")},
    {"port", port_prop<&IZtSystem::GetIZtPort>, nullptr, DOC("port", "PyZtPort", "GenTL port of the system.")},
    {"info", info_prop<&IZtSystem::GetIZtSystemInfo>, nullptr, DOC("info", "PyZtSystemInfo", "System information.")},
    {"interface_count", module_value<&IZtSystem::GetInterfaceCount>, nullptr,
     DOC("interface_count", "int", "Number of interfaces. Call update_interface_list() before reading it.")},
};
#undef DOC

// SizeT conversion refuses a negative index, or one above SIZE_MAX, before the library is called.
constexpr Param kIndexParam[] = {{"index", Conv::SizeT}};
// When omitted, access_flags defaults to the member ETLDeviceAccessFlags.AccessControl.
constexpr Param kAccessParam[] = {{"access_flags", Conv::Object, dMember("ETLDeviceAccessFlags.AccessControl")}};

// __exit__, release and the event start/stop entries reuse shared wrapper functions and
// docstrings. The other methods are defined above.
constexpr MethodDef kMethods[] = {
    {"__exit__", wrapper_exit, kExitParams, "\n        Release the system at the end of a with block.\n        "},
    {"release", wrapper_release, {}, "\n        Release the resource used by this PyZtSystem module.\n        "},
    {"update_interface_list",
     update_interface_list,
     {},
     "\n        Update the interface list.\n\n        :return: True if the interface list was changed.\n        ",
     "bool"},
    {"get_interface", get_interface, kIndexParam,
     "\n        Get an interface module.\n\n        :param int index: Index of the interface, from 0 to "
     "interface_count - 1.\n        :rtype: PyZtInterface\n        ",
     "PyZtInterface"},
    {"create_first_device", create_first_device, kAccessParam,
     "\n        Open the first detected device module of GenTL and acquire the module.\n\n        :param "
     "ETLDeviceAccessFlags access_flags: Access flags of the device.\n        :rtype: PyZtDevice\n        ",
     "PyZtDevice"},
    {"start_event_acquisition", wrapper_start_events, {}, kStartEventsDoc},
    {"stop_event_acquisition", wrapper_stop_events, {}, kStopEventsDoc},
};

// Omitted arguments default to EZtSystemVendor.Default and EZtInterfaceType.All, which are passed
// as members.
constexpr Param kCreateParams[] = {
    {"system_vendor", Conv::Object, dMember("EZtSystemVendor.Default")},
    {"interface_type", Conv::Object, dMember("EZtInterfaceType.All")},
};

// Operation names, including the callback registration ones, which have no entry in kMethods.
constexpr const char* kOps[] = {"_null",
                                "_init_pointer",
                                "release",
                                "update_interface_list",
                                "get_interface",
                                "create_first_device",
                                "start_event_acquisition",
                                "stop_event_acquisition",
                                "register_callback",
                                "deregister_callback",
                                "deregister_callbacks",
                                "get_registered_callbacks"};

}  // namespace

// Registered as a module-level function (Kind::Function), not as a method of PyZtSystem.
extern const MethodDef kCreateSystemDef{
    "create_system",
    create_system,
    kCreateParams,
    "\n    Open the system module and interface module of GenTL.\n\n    :param EZtSystemVendor system_vendor: Vendor "
    "of the system.\n    :param EZtInterfaceType interface_type: Interface types to open.\n    :rtype: PyZtSystem\n    ",
    "PyZtSystem",
    Kind::Function};

// Ties SourceKey::System to the system class and its info class, with wrapper_release as the
// release routine.
extern const tl::ModuleKind tl::kSystemKind{SourceKey::System, &kPyZtSystemSpec, &kPyZtSystemInfoSpec, true,
                                            wrapper_release};
// Designated initializers: any ClassSpec field not named here keeps its default.
extern const ClassSpec kPyZtSystemSpec{
    .name = "PyZtSystem",
    .base = &kPyZtBaseModuleSpec,
    .hooks = hooks<ModuleObj>(),
    .doc = "\n    Class for GenTL System Module.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
