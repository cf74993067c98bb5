// shells.cpp — image-processing classes whose members arrive with their own work: each exists with its
// name, base, layout and internal operation table, so the class tree is complete from the start.
// A class that gets its real file leaves this one; the subsystem's registration.cpp stays as it is.
#include "core/shell.h"
#include "runtime/pyzt_base.h"
#include "runtime/pyzt_callback_manager.h"

namespace pelkora {

using namespace core;

// Each operations table lists names only, in order; PyZtFilterInfo, PyZtFilter, PyZtGraphData and
// PyZtGraphDataList start theirs with "_null", while each filter below starts with "_null_check",
// "_init_pointer" and "release" before its own operations.
constexpr const char* kPyZtFilterInfoOps[] = {"_null", "is_supported"};
// PyZtFilterInfo is the only class here whose base is named as "PyZtBase" and the only one built
// with the BaseObj hooks; every other spec in this file uses the PlainObj hooks, and none has a
// docstring, properties or slots.
extern const ClassSpec kPyZtFilterInfoSpec{"PyZtFilterInfo", "PyZtBase", hooks<BaseObj>(), nullptr, {}, {}, kPyZtFilterInfoOps};
constexpr const char* kPyZtFilterOps[] = {"_null", "apply_filter", "copy_settings"};
// With a null base, PyZtFilter heads its own tree; the twelve filter specs below name it as their
// base by the string "PyZtFilter".
extern const ClassSpec kPyZtFilterSpec{"PyZtFilter", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtFilterOps};
// Getters and setters come in get_/set_ pairs, one pair for each value the filter keeps.
constexpr const char* kPyZtBalanceRatioFilterOps[] = {"_null_check", "_init_pointer", "release", "get_balance_ratio", "set_balance_ratio", "get_offset_level_before_gain", "set_offset_level_before_gain", "get_offset_level_after_gain", "set_offset_level_after_gain"};
extern const ClassSpec kPyZtBalanceRatioFilterSpec{"PyZtBalanceRatioFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtBalanceRatioFilterOps};
constexpr const char* kPyZtChromaSuppressionFilterOps[] = {"_null_check", "_init_pointer", "release", "get_threshold_value", "set_threshold_value", "get_suppression_value", "set_suppression_value"};
extern const ClassSpec kPyZtChromaSuppressionFilterSpec{"PyZtChromaSuppressionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtChromaSuppressionFilterOps};
constexpr const char* kPyZtColorTransformationFilterOps[] = {"_null_check", "_init_pointer", "release", "get_color_transformation_value", "set_color_transformation_value"};
extern const ClassSpec kPyZtColorTransformationFilterSpec{"PyZtColorTransformationFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtColorTransformationFilterOps};
// The edge-enhancement, flat-field, gamma-correction and noise-reduction filters list only the
// three shared operations, so none of them has an operation of its own.
constexpr const char* kPyZtEdgeEnhancementFilterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtEdgeEnhancementFilterSpec{"PyZtEdgeEnhancementFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtEdgeEnhancementFilterOps};
constexpr const char* kPyZtFlatFieldCorrectionFilterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtFlatFieldCorrectionFilterSpec{"PyZtFlatFieldCorrectionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtFlatFieldCorrectionFilterOps};
constexpr const char* kPyZtGammaCorrectionFilterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtGammaCorrectionFilterSpec{"PyZtGammaCorrectionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtGammaCorrectionFilterOps};
constexpr const char* kPyZtNoiseReductionFilterOps[] = {"_null_check", "_init_pointer", "release"};
extern const ClassSpec kPyZtNoiseReductionFilterSpec{"PyZtNoiseReductionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtNoiseReductionFilterOps};
// After the shared three come clear_grabbed_image and retrieve_measurement_result, in the same
// order as the method table in sn_measurement_filter.cpp.
constexpr const char* kPyZtSNMeasurementFilterOps[] = {"_null_check", "_init_pointer", "release", "clear_grabbed_image", "retrieve_measurement_result"};
extern const ClassSpec kPyZtSNMeasurementFilterSpec{"PyZtSNMeasurementFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtSNMeasurementFilterOps};
// PyZtGraphData and PyZtGraphDataList have no base and no "_null_check" entry, so they are not
// filters.
constexpr const char* kPyZtGraphDataOps[] = {"_null", "get_graph_info_uint32", "get_graph_info_float64", "get_graph_data"};
extern const ClassSpec kPyZtGraphDataSpec{"PyZtGraphData", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtGraphDataOps};
constexpr const char* kPyZtGraphDataListOps[] = {"_null", "get_data_at", "is_save_supported", "save", "load"};
extern const ClassSpec kPyZtGraphDataListSpec{"PyZtGraphDataList", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtGraphDataListOps};
// get_list is the graph-data filter's only operation beyond the shared three.
constexpr const char* kPyZtGraphDataFilterOps[] = {"_null_check", "_init_pointer", "release", "get_list"};
extern const ClassSpec kPyZtGraphDataFilterSpec{"PyZtGraphDataFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtGraphDataFilterOps};
constexpr const char* kPyZtImageAveragingFilterOps[] = {"_null_check", "_init_pointer", "release", "get_averaged_image", "clear_image_data"};
extern const ClassSpec kPyZtImageAveragingFilterSpec{"PyZtImageAveragingFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtImageAveragingFilterOps};
// Both defective-pixel record classes pass an empty operations table, so they have no internal
// operations at all.
extern const ClassSpec kPyZtDefectivePixelInformationSpec{"PyZtDefectivePixelInformation", nullptr, hooks<PlainObj>(), nullptr, {}, {}, {}};
extern const ClassSpec kPyZtDefectivePixelDetectionResultSpec{"PyZtDefectivePixelDetectionResult", nullptr, hooks<PlainObj>(), nullptr, {}, {}, {}};
constexpr const char* kPyZtDefectivePixelDetectionFilterOps[] = {"_null_check", "_init_pointer", "release", "get_detection_result", "clear_detection_result", "get_threshold", "set_threshold"};
extern const ClassSpec kPyZtDefectivePixelDetectionFilterSpec{"PyZtDefectivePixelDetectionFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtDefectivePixelDetectionFilterOps};
// "_equal" is this class's only operation; unlike the other classes with no base, it has no
// "_null" entry.
constexpr const char* kPyZtLevelAdjustPointInfoOps[] = {"_equal"};
extern const ClassSpec kPyZtLevelAdjustPointInfoSpec{"PyZtLevelAdjustPointInfo", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtLevelAdjustPointInfoOps};
constexpr const char* kPyZtLevelAdjustmentFilterOps[] = {"_null_check", "_init_pointer", "release", "get_level_adjustment_correction_points", "set_level_adjustment_correction_points"};
extern const ClassSpec kPyZtLevelAdjustmentFilterSpec{"PyZtLevelAdjustmentFilter", "PyZtFilter", hooks<PlainObj>(), nullptr, {}, {}, kPyZtLevelAdjustmentFilterOps};

}  // namespace pelkora
