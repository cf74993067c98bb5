// ip_def_enums.cpp — the SDK's image-processing enumerations. A member the library defines takes its name and
// value from the library's enumerator; only the members of the library's Windows build are written out.
#include "core/enum_tables.h"

#include "Tarvo/IPTypes.h"

namespace pelkora::enums {

// Builds a new vector on each call with one Table per enumeration, in the order written here; each
// Table carries the Python name, the docstring title, three numbers and the member rows in listed
// order. Each row made with PELKORA_ENUM_MEMBER takes its name and value from the library's
// enumerator. In the two video enumerations, Count appears twice: once written as 3 and marked
// WindowsOnly, beside the written WindowsOnly member at 2, and once taken from the library and
// marked ElsewhereOnly. EZtGraphDataInfoFloat64 has only its Count row.
std::vector<Table> ip_def_tables() {
    using enum Presence;
    using namespace Tarvo;
    // One row per member, laid out by hand.
    // clang-format off
    return {
        {"EZtFilterType", "Enumeration: Type of image filter", 30, 35, 13, {
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, GammaCorrection), "Gamma correction filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, ColorTransformation), "Color transformation filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, EdgeEnhancement), "Edge enhancement filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, BalanceRatio), "Balance ratio filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, NoiseReduction), "Noise reduction filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, FlatFieldCorrection), "Flat field correction filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, ChromaSuppression), "Chroma suppression filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, SNMeasurement), "SN measurement filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, GraphData), "Graph Data filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, ImageAveraging), "Image averaging filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, DefectivePixelDetection), "Defective Pixel Detection filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, LevelAdjustment), "Level Adjustment filter."},
            {PELKORA_ENUM_MEMBER(EZtFilterType_t, Count), "Count of filter."},
        }},
        // A 3x4 colour matrix row by row: value = 4 * output colour + contributing colour (offset last).
        {"EZtColorTransformationValueSelector", "Enumeration: Component of the color correction matrix", 15, 43, 13, {
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_00),
             "The red contribution to the red pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_01),
             "The green contribution to the red pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_02),
             "The blue contribution to the red pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Offset_0), "The red offset."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_10),
             "The red contribution to the green pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_11),
             "The green contribution to the green pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_12),
             "The blue contribution to the green pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Offset_1), "The green offset."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_20),
             "The red contribution to the blue pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_21),
             "The green contribution to the blue pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Gain_22),
             "The blue contribution to the blue pixel\n(multiplicative factor)."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Offset_2), "The blue offset."},
            {PELKORA_ENUM_MEMBER(EZtColorTransformationValueSelector_t, Count), "Count of enumerator."},
        }},
        {"EZtBalanceRatioSelector", "Enumeration: Elements of a balance ratio", 11, 33, 7, {
            {PELKORA_ENUM_MEMBER(EZtBalanceRatioSelector_t, Red), "Red."},
            {PELKORA_ENUM_MEMBER(EZtBalanceRatioSelector_t, Green), "Green."},
            {PELKORA_ENUM_MEMBER(EZtBalanceRatioSelector_t, Blue), "Blue."},
            {PELKORA_ENUM_MEMBER(EZtBalanceRatioSelector_t, Y), "`Y`."},
            {PELKORA_ENUM_MEMBER(EZtBalanceRatioSelector_t, Cb), "Cb."},
            {PELKORA_ENUM_MEMBER(EZtBalanceRatioSelector_t, Cr), "Cr."},
            {PELKORA_ENUM_MEMBER(EZtBalanceRatioSelector_t, Count), "Count of enumerator."},
        }},
        {"EZtBalanceWhiteAuto", "Enumeration: Elements of a balance white auto", 16, 33, 4, {
            {PELKORA_ENUM_MEMBER(EZtBalanceWhiteAuto_t, Off), "OFF(Manual)."},
            {PELKORA_ENUM_MEMBER(EZtBalanceWhiteAuto_t, Once), "Once."},
            {PELKORA_ENUM_MEMBER(EZtBalanceWhiteAuto_t, Continuous), "Continuous."},
            {PELKORA_ENUM_MEMBER(EZtBalanceWhiteAuto_t, Count), "Count of enumerator."},
        }},
        {"EZtNoiseReductionMode", "Enumeration: Noise reduction mode", 36, 37, 4, {
            {PELKORA_ENUM_MEMBER(EZtNoiseReductionMode_t, Off), "Off."},
            {PELKORA_ENUM_MEMBER(EZtNoiseReductionMode_t, Simple), "Simple (calibration is unnecessary)."},
            {PELKORA_ENUM_MEMBER(EZtNoiseReductionMode_t, SubtractingLightShieldingImage),
             "Subtracting light shielding image\n(Calibration is necessary)."},
            {PELKORA_ENUM_MEMBER(EZtNoiseReductionMode_t, Count), "Count of enumerator."},
        }},
        {"EZtFlatFieldCorrectionMode", "Enumeration: Flat field correction mode", 20, 23, 4, {
            {PELKORA_ENUM_MEMBER(EZtFlatFieldCorrectionMode_t, Off), "Off."},
            {PELKORA_ENUM_MEMBER(EZtFlatFieldCorrectionMode_t, Multiplication), "Multiplication."},
            {PELKORA_ENUM_MEMBER(EZtFlatFieldCorrectionMode_t, Addition), "Addition."},
            {PELKORA_ENUM_MEMBER(EZtFlatFieldCorrectionMode_t, Count), "Count of enumerator."},
        }},
        {"EZtChromaSuppressionPartSelector", "Enumeration: Target of the chroma suppression", 23, 26, 3, {
            {PELKORA_ENUM_MEMBER(EZtChromaSuppressionPartSelector_t, LowLuminancePart), "Low luminance part."},
            {PELKORA_ENUM_MEMBER(EZtChromaSuppressionPartSelector_t, HighLuminancePart), "High luminance part."},
            {PELKORA_ENUM_MEMBER(EZtChromaSuppressionPartSelector_t, Count), "Count of enumerator."},
        }},
        {"EZtROIMode", "Enumeration: ROI mode", 19, 35, 4, {
            {PELKORA_ENUM_MEMBER(EZtROIMode_t, WholeImage), "Whole image (ROI disabled)."},
            {PELKORA_ENUM_MEMBER(EZtROIMode_t, Manual), "Manual (Sets size and offset)."},
            {PELKORA_ENUM_MEMBER(EZtROIMode_t, CenterOfImage), "Center of image (Sets size only)."},
            {PELKORA_ENUM_MEMBER(EZtROIMode_t, Count), "Count of enumerator."},
        }},
        {"EZtConverterType", "Enumeration: Type of converter", 17, 24, 3, {
            {PELKORA_ENUM_MEMBER(EZtConverterType_t, PixelFormat), "Pixel format converter"},
            {PELKORA_ENUM_MEMBER(EZtConverterType_t, Reverse), "Reverse converter"},
            {PELKORA_ENUM_MEMBER(EZtConverterType_t, Count), "Count of enumerator."},
        }},
        {"EZtBayerInterpolationMethod", "Enumeration: Bayer interpolation method", 22, 89, 9, {
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, Off),
             "Off. Converts a Bayer image to a color image with the color of\n"
             "each pixel's filter without color interpolation."},
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, NearestNeighbor),
             "Nearest neighbor 1. Copies neighboring pixel values.\n"
             "The position of the copied pixel is different from that of the Nearest neighbor 2."},
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, NearestNeighbor2),
             "Nearest neighbor 2. Copies neighboring pixel values.\n"
             "The position of the copied pixel is different from that of the Nearest neighbor 1."},
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, BiLinear),
             "Bilinear 1. Uses the average of neighboring pixel values.\n"
             "The processing load is lower than BiLinear 2 and 3, but the false color is conspicuous."},
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, BiLinear2),
             "Bilinear 2. Uses the average of neighboring pixel values.\n"
             "Fake edge coloring is less than BiLinear 1, but the processing load is higher."},
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, BiCubic), "BiCubic. Uses the surrounding 4x4 pixels."},
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, Mono),
             "Mono. Convert bayer image to monochrome image without\n"
             "performing color interpolation processing."},
            // Added after Mono, so it does not stand next to BiLinear2.
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, BiLinear3),
             "Bilinear 3. Uses the average of neighboring pixel values.\n"
             "Fake edge coloring is less than BiLinear 2, but the processing load is higher."},
            {PELKORA_ENUM_MEMBER(EZtBayerInterpolationMethod_t, Count), "Count of enumerator."},
        }},
        {"EZtRotationMode", "Enumeration: Rotation mode", 24, 31, 4, {
            {PELKORA_ENUM_MEMBER(EZtRotationMode_t, Off), "Off."},
            {PELKORA_ENUM_MEMBER(EZtRotationMode_t, Clockwise90), "90 degrees clockwise."},
            {PELKORA_ENUM_MEMBER(EZtRotationMode_t, Counterclockwise90), "90 degrees counter-clockwise."},
            {PELKORA_ENUM_MEMBER(EZtRotationMode_t, Count), "Count of enumerator."},
        }},
        {"EZtFilerType", "Enumeration: Type of Filer", 16, 22, 3, {
            {PELKORA_ENUM_MEMBER(EZtFilerType_t, StillImage), "Still image filer."},
            {PELKORA_ENUM_MEMBER(EZtFilerType_t, Video), "Video filer."},
            {PELKORA_ENUM_MEMBER(EZtFilerType_t, Count), "Count of enumerator."},
        }},
        {"EZtStillImageFileFormat", "Enumeration: Still image file format", 14, 26, 7, {
            {PELKORA_ENUM_MEMBER(EZtStillImageFileFormat_t, TarvoRaw), "Tarvo original format."},
            {PELKORA_ENUM_MEMBER(EZtStillImageFileFormat_t, Bitmap), "Bitmap."},
            {PELKORA_ENUM_MEMBER(EZtStillImageFileFormat_t, JPEG), "JPEG."},
            {PELKORA_ENUM_MEMBER(EZtStillImageFileFormat_t, TIFF), "Tiff."},
            {PELKORA_ENUM_MEMBER(EZtStillImageFileFormat_t, PNG), "PNG."},
            {PELKORA_ENUM_MEMBER(EZtStillImageFileFormat_t, CSV), "CSV."},
            {PELKORA_ENUM_MEMBER(EZtStillImageFileFormat_t, Count), "Count of enumerator."},
        }},
        // The WebM and VP8 writers exist only in the Windows build of the library.
        {"EZtVideoFileFormat", "Enumeration: Video file format", 11, 23, 4, {
            {PELKORA_ENUM_MEMBER(EZtVideoFileFormat_t, AVI1), "AVI 1.0."},
            {PELKORA_ENUM_MEMBER(EZtVideoFileFormat_t, AVI2), "AVI 2.0."},
            {"WebM", 2, "WebM.", WindowsOnly},
            {"Count", 3, "Count of enumerator.", WindowsOnly},
            {PELKORA_ENUM_MEMBER(EZtVideoFileFormat_t, Count), "", ElsewhereOnly},
        }},
        {"EZtVideoFileCompression", "Enumeration: Video file compression", 19, 23, 4, {
            {PELKORA_ENUM_MEMBER(EZtVideoFileCompression_t, Uncompressed), "Uncompressed."},
            {PELKORA_ENUM_MEMBER(EZtVideoFileCompression_t, MotionJPEG), "Motion JPEG."},
            {"VP8", 2, "VP8.", WindowsOnly},
            {"Count", 3, "Count of enumerator.", WindowsOnly},
            {PELKORA_ENUM_MEMBER(EZtVideoFileCompression_t, Count), "", ElsewhereOnly},
        }},
        {"EZtGraphDataType", "Enumeration: Graph data type", 27, 25, 5, {
            {PELKORA_ENUM_MEMBER(EZtGraphDataType_t, Unknown), "Unknown."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataType_t, Histogram), "Histogram."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataType_t, VerticalIntegration), "Vertical integration."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataType_t, HorizontalIntegration), "Horizontal integration."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataType_t, Count), "Count of enumerator."},
        }},
        // This docstring has always ended in five blanks; it is kept to the character.
        {"EZtGraphDataInfoUint32", "Enumeration: Graph data information (integer type)", 25, 27, 6, {
            {PELKORA_ENUM_MEMBER(EZtGraphDataInfoUint32_t, PixelComponent), "Pixel component."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataInfoUint32_t, TheoreticalMaximum), "Theoretical maximum."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataInfoUint32_t, IndexOfMaximumValue), "Index of maximum value."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataInfoUint32_t, MaximumValue), "Maximum value."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataInfoUint32_t, IntegrationCount), "Integration count."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataInfoUint32_t, Count), "Count of enumerator."},
        }, /*closing_blanks=*/5},
        // Its title repeats the integer one word for word; kept, as it is the published docstring.
        {"EZtGraphDataInfoFloat64", "Enumeration: Graph data information (integer type)", 25, 27, 1, {
            {PELKORA_ENUM_MEMBER(EZtGraphDataInfoFloat64_t, Count), "Count of enumerator."},
        }},
        {"EZtGraphDataFileFormat", "Enumeration: Graph data file format", 14, 38, 3, {
            {PELKORA_ENUM_MEMBER(EZtGraphDataFileFormat_t, TarvoRaw), "Tarvo original format."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataFileFormat_t, CSV), "CSV."},
            {PELKORA_ENUM_MEMBER(EZtGraphDataFileFormat_t, Count), "Count of enumerator."},
        }},
        {"EZtDefectivePixelDetectionStatus", "Enumeration: Defective Pixel Detection Status", 41, 29, 5, {
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionStatus_t, NotRun), "Not run."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionStatus_t, Succeeded), "Succeeded."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionStatus_t, TooManyDefectivePixelDetectedFailed),
             "Too many defective pixel."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionStatus_t, Failed), "Failed."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionStatus_t, Count), "Count of enumerator."},
        }},
        {"EZtLevelAdjustmentMode", "Enumeration: Level Adjustment Mode", 33, 33, 5, {
            {PELKORA_ENUM_MEMBER(EZtLevelAdjustmentMode_t, Off), "Off."},
            {PELKORA_ENUM_MEMBER(EZtLevelAdjustmentMode_t, Manual_Points), "Manual."},
            {PELKORA_ENUM_MEMBER(EZtLevelAdjustmentMode_t, Auto_RangeAdjustment), "Auto Range Adjustment."},
            {PELKORA_ENUM_MEMBER(EZtLevelAdjustmentMode_t, Auto_HistogramEqualization), "Histogram Equalization."},
            {PELKORA_ENUM_MEMBER(EZtLevelAdjustmentMode_t, Count), "Count of enumerator."},
        }},
        {"EZtLevelAdjustmentCorrectionPointsInterpolationMode",
         "Enumeration: Level Adjustment Correction Points Interpolation", 15, 49, 3, {
            {PELKORA_ENUM_MEMBER(EZtLevelAdjustmentCorrectionPointsInterpolationMode_t, Linear), "Line."},
            {PELKORA_ENUM_MEMBER(EZtLevelAdjustmentCorrectionPointsInterpolationMode_t, Curve), "Curve."},
            {PELKORA_ENUM_MEMBER(EZtLevelAdjustmentCorrectionPointsInterpolationMode_t, Count), "Count of enumerator."},
        }},
        // The title is the library's own wording, kept to the letter; the literal is split only for line length.
        {"EZtDefectivePixelDetectionAveragingArea",
         "Enumeration: Area speci" "fication enumerator for detecting defective pixels", 27, 49, 3, {
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionAveragingArea_t, AroundTheTargetPixel),
             "Peripheral pixels."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionAveragingArea_t, WholeImage), "Whole image."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionAveragingArea_t, Count), "Count of enumerator."},
        }},
        {"EZtDefectivePixelDetectionThresholdTarget",
         "Enumeration: Specifying defect pixel detection threshold targets", 15, 51, 6, {
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionThresholdTarget_t, Mono), "Monochrome."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionThresholdTarget_t, Red), "Red."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionThresholdTarget_t, GreenR), "Green(Red line)."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionThresholdTarget_t, GreenB), "Green(Blue line)."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionThresholdTarget_t, Blue), "Blue."},
            {PELKORA_ENUM_MEMBER(EZtDefectivePixelDetectionThresholdTarget_t, Count), "Count of enumerator."},
        }},
    };
    // clang-format on
}

}  // namespace pelkora::enums
