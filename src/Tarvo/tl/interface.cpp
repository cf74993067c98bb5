// interface.cpp — PyZtInterface, one interface of a system: its cameras (count, information, availability,
// opening by index, by ID or the first), type, device-list time-out, information, port and events. It
// owns nothing and carries its system's cell, so it refuses use once that system is released.
#include "Tarvo/tl/module_wrapper.h"

namespace pelkora {

using namespace core;
using namespace tl;
using Tarvo::IZtInterface;

namespace {

constexpr char kType[] = "EZtInterfaceType";

// Setter for update_device_list_timeout. It returns -1 with a Python error set when the wrapper is
// not live or the value does not convert, and 0 after the library takes the new time-out. The
// bound UINT64_MAX admits every uint64_t value. guarded hands back its second argument, -1, when
// the library call fails.
int set_timeout(PyObject* self, PyObject* value) {
    auto* i = live<IZtInterface>(self);
    unsigned long long ms = 0;
    if (!i || !to_uint64(value, "uint64_t", ms, UINT64_MAX)) return -1;
    return guarded(
        [&] {
            i->SetUpdateDeviceListTimeout(ms);
            return 0;
        },
        -1);
}

// Rescans through the library and returns its result as a Python bool. Read device_count after
// this call, because the count reflects the last scan.
PyObject* update_device_list(PyObject* self, const Args&) {
    auto* i = live<IZtInterface>(self);
    if (!i) return nullptr;
    return guarded([&] { return PyBool_FromLong(i->UpdateDeviceList()); });
}

// Device information by index is the interface's: it carries the interface's (that is, its system's) cell.
PyObject* get_device_info(PyObject* self, const Args& a) {
    auto* i = live<IZtInterface>(self);
    if (!i) return nullptr;
    // The view is made before the library is touched, so a failed allocation returns without
    // calling the interface.
    Ref view = Ref::steal(make(kPyZtDeviceInfoSpec));
    void* ptr = nullptr;
    if (!view || !guarded(
                     [&] {
                         // The index is passed through unchecked here. Valid values run from 0 to
                         // device_count - 1.
                         ptr = i->GetIZtDeviceInfo(a.u64(0));
                         return true;
                     },
                     false))
        return nullptr;
    // Binding the view to the system's cell makes the device information refuse use after that
    // system is released, as the interface itself does.
    common::point(view.get(), ptr, mod(self)->ev.cell);
    return view.release();
}

PyObject* is_device_available(PyObject* self, const Args& a) {
    auto* i = live<IZtInterface>(self);
    // The flags, the second argument, are converted before any library call. A bad flag value
    // therefore raises without querying the device.
    int flags = 0;
    if (!i || !access_flags(a.obj(1), flags)) return nullptr;
    return guarded([&] { return PyBool_FromLong(i->IsDeviceAvailable(a.u64(0), flags)); });
}

// Opens a device through `open` into a new wrapper that keeps this interface.
template <class Open>
PyObject* open_device(PyObject* self, Open&& open) {
    // The wrapper is made before the device is opened, so a failed allocation never opens a device
    // that would then have no owner.
    Ref device = Ref::steal(make(kPyZtDeviceSpec));
    if (!device) return nullptr;
    // r stays null when `open` throws, and guarded then turns the library error into a Python one.
    Tarvo::IZtDeviceReleasable* r = nullptr;
    if (!guarded(
            [&] {
                r = open();
                return true;
            },
            false))
        return nullptr;
    // Hands the opened device to the new wrapper, which becomes responsible for releasing it.
    if (!own<Tarvo::IZtDeviceReleasable, Tarvo::IZtDevice>(device.get(), r)) return nullptr;
    // The device keeps a reference to this interface object, so the interface wrapper outlives
    // every device opened through it.
    set_field(mod(device.get())->interface, self);
    return device.release();
}

PyObject* create_device_by_id(PyObject* self, const Args& a) {
    auto* i = live<IZtInterface>(self);
    std::string id;
    int flags = 0;
    // Every argument is converted before open_device runs. A non-encodable ID or a bad flag
    // therefore opens nothing and makes no wrapper.
    if (!i || !common::strict_utf8(a.obj(0), "device_id", id) || !access_flags(a.obj(1), flags)) return nullptr;
    // The lambda captures by reference, which is sound because open_device calls it before
    // returning. `id` is still alive while the gcstring is built.
    return open_device(self, [&] { return i->CreateIZtDeviceById(GenICam::gcstring(id.c_str()), flags); });
}

PyObject* create_device_by_index(PyObject* self, const Args& a) {
    auto* i = live<IZtInterface>(self);
    int flags = 0;
    if (!i || !access_flags(a.obj(1), flags)) return nullptr;
    return open_device(self, [&] { return i->CreateIZtDeviceByIndex(a.u64(0), flags); });
}

PyObject* create_first_device(PyObject* self, const Args& a) {
    auto* i = live<IZtInterface>(self);
    int flags = 0;
    if (!i || !access_flags(a.obj(0), flags)) return nullptr;
    return open_device(self, [&] { return i->CreateFirstIZtDevice(flags); });
}

// DOC fixes the class name for the read-only entries. The writable time-out uses PELKORA_RW_DOC
// instead.
#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtInterface", name, type, what)
// Each entry is a name, a getter, a setter (nullptr when read-only) and a docstring. Only
// update_device_list_timeout is writable, through set_timeout.
constexpr PropDef kProps[] = {
    {"interface_type", module_enum<&IZtInterface::GetInterfaceType, kType>, nullptr,
     DOC("interface_type", "EZtInterfaceType", "Type of the interface.")},
    {"device_count", module_value<&IZtInterface::GetDeviceCount>, nullptr,
     DOC("device_count", "int", "Number of devices. Call update_device_list() before reading it.")},
    {"update_device_list_timeout", module_value<&IZtInterface::GetUpdateDeviceListTimeout>, set_timeout,
     PELKORA_RW_DOC("PyZtInterface", "update_device_list_timeout", "int",
                    "Timeout in milliseconds (ms) when updating device list.")},
    {"info", info_prop<&IZtInterface::GetIZtInterfaceInfo>, nullptr,
     DOC("info", "PyZtInterfaceInfo", "Interface information.")},
    {"port", port_prop<&IZtInterface::GetIZtPort>, nullptr, DOC("port", "PyZtPort", "GenTL port of the interface.")},
};
#undef DOC

// These tables name each method's arguments and their conversions. Every access_flags argument
// defaults to ETLDeviceAccessFlags.AccessControl.
constexpr Param kIndexParam[] = {{"index", Conv::SizeT}};
// Unlike the open methods, is_device_available names its second argument "flag" and gives it no
// default here.
constexpr Param kAvailableParams[] = {{"index", Conv::SizeT}, {"flag"}};
constexpr Param kByIdParams[] = {{"device_id", Conv::Unicode},
                                 {"access_flags", Conv::Object, dMember("ETLDeviceAccessFlags.AccessControl")}};
constexpr Param kByIndexParams[] = {{"index", Conv::SizeT},
                                    {"access_flags", Conv::Object, dMember("ETLDeviceAccessFlags.AccessControl")}};
constexpr Param kFirstParams[] = {{"access_flags", Conv::Object, dMember("ETLDeviceAccessFlags.AccessControl")}};

// OPEN_DOC joins string literals at compile time. `param` is empty for create_first_device, which
// takes no index or ID.
#define OPEN_DOC(what, param)                                                                                        \
    "\n        " what "\n\n" param "        :param ETLDeviceAccessFlags access_flags: Access flags of the device.\n" \
    "        :rtype: PyZtDevice\n        "
// Event start and stop reuse the module-wide wrappers, which check that the source supports event
// acquisition.
constexpr MethodDef kMethods[] = {
    {"update_device_list",
     update_device_list,
     {},
     "\n        Update device list by re-scanning devices.\n\n        :return: True if the device list was "
     "updated.\n        ",
     "bool"},
    {"get_device_info", get_device_info, kIndexParam,
     "\n        Get the information of a device.\n\n        :param int index: Index of the device, from 0 to "
     "device_count - 1.\n        :rtype: PyZtDeviceInfo\n        ",
     "PyZtDeviceInfo"},
    {"is_device_available", is_device_available, kAvailableParams,
     "\n        Check whether a device can be opened with the access flags.\n\n        :param int index: Index of "
     "the device, from 0 to device_count - 1.\n        :param ETLDeviceAccessFlags flag: Access flags.\n        ",
     "bool"},
    {"create_device_by_id", create_device_by_id, kByIdParams,
     OPEN_DOC("Open the device module with the device ID.", "        :param str device_id: ID of the device.\n"),
     "PyZtDevice"},
    {"create_device_by_index", create_device_by_index, kByIndexParams,
     OPEN_DOC("Open the device module with the index.",
              "        :param int index: Index of the device, from 0 to device_count - 1.\n"),
     "PyZtDevice"},
    {"create_first_device", create_first_device, kFirstParams,
     OPEN_DOC("Open the first detected device module of GenTL and acquire the module.", ""), "PyZtDevice"},
    {"start_event_acquisition", wrapper_start_events, {}, kStartEventsDoc},
    {"stop_event_acquisition", wrapper_stop_events, {}, kStopEventsDoc},
};
#undef OPEN_DOC

// The operation names start with "_null". The four callback operations come after the ones defined
// here, in the order register, deregister one, deregister all, list.
constexpr const char* kOps[] = {"_null",
                                "update_device_list",
                                "get_device_info",
                                "is_device_available",
                                "create_device_by_id",
                                "create_device_by_index",
                                "create_first_device",
                                "start_event_acquisition",
                                "stop_event_acquisition",
                                "register_callback",
                                "deregister_callback",
                                "deregister_callbacks",
                                "get_registered_callbacks"};

}  // namespace

// Wraps an interface that the system owns. The same pointer serves as the callback source and the
// typed object, and the cell is the system's. Storing `system` as parent keeps the system object
// alive while this wrapper exists.
PyObject* tl::new_interface(IZtInterface* iface, const Cell& cell, PyObject* system) {
    Ref view = Ref::steal(make(kPyZtInterfaceSpec));
    if (!view) return nullptr;
    borrow(view.get(), iface, iface, cell);
    set_field(mod(view.get())->parent, system);
    return view.release();
}

// The false owns flag makes finalize deregister this interface's callbacks and forget its records
// instead of releasing anything. There is also no release function.
extern const tl::ModuleKind tl::kInterfaceKind{SourceKey::Interface, &kPyZtInterfaceSpec, &kPyZtInterfaceInfoSpec,
                                               false, nullptr};
// The interface inherits the common module base and uses the ModuleObj layout that every module
// wrapper shares.
extern const ClassSpec kPyZtInterfaceSpec{
    .name = "PyZtInterface",
    .base = &kPyZtBaseModuleSpec,
    .hooks = hooks<ModuleObj>(),
    .doc = "\n    Class for GenTL Interface module.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
