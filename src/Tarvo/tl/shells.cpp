// shells.cpp — transport-layer classes whose members arrive with their own work: each exists with its
// name, base, layout and internal operation table, so the class tree is complete from the start.
// A class that gets its real file leaves this one; the subsystem's registration.cpp stays as it is.
#include "core/shell.h"
#include "runtime/pyzt_base.h"
#include "runtime/pyzt_callback_manager.h"

namespace pelkora {

using namespace core;

constexpr const char* kPyZtFeatureBagOps[] = {"_null", "release", "store_nodemap_to_bag", "store_string_to_bag", "store_file_to_bag", "load", "save_to_string", "save_to_file"};
extern const ClassSpec kPyZtFeatureBagSpec{"PyZtFeatureBag", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtFeatureBagOps};
constexpr const char* kPyZtPixelComponentValueOps[] = {"_null", "get_value", "get_pixel_component", "get_value_f"};
extern const ClassSpec kPyZtPixelComponentValueSpec{"PyZtPixelComponentValue", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelComponentValueOps};
constexpr const char* kPyZtPixelComponentInfoOps[] = {"_null"};
extern const ClassSpec kPyZtPixelComponentInfoSpec{"PyZtPixelComponentInfo", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelComponentInfoOps};
constexpr const char* kPyZtPixelFormatInfoOps[] = {"_null", "get_pixel_color_filter"};
extern const ClassSpec kPyZtPixelFormatInfoSpec{"PyZtPixelFormatInfo", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelFormatInfoOps};
constexpr const char* kPyZtImageOps[] = {"_null", "release", "get_image_data", "get_roi_image", "get_pixel_component_value", "clone", "clear_component_data", "import_component_data", "export_component_data", "is_same_image", "store_computed_image"};
extern const ClassSpec kPyZtImageSpec{"PyZtImage", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtImageOps};
constexpr const char* kPyZtStreamBufferInfoOps[] = {"_null"};
extern const ClassSpec kPyZtStreamBufferInfoSpec{"PyZtStreamBufferInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtStreamBufferInfoOps};
constexpr const char* kPyZtStreamBufferOps[] = {"_null", "_init_pointer", "release", "get_image", "get_chunk_nodemap", "start_event_acquisition", "stop_event_acquisition", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtStreamBufferSpec{"PyZtStreamBuffer", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtStreamBufferOps};
constexpr const char* kPyZtDataStreamInfoOps[] = {"_null"};
extern const ClassSpec kPyZtDataStreamInfoSpec{"PyZtDataStreamInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtDataStreamInfoOps};
constexpr const char* kPyZtDataStreamOps[] = {"_null", "_init_pointer", "release", "retrieve_buffer", "start_acquisition", "stop_acquisition", "start_event_acquisition", "stop_event_acquisition", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtDataStreamSpec{"PyZtDataStream", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtDataStreamOps};
constexpr const char* kPyZtDataStreamListOps[] = {"release", "register", "deregister", "retrieve_buffer", "start_acquisition", "stop_acquisition"};
extern const ClassSpec kPyZtDataStreamListSpec{"PyZtDataStreamList", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtDataStreamListOps};
constexpr const char* kPyZtDeviceInfoOps[] = {"_null"};
extern const ClassSpec kPyZtDeviceInfoSpec{"PyZtDeviceInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtDeviceInfoOps};
constexpr const char* kPyZtDeviceOps[] = {"_null", "_init_pointer", "release", "create_datastream", "acquisition_start", "acquisition_stop", "start_event_acquisition", "stop_event_acquisition", "_create_device", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtDeviceSpec{"PyZtDevice", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtDeviceOps};
constexpr const char* kPyZtInterfaceInfoOps[] = {"_null"};
extern const ClassSpec kPyZtInterfaceInfoSpec{"PyZtInterfaceInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtInterfaceInfoOps};
constexpr const char* kPyZtInterfaceOps[] = {"_null", "update_device_list", "get_device_info", "is_device_available", "create_device_by_id", "create_device_by_index", "create_first_device", "start_event_acquisition", "stop_event_acquisition", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtInterfaceSpec{"PyZtInterface", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtInterfaceOps};
constexpr const char* kPyZtSystemInfoOps[] = {"_null"};
extern const ClassSpec kPyZtSystemInfoSpec{"PyZtSystemInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtSystemInfoOps};
constexpr const char* kPyZtSystemOps[] = {"_null", "_init_pointer", "release", "update_interface_list", "get_interface", "create_first_device", "start_event_acquisition", "stop_event_acquisition", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtSystemSpec{"PyZtSystem", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtSystemOps};

}  // namespace pelkora
