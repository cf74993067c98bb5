// shells.cpp — classes of this subsystem whose members arrive with their own work: each exists with
// its name, base, layout and internal operation table, so the class tree is complete from the start.
#include "core/shell.h"
#include "util/pyzt_base.h"
#include "util/pyzt_callback_manager.h"

namespace pelkora {

using namespace core;

// Each class below pairs an op-name array with a ClassSpec. The array lists that class's internal
// operation names, and like most tables in this file the feature bag's list starts with "_null".
constexpr const char* kPyZtFeatureBagOps[] = {"_null", "release", "store_nodemap_to_bag", "store_string_to_bag", "store_file_to_bag", "load", "save_to_string", "save_to_file"};
// The fields are positional: the class name, the base class given by its name as a string (nullptr
// for none), the object layout chosen through hooks, then a null docstring, empty property and
// slot tables, and last the op-name array.
extern const ClassSpec kPyZtFeatureBagSpec{"PyZtFeatureBag", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtFeatureBagOps};
constexpr const char* kPyZtPixelComponentValueOps[] = {"_null", "get_value", "get_pixel_component", "get_value_f"};
extern const ClassSpec kPyZtPixelComponentValueSpec{"PyZtPixelComponentValue", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelComponentValueOps};
// A table holding only "_null" names no further internal operation for the class. Several info
// classes below have the same one-entry table.
constexpr const char* kPyZtPixelComponentInfoOps[] = {"_null"};
extern const ClassSpec kPyZtPixelComponentInfoSpec{"PyZtPixelComponentInfo", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelComponentInfoOps};
constexpr const char* kPyZtPixelFormatInfoOps[] = {"_null", "get_pixel_color_filter"};
extern const ClassSpec kPyZtPixelFormatInfoSpec{"PyZtPixelFormatInfo", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelFormatInfoOps};
// PyZtImage has the longest op table of the classes with no base: eleven names, from "_null"
// through store_computed_image.
constexpr const char* kPyZtImageOps[] = {"_null", "release", "get_image_data", "get_roi_image", "get_pixel_component_value", "clone", "clear_component_data", "import_component_data", "export_component_data", "is_same_image", "store_computed_image"};
extern const ClassSpec kPyZtImageSpec{"PyZtImage", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtImageOps};
constexpr const char* kPyZtStreamBufferInfoOps[] = {"_null"};
// Every class based on "PyZtBase" in this file uses the BaseObj layout. Their op table is "_null"
// alone, except for the converter and filter info classes, which add is_supported.
extern const ClassSpec kPyZtStreamBufferInfoSpec{"PyZtStreamBufferInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtStreamBufferInfoOps};
constexpr const char* kPyZtStreamBufferOps[] = {"_null", "_init_pointer", "release", "get_image", "get_chunk_nodemap", "start_event_acquisition", "stop_event_acquisition", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
// Every class based on "PyZtBaseModule" in this file uses the EventModuleObj layout. Each such
// table ends with the same four callback operations, in the order register_callback,
// deregister_callback, deregister_callbacks, get_registered_callbacks.
extern const ClassSpec kPyZtStreamBufferSpec{"PyZtStreamBuffer", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtStreamBufferOps};
constexpr const char* kPyZtDataStreamInfoOps[] = {"_null"};
extern const ClassSpec kPyZtDataStreamInfoSpec{"PyZtDataStreamInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtDataStreamInfoOps};
constexpr const char* kPyZtDataStreamOps[] = {"_null", "_init_pointer", "release", "retrieve_buffer", "start_acquisition", "stop_acquisition", "start_event_acquisition", "stop_event_acquisition", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtDataStreamSpec{"PyZtDataStream", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtDataStreamOps};
// Unlike the tables around it, the data-stream list's op table has no "_null" entry; it begins
// with release.
constexpr const char* kPyZtDataStreamListOps[] = {"release", "register", "deregister", "retrieve_buffer", "start_acquisition", "stop_acquisition"};
extern const ClassSpec kPyZtDataStreamListSpec{"PyZtDataStreamList", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtDataStreamListOps};
constexpr const char* kPyZtDeviceInfoOps[] = {"_null"};
extern const ClassSpec kPyZtDeviceInfoSpec{"PyZtDeviceInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtDeviceInfoOps};
// Only the device table holds create_datastream and _create_device. That gives it thirteen names,
// the same count as the interface table, against twelve for the data stream and the system.
constexpr const char* kPyZtDeviceOps[] = {"_null", "_init_pointer", "release", "create_datastream", "acquisition_start", "acquisition_stop", "start_event_acquisition", "stop_event_acquisition", "_create_device", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtDeviceSpec{"PyZtDevice", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtDeviceOps};
constexpr const char* kPyZtInterfaceInfoOps[] = {"_null"};
extern const ClassSpec kPyZtInterfaceInfoSpec{"PyZtInterfaceInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtInterfaceInfoOps};
// The interface table has no "_init_pointer" or "release" entry, unlike the stream buffer, data
// stream, device and system tables.
constexpr const char* kPyZtInterfaceOps[] = {"_null", "update_device_list", "get_device_info", "is_device_available", "create_device_by_id", "create_device_by_index", "create_first_device", "start_event_acquisition", "stop_event_acquisition", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtInterfaceSpec{"PyZtInterface", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtInterfaceOps};
constexpr const char* kPyZtSystemInfoOps[] = {"_null"};
extern const ClassSpec kPyZtSystemInfoSpec{"PyZtSystemInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtSystemInfoOps};
constexpr const char* kPyZtSystemOps[] = {"_null", "_init_pointer", "release", "update_interface_list", "get_interface", "create_first_device", "start_event_acquisition", "stop_event_acquisition", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtSystemSpec{"PyZtSystem", "PyZtBaseModule", hooks<EventModuleObj>(), nullptr, {}, {}, kPyZtSystemOps};
constexpr const char* kPyZtConverterInfoOps[] = {"_null", "is_supported"};
extern const ClassSpec kPyZtConverterInfoSpec{"PyZtConverterInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtConverterInfoOps};
// The converter base holds "_equal", convert and copy_settings. Its two subclasses below list only
// the three shared lifecycle names and refer to this class by its name string in their base field.
constexpr const char* kPyZtConverterOps[] = {"_null", "_equal", "convert", "copy_settings"};
extern const ClassSpec kPyZtConverterSpec{"PyZtConverter", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtConverterOps};
constexpr const char* kPyZtPixelFormatConverterOps[] = {"_null_check", "_init_pointer", "release"};
// Subclasses of PyZtConverter, PyZtFilter and PyZtFiler keep the PlainObj layout, with one
// exception: PyZtVideoFiler takes the EventFilerObj layout.
extern const ClassSpec kPyZtPixelFormatConverterSpec{"PyZtPixelFormatConverter", "PyZtConverter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelFormatConverterOps};
constexpr const char* kPyZtReverseConverterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtReverseConverterSpec{"PyZtReverseConverter", "PyZtConverter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtReverseConverterOps};
constexpr const char* kPyZtFilterInfoOps[] = {"_null", "is_supported"};
extern const ClassSpec kPyZtFilterInfoSpec{"PyZtFilterInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtFilterInfoOps};
// Every filter subclass table below starts with the same three names in the same order:
// "_null_check", "_init_pointer", "release". The filter-specific getters and setters follow them.
constexpr const char* kPyZtFilterOps[] = {"_null", "apply_filter", "copy_settings"};
extern const ClassSpec kPyZtFilterSpec{"PyZtFilter", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtFilterOps};
// After the three shared names come three get/set pairs: the balance ratio, the offset level
// before gain and the offset level after gain.
constexpr const char* kPyZtBalanceRatioFilterOps[] = {"_null_check", "_init_pointer", "release", "get_balance_ratio", "set_balance_ratio", "get_offset_level_before_gain", "set_offset_level_before_gain", "get_offset_level_after_gain", "set_offset_level_after_gain"};
extern const ClassSpec kPyZtBalanceRatioFilterSpec{"PyZtBalanceRatioFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtBalanceRatioFilterOps};
constexpr const char* kPyZtChromaSuppressionFilterOps[] = {"_null_check", "_init_pointer", "release", "get_threshold_value", "set_threshold_value", "get_suppression_value", "set_suppression_value"};
extern const ClassSpec kPyZtChromaSuppressionFilterSpec{"PyZtChromaSuppressionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtChromaSuppressionFilterOps};
constexpr const char* kPyZtColorTransformationFilterOps[] = {"_null_check", "_init_pointer", "release", "get_color_transformation_value", "set_color_transformation_value"};
extern const ClassSpec kPyZtColorTransformationFilterSpec{"PyZtColorTransformationFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtColorTransformationFilterOps};
// The edge enhancement, flat-field correction, gamma correction and noise reduction filters list
// nothing beyond the three shared names.
constexpr const char* kPyZtEdgeEnhancementFilterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtEdgeEnhancementFilterSpec{"PyZtEdgeEnhancementFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtEdgeEnhancementFilterOps};
constexpr const char* kPyZtFlatFieldCorrectionFilterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtFlatFieldCorrectionFilterSpec{"PyZtFlatFieldCorrectionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtFlatFieldCorrectionFilterOps};
constexpr const char* kPyZtGammaCorrectionFilterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtGammaCorrectionFilterSpec{"PyZtGammaCorrectionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtGammaCorrectionFilterOps};
constexpr const char* kPyZtNoiseReductionFilterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtNoiseReductionFilterSpec{"PyZtNoiseReductionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtNoiseReductionFilterOps};
constexpr const char* kPyZtSNMeasurementFilterOps[] = {"_null_check", "_init_pointer", "release", "clear_grabbed_image", "retrieve_measurement_result"};
extern const ClassSpec kPyZtSNMeasurementFilterSpec{"PyZtSNMeasurementFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtSNMeasurementFilterOps};
// The graph data class has two typed info getters, one for uint32 and one for float64, beside
// get_graph_data. The list class after it adds index access and save and load checks.
constexpr const char* kPyZtGraphDataOps[] = {"_null", "get_graph_info_uint32", "get_graph_info_float64", "get_graph_data"};
extern const ClassSpec kPyZtGraphDataSpec{"PyZtGraphData", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtGraphDataOps};
constexpr const char* kPyZtGraphDataListOps[] = {"_null", "get_data_at", "is_save_supported", "save", "load"};
extern const ClassSpec kPyZtGraphDataListSpec{"PyZtGraphDataList", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtGraphDataListOps};
constexpr const char* kPyZtGraphDataFilterOps[] = {"_null_check", "_init_pointer", "release", "get_list"};
extern const ClassSpec kPyZtGraphDataFilterSpec{"PyZtGraphDataFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtGraphDataFilterOps};
constexpr const char* kPyZtImageAveragingFilterOps[] = {"_null_check", "_init_pointer", "release", "get_averaged_image", "clear_image_data"};
extern const ClassSpec kPyZtImageAveragingFilterSpec{"PyZtImageAveragingFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtImageAveragingFilterOps};
// These two specs pass {} for the op table, so they name no internal operation at all, not even
// "_null".
extern const ClassSpec kPyZtDefectivePixelInformationSpec{"PyZtDefectivePixelInformation", nullptr, hooks<PlainObj>(), nullptr, {}, {}, {}};
extern const ClassSpec kPyZtDefectivePixelDetectionResultSpec{"PyZtDefectivePixelDetectionResult", nullptr, hooks<PlainObj>(), nullptr, {}, {}, {}};
constexpr const char* kPyZtDefectivePixelDetectionFilterOps[] = {"_null_check", "_init_pointer", "release", "get_detection_result", "clear_detection_result", "get_threshold", "set_threshold"};
extern const ClassSpec kPyZtDefectivePixelDetectionFilterSpec{"PyZtDefectivePixelDetectionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtDefectivePixelDetectionFilterOps};
// The level-adjustment point info class has "_equal" as its only op name and no "_null" entry.
constexpr const char* kPyZtLevelAdjustPointInfoOps[] = {"_equal"};
extern const ClassSpec kPyZtLevelAdjustPointInfoSpec{"PyZtLevelAdjustPointInfo", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtLevelAdjustPointInfoOps};
constexpr const char* kPyZtLevelAdjustmentFilterOps[] = {"_null_check", "_init_pointer", "release", "get_level_adjustment_correction_points", "set_level_adjustment_correction_points"};
extern const ClassSpec kPyZtLevelAdjustmentFilterSpec{"PyZtLevelAdjustmentFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtLevelAdjustmentFilterOps};
constexpr const char* kPyZtFilerInfoOps[] = {"_null"};
extern const ClassSpec kPyZtFilerInfoSpec{"PyZtFilerInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtFilerInfoOps};
constexpr const char* kPyZtFilerOps[] = {"_null", "_equal", "copy_settings"};
extern const ClassSpec kPyZtFilerSpec{"PyZtFiler", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtFilerOps};
// The still-image filer pairs each of save and load with a support check that comes before both.
constexpr const char* kPyZtStillImageFilerOps[] = {"_null_check", "_init_pointer", "release", "is_save_supported", "is_load_supported", "save", "load"};
extern const ClassSpec kPyZtStillImageFilerSpec{"PyZtStillImageFiler", "PyZtFiler", hooks<PlainObj>(), nullptr, {}, {}, kPyZtStillImageFilerOps};
// The video filer is the only filer with the callback operations. It is also the only spec in this
// file with the EventFilerObj layout.
constexpr const char* kPyZtVideoFilerOps[] = {"_null_check", "_init_pointer", "release", "register_filename", "register_image", "reset", "register_callback", "deregister_callback", "deregister_callbacks", "get_registered_callbacks"};
extern const ClassSpec kPyZtVideoFilerSpec{"PyZtVideoFiler", "PyZtFiler", hooks<EventFilerObj>(), nullptr, {}, {}, kPyZtVideoFilerOps};

}  // namespace pelkora
