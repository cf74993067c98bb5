// ip_def_enums.cpp — the SDK's image-processing enumerations.
#include "core/enum_tables.h"

namespace pelkora::enums {

std::vector<Table> ip_def_tables() {
    using enum Presence;
    return {
        {"EZtFilterType", "Enumeration: Type of image filter", 30, 35, 13, {
            {"GammaCorrection", 0, "Gamma correction filter."},
            {"ColorTransformation", 1, "Color transformation filter."},
            {"EdgeEnhancement", 2, "Edge enhancement filter."},
            {"BalanceRatio", 3, "Balance ratio filter."},
            {"NoiseReduction", 4, "Noise reduction filter."},
            {"FlatFieldCorrection", 5, "Flat field correction filter."},
            {"ChromaSuppression", 6, "Chroma suppression filter."},
            {"SNMeasurement", 7, "SN measurement filter."},
            {"GraphData", 8, "Graph Data filter."},
            {"ImageAveraging", 9, "Image averaging filter."},
            {"DefectivePixelDetection", 10, "Defective Pixel Detection filter."},
            {"LevelAdjustment", 11, "Level Adjustment filter."},
            {"Count", 12, "Count of filter."},
        }},
        // A 3x4 colour matrix row by row: value = 4 * output colour + contributing colour (offset last).
        {"EZtColorTransformationValueSelector", "Enumeration: Component of the color correction matrix", 15, 43, 13, {
            {"Gain_00", 0, "The red contribution to the red pixel\n(multiplicative factor)."},
            {"Gain_01", 1, "The green contribution to the red pixel\n(multiplicative factor)."},
            {"Gain_02", 2, "The blue contribution to the red pixel\n(multiplicative factor)."},
            {"Offset_0", 3, "The red offset."},
            {"Gain_10", 4, "The red contribution to the green pixel\n(multiplicative factor)."},
            {"Gain_11", 5, "The green contribution to the green pixel\n(multiplicative factor)."},
            {"Gain_12", 6, "The blue contribution to the green pixel\n(multiplicative factor)."},
            {"Offset_1", 7, "The green offset."},
            {"Gain_20", 8, "The red contribution to the blue pixel\n(multiplicative factor)."},
            {"Gain_21", 9, "The green contribution to the blue pixel\n(multiplicative factor)."},
            {"Gain_22", 10, "The blue contribution to the blue pixel\n(multiplicative factor)."},
            {"Offset_2", 11, "The blue offset."},
            {"Count", 12, "Count of enumerator."},
        }},
        {"EZtBalanceRatioSelector", "Enumeration: Elements of a balance ratio", 11, 33, 7, {
            {"Red", 0, "Red."},
            {"Green", 1, "Green."},
            {"Blue", 2, "Blue."},
            {"Y", 3, "`Y`."},
            {"Cb", 4, "Cb."},
            {"Cr", 5, "Cr."},
            {"Count", 6, "Count of enumerator."},
        }},
        {"EZtBalanceWhiteAuto", "Enumeration: Elements of a balance white auto", 16, 33, 4, {
            {"Off", 0, "OFF(Manual)."},
            {"Once", 1, "Once."},
            {"Continuous", 2, "Continuous."},
            {"Count", 3, "Count of enumerator."},
        }},
        {"EZtNoiseReductionMode", "Enumeration: Noise reduction mode", 36, 37, 4, {
            {"Off", 0, "Off."},
            {"Simple", 1, "Simple (calibration is unnecessary)."},
            {"SubtractingLightShieldingImage", 2, "Subtracting light shielding image\n(Calibration is necessary)."},
            {"Count", 3, "Count of enumerator."},
        }},
        {"EZtFlatFieldCorrectionMode", "Enumeration: Flat field correction mode", 20, 23, 4, {
            {"Off", 0, "Off."},
            {"Multiplication", 1, "Multiplication."},
            {"Addition", 2, "Addition."},
            {"Count", 3, "Count of enumerator."},
        }},
        {"EZtChromaSuppressionPartSelector", "Enumeration: Target of the chroma suppression", 23, 26, 3, {
            {"LowLuminancePart", 0, "Low luminance part."},
            {"HighLuminancePart", 1, "High luminance part."},
            {"Count", 2, "Count of enumerator."},
        }},
        {"EZtROIMode", "Enumeration: ROI mode", 19, 35, 4, {
            {"WholeImage", 0, "Whole image (ROI disabled)."},
            {"Manual", 1, "Manual (Sets size and offset)."},
            {"CenterOfImage", 2, "Center of image (Sets size only)."},
            {"Count", 3, "Count of enumerator."},
        }},
        {"EZtConverterType", "Enumeration: Type of converter", 17, 24, 3, {
            {"PixelFormat", 0, "Pixel format converter"},
            {"Reverse", 1, "Reverse converter"},
            {"Count", 2, "Count of enumerator."},
        }},
        {"EZtBayerInterpolationMethod", "Enumeration: Bayer interpolation method", 22, 89, 9, {
            {"Off", 0, "Off. Converts a Bayer image to a color image with the color of\n"
                       "each pixel's filter without color interpolation."},
            {"NearestNeighbor", 1, "Nearest neighbor 1. Copies neighboring pixel values.\n"
                                   "The position of the copied pixel is different from that of the Nearest neighbor 2."},
            {"NearestNeighbor2", 2, "Nearest neighbor 2. Copies neighboring pixel values.\n"
                                    "The position of the copied pixel is different from that of the Nearest neighbor 1."},
            {"BiLinear", 3, "Bilinear 1. Uses the average of neighboring pixel values.\n"
                            "The processing load is lower than BiLinear 2 and 3, but the false color is conspicuous."},
            {"BiLinear2", 4, "Bilinear 2. Uses the average of neighboring pixel values.\n"
                             "Fake edge coloring is less than BiLinear 1, but the processing load is higher."},
            {"BiCubic", 5, "BiCubic. Uses the surrounding 4x4 pixels."},
            {"Mono", 6, "Mono. Convert bayer image to monochrome image without\n"
                        "performing color interpolation processing."},
            // Added after Mono, so it does not stand next to BiLinear2.
            {"BiLinear3", 7, "Bilinear 3. Uses the average of neighboring pixel values.\n"
                             "Fake edge coloring is less than BiLinear 2, but the processing load is higher."},
            {"Count", 8, "Count of enumerator."},
        }},
        {"EZtRotationMode", "Enumeration: Rotation mode", 24, 31, 4, {
            {"Off", 0, "Off."},
            {"Clockwise90", 1, "90 degrees clockwise."},
            {"Counterclockwise90", 2, "90 degrees counter-clockwise."},
            {"Count", 3, "Count of enumerator."},
        }},
        {"EZtFilerType", "Enumeration: Type of Filer", 16, 22, 3, {
            {"StillImage", 0, "Still image filer."},
            {"Video", 1, "Video filer."},
            {"Count", 2, "Count of enumerator."},
        }},
        {"EZtStillImageFileFormat", "Enumeration: Still image file format", 14, 26, 7, {
            {"TarvoRaw", 0, "Tarvo original format."},
            {"Bitmap", 1, "Bitmap."},
            {"JPEG", 2, "JPEG."},
            {"TIFF", 3, "Tiff."},
            {"PNG", 4, "PNG."},
            {"CSV", 5, "CSV."},
            {"Count", 6, "Count of enumerator."},
        }},
        // The WebM and VP8 writers exist only in the Windows build of the library.
        {"EZtVideoFileFormat", "Enumeration: Video file format", 11, 23, 4, {
            {"AVI1", 0, "AVI 1.0."},
            {"AVI2", 1, "AVI 2.0."},
            {"WebM", 2, "WebM.", WindowsOnly},
            {"Count", 3, "Count of enumerator.", WindowsOnly},
            {"Count", 2, "", ElsewhereOnly},
        }},
        {"EZtVideoFileCompression", "Enumeration: Video file compression", 19, 23, 4, {
            {"Uncompressed", 0, "Uncompressed."},
            {"MotionJPEG", 1, "Motion JPEG."},
            {"VP8", 2, "VP8.", WindowsOnly},
            {"Count", 3, "Count of enumerator.", WindowsOnly},
            {"Count", 2, "", ElsewhereOnly},
        }},
        {"EZtGraphDataType", "Enumeration: Graph data type", 27, 25, 5, {
            {"Unknown", 0, "Unknown."},
            {"Histogram", 1, "Histogram."},
            {"VerticalIntegration", 2, "Vertical integration."},
            {"HorizontalIntegration", 3, "Horizontal integration."},
            {"Count", 4, "Count of enumerator."},
        }},
        // This docstring has always ended in five blanks; it is kept to the character.
        {"EZtGraphDataInfoUint32", "Enumeration: Graph data information (integer type)", 25, 27, 6, {
            {"PixelComponent", 0, "Pixel component."},
            {"TheoreticalMaximum", 1, "Theoretical maximum."},
            {"IndexOfMaximumValue", 2, "Index of maximum value."},
            {"MaximumValue", 3, "Maximum value."},
            {"IntegrationCount", 4, "Integration count."},
            {"Count", 5, "Count of enumerator."},
        }, /*closing_blanks=*/5},
        // Its title repeats the integer one word for word; kept, as it is the published docstring.
        {"EZtGraphDataInfoFloat64", "Enumeration: Graph data information (integer type)", 25, 27, 1, {
            {"Count", 0, "Count of enumerator."},
        }},
        {"EZtGraphDataFileFormat", "Enumeration: Graph data file format", 14, 38, 3, {
            {"TarvoRaw", 0, "Tarvo original format."},
            {"CSV", 1, "CSV."},
            {"Count", 2, "Count of enumerator."},
        }},
        {"EZtDefectivePixelDetectionStatus", "Enumeration: Defective Pixel Detection Status", 41, 29, 5, {
            {"NotRun", 0, "Not run."},
            {"Succeeded", 1, "Succeeded."},
            {"TooManyDefectivePixelDetectedFailed", 2, "Too many defective pixel."},
            {"Failed", 3, "Failed."},
            {"Count", 4, "Count of enumerator."},
        }},
        {"EZtLevelAdjustmentMode", "Enumeration: Level Adjustment Mode", 33, 33, 5, {
            {"Off", 0, "Off."},
            {"Manual_Points", 1, "Manual."},
            {"Auto_RangeAdjustment", 2, "Auto Range Adjustment."},
            {"Auto_HistogramEqualization", 3, "Histogram Equalization."},
            {"Count", 4, "Count of enumerator."},
        }},
        {"EZtLevelAdjustmentCorrectionPointsInterpolationMode",
         "Enumeration: Level Adjustment Correction Points Interpolation", 15, 49, 3, {
            {"Linear", 0, "Line."},
            {"Curve", 1, "Curve."},
            {"Count", 2, "Count of enumerator."},
        }},
        // The title is the library's own wording, kept to the letter; the literal is split only for line length.
        {"EZtDefectivePixelDetectionAveragingArea",
         "Enumeration: Area speci" "fication enumerator for detecting defective pixels", 27, 49, 3, {
            {"AroundTheTargetPixel", 0, "Peripheral pixels."},
            {"WholeImage", 1, "Whole image."},
            {"Count", 2, "Count of enumerator."},
        }},
        {"EZtDefectivePixelDetectionThresholdTarget",
         "Enumeration: Specifying defect pixel detection threshold targets", 15, 51, 6, {
            {"Mono", 0, "Monochrome."},
            {"Red", 1, "Red."},
            {"GreenR", 2, "Green(Red line)."},
            {"GreenB", 3, "Green(Blue line)."},
            {"Blue", 4, "Blue."},
            {"Count", 5, "Count of enumerator."},
        }},
    };
}

}  // namespace pelkora::enums
