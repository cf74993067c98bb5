// IPTypes.h — the value types of the image-processing library: its enumerations (scoped, with fixed 32-bit
// underlying types, so any 32-bit value from a caller converts by static_cast without undefined behaviour;
// the library range-checks every value it receives), its plain records, and forward declarations.
#pragma once
#include <cstdint>

#include "Tarvo/TLTypes.h"

namespace Tarvo {

// Kinds of converter CreateIZtConverter makes.
enum class EZtConverterType_t : int32_t {
    PixelFormat = 0,  // pixel-format converter
    Reverse = 1,      // mirror, flip and rotation
    Count = 2,
};

// Kinds of filter CreateIZtFilter makes.
enum class EZtFilterType_t : int32_t {
    GammaCorrection = 0,
    ColorTransformation = 1,
    EdgeEnhancement = 2,
    BalanceRatio = 3,
    NoiseReduction = 4,
    FlatFieldCorrection = 5,
    ChromaSuppression = 6,
    SNMeasurement = 7,
    GraphData = 8,
    ImageAveraging = 9,
    DefectivePixelDetection = 10,
    LevelAdjustment = 11,
    Count = 12,
};

// Kinds of filer CreateIZtFiler makes.
enum class EZtFilerType_t : int32_t {
    StillImage = 0,
    Video = 1,
    Count = 2,
};

// How the pixel-format converter fills the colours a Bayer site lacks (docs/image-processing.md).
enum class EZtBayerInterpolationMethod_t : int32_t {
    Off = 0,               // each pixel keeps its own colour only
    NearestNeighbor = 1,   // pattern-aligned 2 x 2 cell replication
    NearestNeighbor2 = 2,  // 2 x 2 window anchored at the pixel
    BiLinear = 3,          // mean of the nearest same-colour neighbours
    BiLinear2 = 4,         // gradient-corrected linear (5 x 5)
    BiCubic = 5,           // separable cubic convolution of the colour sub-grids
    Mono = 6,              // the raw mosaic value in every channel
    BiLinear3 = 7,         // edge-directed green, colour-difference red and blue
    Count = 8,
};

// Rotation of the reverse converter, applied after mirroring and flipping.
enum class EZtRotationMode_t : int32_t {
    Off = 0,
    Clockwise90 = 1,
    Counterclockwise90 = 2,
    Count = 3,
};

// Channel of the balance-ratio filter's settings.
enum class EZtBalanceRatioSelector_t : int32_t {
    Red = 0,
    Green = 1,
    Blue = 2,
    Y = 3,
    Cb = 4,
    Cr = 5,
    Count = 6,
};

// Automatic white balance of the balance-ratio filter.
enum class EZtBalanceWhiteAuto_t : int32_t {
    Off = 0,
    Once = 1,
    Continuous = 2,
    Count = 3,
};

// Luminance part the chroma-suppression settings address.
enum class EZtChromaSuppressionPartSelector_t : int32_t {
    LowLuminancePart = 0,
    HighLuminancePart = 1,
    Count = 2,
};

// Element of the 3 x 4 colour matrix, row by row (4 x output colour + input colour; the offset last).
enum class EZtColorTransformationValueSelector_t : int32_t {
    Gain_00 = 0,
    Gain_01 = 1,
    Gain_02 = 2,
    Offset_0 = 3,
    Gain_10 = 4,
    Gain_11 = 5,
    Gain_12 = 6,
    Offset_1 = 7,
    Gain_20 = 8,
    Gain_21 = 9,
    Gain_22 = 10,
    Offset_2 = 11,
    Count = 12,
};

// Flat-field correction arithmetic.
enum class EZtFlatFieldCorrectionMode_t : int32_t {
    Off = 0,
    Multiplication = 1,
    Addition = 2,
    Count = 3,
};

// Noise-reduction mode.
enum class EZtNoiseReductionMode_t : int32_t {
    Off = 0,
    Simple = 1,
    SubtractingLightShieldingImage = 2,
    Count = 3,
};

// Region a measuring filter looks at.
enum class EZtROIMode_t : int32_t {
    WholeImage = 0,
    Manual = 1,
    CenterOfImage = 2,
    Count = 3,
};

// Kind of graph the graph-data filter computes.
enum class EZtGraphDataType_t : int32_t {
    Unknown = 0,
    Histogram = 1,
    VerticalIntegration = 2,
    HorizontalIntegration = 3,
    Count = 4,
};

// Integer information items of one graph.
enum class EZtGraphDataInfoUint32_t : int32_t {
    PixelComponent = 0,
    TheoreticalMaximum = 1,
    IndexOfMaximumValue = 2,
    MaximumValue = 3,
    IntegrationCount = 4,
    Count = 5,
};

// Floating-point information items of one graph: there are none.
enum class EZtGraphDataInfoFloat64_t : int32_t {
    Count = 0,
};

// File formats of a graph-data list.
enum class EZtGraphDataFileFormat_t : int32_t {
    TarvoRaw = 0,
    CSV = 1,
    Count = 2,
};

// Outcome of defective-pixel detection.
enum class EZtDefectivePixelDetectionStatus_t : int32_t {
    NotRun = 0,
    Succeeded = 1,
    TooManyDefectivePixelDetectedFailed = 2,
    Failed = 3,
    Count = 4,
};

// Reference area of defective-pixel detection.
enum class EZtDefectivePixelDetectionAveragingArea_t : int32_t {
    AroundTheTargetPixel = 0,
    WholeImage = 1,
    Count = 2,
};

// Pixel class a defective-pixel threshold applies to.
enum class EZtDefectivePixelDetectionThresholdTarget_t : int32_t {
    Mono = 0,
    Red = 1,
    GreenR = 2,  // green on red lines
    GreenB = 3,  // green on blue lines
    Blue = 4,
    Count = 5,
};

// Level-adjustment mode.
enum class EZtLevelAdjustmentMode_t : int32_t {
    Off = 0,
    Manual_Points = 1,
    Auto_RangeAdjustment = 2,
    Auto_HistogramEqualization = 3,
    Count = 4,
};

// Curve through the level-adjustment points.
enum class EZtLevelAdjustmentCorrectionPointsInterpolationMode_t : int32_t {
    Linear = 0,
    Curve = 1,
    Count = 2,
};

// Still-image file formats.
enum class EZtStillImageFileFormat_t : int32_t {
    TarvoRaw = 0,
    Bitmap = 1,
    JPEG = 2,
    TIFF = 3,
    PNG = 4,
    CSV = 5,
    Count = 6,
};

// Video container formats this build writes (2 is WebM elsewhere and is refused here).
enum class EZtVideoFileFormat_t : int32_t {
    AVI1 = 0,
    AVI2 = 1,
    Count = 2,
};

// Video compressions this build writes (2 is VP8 elsewhere and is refused here).
enum class EZtVideoFileCompression_t : int32_t {
    Uncompressed = 0,
    MotionJPEG = 1,
    Count = 2,
};

// One defective pixel: 40 bytes, little-endian, as the result record the caller copies.
struct ZtDefectivePixelRecord {
    uint64_t x;
    uint64_t y;
    double evaluation;   // the pixel's value
    double reference;    // the mean it is compared with
    double delta_ratio;  // (value - reference) / maximum
};
static_assert(sizeof(ZtDefectivePixelRecord) == 40);

// One level-adjustment point, both coordinates in [0, 1]: 16 bytes.
struct ZtLevelAdjustPoint {
    double input;
    double output;
};
static_assert(sizeof(ZtLevelAdjustPoint) == 16);

class IZtConverterInfo;
class IZtConverter;
class IZtConverterReleasable;
class IZtPixelFormatConverter;
class IZtReverseConverter;
class IZtFilterInfo;
class IZtFilter;
class IZtFilterReleasable;
class IZtFilerInfo;
class IZtFiler;
class IZtFilerReleasable;
class IZtGraphDataBufferListReleasable;

}  // namespace Tarvo
