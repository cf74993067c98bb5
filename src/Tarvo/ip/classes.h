// classes.h — the image-processing class specs, by which other code names its classes.
#pragma once
#include "core/classes.h"

namespace pelkora {

// These are declarations only. A const object at namespace scope has internal linkage unless it is
// declared extern, so these declarations are what let other files name the specs. Each spec is
// defined once with extern const, as the converter specs are in converter.cpp.
extern const core::ClassSpec kPyZtConverterInfoSpec, kPyZtConverterSpec, kPyZtPixelFormatConverterSpec,
    kPyZtReverseConverterSpec, kPyZtFilterInfoSpec, kPyZtFilterSpec, kPyZtBalanceRatioFilterSpec,
    kPyZtChromaSuppressionFilterSpec, kPyZtColorTransformationFilterSpec, kPyZtEdgeEnhancementFilterSpec,
    kPyZtFlatFieldCorrectionFilterSpec, kPyZtGammaCorrectionFilterSpec, kPyZtNoiseReductionFilterSpec,
    kPyZtSNMeasurementResultItemSpec, kPyZtSNMeasurementResultSpec, kPyZtSNMeasurementFilterSpec, kPyZtGraphDataSpec,
    kPyZtGraphDataListSpec, kPyZtGraphDataFilterSpec, kPyZtImageAveragingFilterSpec, kPyZtDefectivePixelInformationSpec,
    kPyZtDefectivePixelDetectionResultSpec, kPyZtDefectivePixelDetectionFilterSpec, kPyZtLevelAdjustPointInfoSpec,
    kPyZtLevelAdjustmentFilterSpec, kPyZtFilerInfoSpec, kPyZtFilerSpec, kPyZtStillImageFilerSpec, kPyZtVideoFilerSpec;

}  // namespace pelkora
