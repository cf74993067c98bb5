// registration.cpp — the image-processing stage of the start-up: converters, filters and filers after
// the transport layer, whose images they take. A new class file defines its ClassSpec; its place in
// the class tree is its line in kClassList below.
#include "core/enum_builder.h"
#include "core/registration.h"

namespace pelkora {

using namespace core;

extern const ClassSpec kPyZtConverterInfoSpec, kPyZtConverterSpec, kPyZtPixelFormatConverterSpec,
    kPyZtReverseConverterSpec, kPyZtFilterInfoSpec, kPyZtFilterSpec, kPyZtBalanceRatioFilterSpec,
    kPyZtChromaSuppressionFilterSpec, kPyZtColorTransformationFilterSpec, kPyZtEdgeEnhancementFilterSpec,
    kPyZtFlatFieldCorrectionFilterSpec, kPyZtGammaCorrectionFilterSpec, kPyZtNoiseReductionFilterSpec,
    kPyZtSNMeasurementResultItemSpec, kPyZtSNMeasurementResultSpec, kPyZtSNMeasurementFilterSpec,
    kPyZtGraphDataSpec, kPyZtGraphDataListSpec, kPyZtGraphDataFilterSpec, kPyZtImageAveragingFilterSpec,
    kPyZtDefectivePixelInformationSpec, kPyZtDefectivePixelDetectionResultSpec,
    kPyZtDefectivePixelDetectionFilterSpec, kPyZtLevelAdjustPointInfoSpec, kPyZtLevelAdjustmentFilterSpec,
    kPyZtFilerInfoSpec, kPyZtFilerSpec, kPyZtStillImageFilerSpec, kPyZtVideoFilerSpec;

int document_result_getitem(PyObject* ns);  // sn_measurement_records.cpp

namespace ip {
int bind_converters(PyObject* ns);        // converter.cpp
int bind_filers(PyObject* ns);            // filer.cpp
int bind_still_image_filer(PyObject* ns);
int bind_video_filer(PyObject* ns);
extern const MethodDef kCreateConverterDef, kCreateFilerDef;
int bind_filters(PyObject* ns);  // filter_frame.cpp and one file per filter family
int bind_adjustment_filters(PyObject* ns);
int bind_sn_measurement(PyObject* ns);
int bind_graph_data(PyObject* ns);
int bind_image_averaging(PyObject* ns);
int bind_defective_pixel(PyObject* ns);
int bind_level_adjustment(PyObject* ns);
extern const MethodDef kCreateFilterDef, kGetFilterInfoDef;
}  // namespace ip

namespace ip {
namespace {

constexpr const ClassSpec* kClassList[] = {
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
constexpr Statement kClassBody[] = {
    document_result_getitem,                                                   // a slot's docstring
    bind_converters,
    bind_filters,  // the filters, in binding order
    bind_adjustment_filters,
    bind_sn_measurement,
    bind_graph_data,
    bind_image_averaging,
    bind_defective_pixel,
    bind_level_adjustment,
    bind_filers,
    bind_still_image_filer,
    bind_video_filer,
    [](PyObject* ns) { return enums::bind_group(ns, enums::Group::IPDef); },  // converter, filter and filer settings
};
const MethodDef kClassFunctions[] = {
    kCreateConverterDef,
    kCreateFilterDef,
    kGetFilterInfoDef,
    kCreateFilerDef,
    unpickler<kPyZtSNMeasurementResultItemSpec>("__pyx_unpickle_PyZtSNMeasurementResultItem"),
};

}  // namespace

extern constinit const Stage kClasses{kClassList, kClassBody, kClassFunctions};

}  // namespace ip
}  // namespace pelkora
