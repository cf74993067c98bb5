// adjustment_filters.cpp — the seven filters whose own members only read and write settings: noise
// reduction, gamma, flat field, edge enhancement, colour transformation, chroma suppression and balance
// ratio. Each class is its tables of settings over the frame's makers.
#include "Tarvo/ip/kinds.h"

namespace pelkora {

using namespace core;
using namespace ip;
using namespace Tarvo;

namespace {

// Enum type names handed to PELKORA_FILTER_PROP and, as template arguments, to get_at and set_at.
// Each one must stay a named constexpr array, because a string literal cannot be a template
// argument.
constexpr char kNoiseMode[] = "EZtNoiseReductionMode";
constexpr char kFlatMode[] = "EZtFlatFieldCorrectionMode";
// kBalanceSel selects the component for the balance-ratio methods. kWhiteAuto names the mode enum
// of the balance_white_auto property.
constexpr char kBalanceSel[] = "EZtBalanceRatioSelector";
constexpr char kWhiteAuto[] = "EZtBalanceWhiteAuto";
// kChromaSel picks the part for the four chroma methods, and kColorSel picks the matrix element
// for the colour-transformation getter and setter.
constexpr char kChromaSel[] = "EZtChromaSuppressionPartSelector";
constexpr char kColorSel[] = "EZtColorTransformationValueSelector";

// ---- noise reduction ------------------------------------------------------------------------------------------
constexpr PropDef kNoiseProps[] = {
    PELKORA_FILTER_PROP("PyZtNoiseReductionFilter", "noise_reduction_mode", "EZtNoiseReductionMode",
                        "Noise reduction mode.", IZtNoiseReductionFilter, GetNoiseReductionMode, SetNoiseReductionMode,
                        kNoiseMode),
    PELKORA_FILTER_PROP("PyZtNoiseReductionFilter", "is_calibration_enabled", "bool",
                        "Calibration (capture of the light-shielding image) enabled.", IZtNoiseReductionFilter,
                        IsCalibrationEnabled, SetCalibrationEnabled),
};
// The noise filter adds no methods of its own. Its class is its two properties over the base
// methods, and its spec uses the shared kFrameOps.
constexpr MethodDef kNoiseMethods[] = {PELKORA_FILTER_BASE_METHODS};

// ---- gamma correction -----------------------------------------------------------------------------------------
constexpr PropDef kGammaProps[] = {
    PELKORA_FILTER_PROP("PyZtGammaCorrectionFilter", "gamma_value", "float", "Gamma value.", IZtGammaCorrectionFilter,
                        GetGammaValue, SetGammaValue),
};
// Gamma has one property and only the base methods, so it shares kFrameOps as well.
constexpr MethodDef kGammaMethods[] = {PELKORA_FILTER_BASE_METHODS};

// ---- flat-field correction ------------------------------------------------------------------------------------
constexpr PropDef kFlatProps[] = {
    PELKORA_FILTER_PROP("PyZtFlatFieldCorrectionFilter", "flat_field_correction_mode", "EZtFlatFieldCorrectionMode",
                        "Flat field correction mode.", IZtFlatFieldCorrectionFilter, GetFlatFieldCorrectionMode,
                        SetFlatFieldCorrectionMode, kFlatMode),
    PELKORA_FILTER_PROP("PyZtFlatFieldCorrectionFilter", "is_calibration_enabled", "bool",
                        "Calibration (capture of the flat image) enabled.", IZtFlatFieldCorrectionFilter,
                        IsCalibrationEnabled, SetCalibrationEnabled),
    PELKORA_FILTER_PROP("PyZtFlatFieldCorrectionFilter", "calibration_target_value", "int", "Calibration target value.",
                        IZtFlatFieldCorrectionFilter, GetCalibrationTargetValue, SetCalibrationTargetValue),
};
// Of the three flat-field rows, only the mode row passes an enum name; the bool and int rows pass
// none.
constexpr MethodDef kFlatMethods[] = {PELKORA_FILTER_BASE_METHODS};

// ---- edge enhancement -----------------------------------------------------------------------------------------
constexpr PropDef kEdgeProps[] = {
    PELKORA_FILTER_PROP("PyZtEdgeEnhancementFilter", "strength", "float", "Strength of the enhancement.",
                        IZtEdgeEnhancementFilter, GetStrength, SetStrength),
    PELKORA_FILTER_PROP("PyZtEdgeEnhancementFilter", "threshold", "int", "Threshold of the enhancement.",
                        IZtEdgeEnhancementFilter, GetThreshold, SetThreshold),
};
// Edge enhancement is the fourth filter whose method table holds only the base methods, so it too
// is paired with kFrameOps.
constexpr MethodDef kEdgeMethods[] = {PELKORA_FILTER_BASE_METHODS};

// ---- colour transformation ------------------------------------------------------------------------------------
constexpr PropDef kColorProps[] = {
    PELKORA_FILTER_PROP("PyZtColorTransformationFilter", "is_color_transformation_enabled", "bool",
                        "Color transformation enabled.", IZtColorTransformationFilter, IsColorTransformationEnabled,
                        SetColorTransformationEnabled),
    PELKORA_FILTER_PROP("PyZtColorTransformationFilter", "hue_correction", "float", "Hue correction.",
                        IZtColorTransformationFilter, GetHueCorrection, SetHueCorrection),
    {"saturation_correction", get_value<&IZtColorTransformationFilter::GetSaturationCorrection>,
     set_value<&IZtColorTransformationFilter::SetSaturationCorrection>,
     PELKORA_RW_DOC_SETTER("PyZtColorTransformationFilter", "saturation_correction", "float", "Saturation correction.",
                           "Sets the value (-180.0 ~ 180.0).")},
};
// One selector parameter serves the colour, chroma and balance methods. The enum it belongs to
// reaches each method through the get_at or set_at template argument (kColorSel, kChromaSel,
// kBalanceSel), not through this parameter.
constexpr Param kSelectorParam[] = {{"selector"}};
// Selector first, then value read as a double. For example,
// set_color_transformation_value(selector, 1.5) passes 1.5 to SetColorTransformationValue for that
// matrix element.
constexpr Param kColorSetParams[] = {{"selector"}, {"value", Conv::Double, {}, "double"}};
// The base methods plus a getter and a setter keyed by a kColorSel selector. The two names follow
// release in kColorOps in this same order.
constexpr MethodDef kColorMethods[] = {
    PELKORA_FILTER_BASE_METHODS,
    {"get_color_transformation_value", get_at<&IZtColorTransformationFilter::GetColorTransformationValue, kColorSel>,
     kSelectorParam,
     "\n        Get a value of the color transformation matrix.\n\n        :param EZtColorTransformationValueSelector "
     "selector: Element of the matrix.\n        :return: The value.\n        :rtype: float\n        ",
     "double"},
    {"set_color_transformation_value", set_at<&IZtColorTransformationFilter::SetColorTransformationValue, kColorSel>,
     kColorSetParams,
     "\n        Set a value of the color transformation matrix.\n\n        :param EZtColorTransformationValueSelector "
     "selector: Element of the matrix.\n        :param float value: Value to set.\n        "},
};

// ---- chroma suppression ---------------------------------------------------------------------------------------
constexpr Param kChromaSetParams[] = {{"selector"}, {"value", Conv::UInt32, {}, "uint32_t"}};
// For each part chosen by a kChromaSel selector, there is a threshold and a suppression value,
// each read and written, with values converted as uint32_t. The docstrings give 0 ~ 255 as the
// range, and this table makes no check of it.
constexpr MethodDef kChromaMethods[] = {
    PELKORA_FILTER_BASE_METHODS,
    {"get_threshold_value", get_at<&IZtChromaSuppressionFilter::GetThresholdValue, kChromaSel>, kSelectorParam,
     "\n        Get the luminance threshold of a part.\n\n        :param EZtChromaSuppressionPartSelector selector: "
     "Target part.\n        :return: The threshold.\n        :rtype: int\n        ",
     "uint32_t"},
    {"set_threshold_value", set_at<&IZtChromaSuppressionFilter::SetThresholdValue, kChromaSel>, kChromaSetParams,
     "\n        Set the luminance threshold of a part.\n\n        :param EZtChromaSuppressionPartSelector selector: "
     "Target part.\n        :param int value: Value to set (0 ~ 255).\n        "},
    {"get_suppression_value", get_at<&IZtChromaSuppressionFilter::GetSuppressionValue, kChromaSel>, kSelectorParam,
     "\n        Get the suppression value of a part.\n\n        :param EZtChromaSuppressionPartSelector selector: "
     "Target part.\n        :return: The suppression value.\n        :rtype: int\n        ",
     "uint32_t"},
    {"set_suppression_value", set_at<&IZtChromaSuppressionFilter::SetSuppressionValue, kChromaSel>, kChromaSetParams,
     "\n        Set the suppression value of a part.\n\n        :param EZtChromaSuppressionPartSelector selector: "
     "Target part.\n        :param int value: Value to set (0 ~ 255).\n        "},
};

// ---- balance ratio --------------------------------------------------------------------------------------------
constexpr PropDef kBalanceProps[] = {
    PELKORA_FILTER_PROP("PyZtBalanceRatioFilter", "balance_white_auto", "EZtBalanceWhiteAuto",
                        "Automatic white balance mode.", IZtBalanceRatioFilter, GetBalanceWhiteAuto,
                        SetBalanceWhiteAuto, kWhiteAuto),
};
// The balance gain is converted as a double although its signature type reads float. The docstring
// range is 0 ~ 16.0.
constexpr Param kRatioParams[] = {{"selector"}, {"value", Conv::Double, {}, "float"}};
// Offsets are converted as signed 32-bit integers, so negative offsets pass through the
// conversion.
constexpr Param kOffsetParams[] = {{"selector"}, {"value", Conv::Int32, {}, "int32_t"}};
// Three getter and setter pairs, each keyed by a kBalanceSel component. set_balance_ratio is the
// only setter in this file that passes a third template argument, true, to set_at.
constexpr MethodDef kBalanceMethods[] = {
    PELKORA_FILTER_BASE_METHODS,
    {"get_balance_ratio", get_at<&IZtBalanceRatioFilter::GetBalanceRatio, kBalanceSel>, kSelectorParam,
     "\n        Get the white balance gain of a component.\n\n        :param EZtBalanceRatioSelector selector: Target "
     "component.\n        :return: White balance gain.\n        :rtype: float\n        ",
     "double"},
    {"set_balance_ratio", set_at<&IZtBalanceRatioFilter::SetBalanceRatio, kBalanceSel, true>, kRatioParams,
     "\n        Set the white balance gain of a component.\n\n        :param EZtBalanceRatioSelector selector: Target "
     "component.\n        :param float value: Value of white balance gain (0 ~ 16.0).\n        "},
    {"get_offset_level_before_gain", get_at<&IZtBalanceRatioFilter::GetOffsetLevelBeforeGain, kBalanceSel>,
     kSelectorParam,
     "\n        Get the offset added before the gain.\n\n        :param EZtBalanceRatioSelector selector: Target "
     "component.\n        :return: Offset level.\n        :rtype: int\n        ",
     "int32_t"},
    {"set_offset_level_before_gain", set_at<&IZtBalanceRatioFilter::SetOffsetLevelBeforeGain, kBalanceSel>,
     kOffsetParams,
     "\n        Set the offset added before the gain.\n\n        :param EZtBalanceRatioSelector selector: Target "
     "component.\n        :param int value: Offset level.\n        "},
    {"get_offset_level_after_gain", get_at<&IZtBalanceRatioFilter::GetOffsetLevelAfterGain, kBalanceSel>,
     kSelectorParam,
     "\n        Get the offset added after the gain.\n\n        :param EZtBalanceRatioSelector selector: Target "
     "component.\n        :return: Offset level.\n        :rtype: int\n        ",
     "int32_t"},
    {"set_offset_level_after_gain", set_at<&IZtBalanceRatioFilter::SetOffsetLevelAfterGain, kBalanceSel>, kOffsetParams,
     "\n        Set the offset added after the gain.\n\n        :param EZtBalanceRatioSelector selector: Target "
     "component.\n        :param int value: Offset level.\n        "},
};

// Op lists for the specs. The four filters with only base methods share kFrameOps; the other three
// lists append their own method names in the order of their method tables.
constexpr const char* kFrameOps[] = {"_null_check", "_init_pointer", "release"};
constexpr const char* kColorOps[] = {"_null_check", "_init_pointer", "release", "get_color_transformation_value",
                                     "set_color_transformation_value"};
constexpr const char* kChromaOps[] = {"_null_check",          "_init_pointer",       "release",
                                      "get_threshold_value",  "set_threshold_value", "get_suppression_value",
                                      "set_suppression_value"};
// After release, the names follow kBalanceMethods pair by pair, getter before setter.
constexpr const char* kBalanceOps[] = {"_null_check",
                                       "_init_pointer",
                                       "release",
                                       "get_balance_ratio",
                                       "set_balance_ratio",
                                       "get_offset_level_before_gain",
                                       "set_offset_level_before_gain",
                                       "get_offset_level_after_gain",
                                       "set_offset_level_after_gain"};

}  // namespace

// Each spec takes, in order, the spec name, class name, docstring, properties, op list and method
// table.
PELKORA_FILTER_SPEC(kPyZtBalanceRatioFilterSpec, "PyZtBalanceRatioFilter", "Balance Ratio Filter Class.", kBalanceProps,
                    kBalanceOps, kBalanceMethods);
// No properties are passed here, so the chroma settings are reached only through the selector
// methods.
PELKORA_FILTER_SPEC(kPyZtChromaSuppressionFilterSpec, "PyZtChromaSuppressionFilter", "Chroma Suppression Filter Class.",
                    {}, kChromaOps, kChromaMethods);
PELKORA_FILTER_SPEC(kPyZtColorTransformationFilterSpec, "PyZtColorTransformationFilter",
                    "Color Transformation Filter Class.", kColorProps, kColorOps, kColorMethods);
PELKORA_FILTER_SPEC(kPyZtEdgeEnhancementFilterSpec, "PyZtEdgeEnhancementFilter", "Edge Enhancement Filter Class.",
                    kEdgeProps, kFrameOps, kEdgeMethods);
PELKORA_FILTER_SPEC(kPyZtFlatFieldCorrectionFilterSpec, "PyZtFlatFieldCorrectionFilter",
                    "Flat Field Correction Filter Class", kFlatProps, kFrameOps, kFlatMethods);
PELKORA_FILTER_SPEC(kPyZtGammaCorrectionFilterSpec, "PyZtGammaCorrectionFilter", "Gamma Correction filter Class.",
                    kGammaProps, kFrameOps, kGammaMethods);
PELKORA_FILTER_SPEC(kPyZtNoiseReductionFilterSpec, "PyZtNoiseReductionFilter", "Noise Reduction filter Class.",
                    kNoiseProps, kFrameOps, kNoiseMethods);

}  // namespace pelkora
