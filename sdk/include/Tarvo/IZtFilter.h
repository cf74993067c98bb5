// IZtFilter.h — image filters: what every filter offers, its per-type information, and the typed interface
// of each of the twelve filters. A filter works on an image in place; the measuring filters leave it as it is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "GCBase/releasable.h"
#include "Tarvo/IPTypes.h"
#include "Tarvo/TLTypes.h"

namespace GenApi {
class INodeMap;
}

namespace Tarvo {

class IZtGraphDataBufferList;

// One static object per filter type; never given back.
class IZtFilterInfo {
public:
    virtual EZtFilterType_t GetFilterType() const = 0;                            // the type it describes
    virtual gcstring GetFilterName() const = 0;                                   // the type's member name
    virtual bool IsSupported(EZtPixelFormatNamingConvention_t format) const = 0;  // true when Filter takes it
protected:
    virtual ~IZtFilterInfo() = default;
};

class IZtFilter {
public:
    virtual const IZtFilterInfo* GetIZtFilterInfo() const = 0;  // the type's static information
    virtual void Filter(IZtImage* image) = 0;                   // in place; a failure leaves the image unchanged
    virtual GenApi::INodeMap* GetINodeMap() = 0;                // the settings as features; lives with the filter
    virtual void CopySettings(const IZtFilter* source) = 0;     // settings only, from a filter of the same type
protected:
    virtual ~IZtFilter() = default;
};

// What CreateIZtFilter returns; Release gives the filter back.
class IZtFilterReleasable : public virtual IZtFilter, public IZtReleasable {};

class IZtGammaCorrectionFilter : public virtual IZtFilter {
public:
    virtual double GetGammaValue() const = 0;
    virtual void SetGammaValue(double gamma) = 0;  // 0 < gamma <= 10
};

class IZtColorTransformationFilter : public virtual IZtFilter {
public:
    virtual bool IsColorTransformationEnabled() const = 0;
    virtual void SetColorTransformationEnabled(bool enabled) = 0;
    virtual double GetColorTransformationValue(EZtColorTransformationValueSelector_t selector) const = 0;
    virtual void SetColorTransformationValue(EZtColorTransformationValueSelector_t selector, double value) = 0;
    virtual double GetHueCorrection() const = 0;
    virtual void SetHueCorrection(double degrees) = 0;  // -180 to 180
    virtual double GetSaturationCorrection() const = 0;
    virtual void SetSaturationCorrection(double percent) = 0;  // -180 to 180
};

class IZtEdgeEnhancementFilter : public virtual IZtFilter {
public:
    virtual double GetStrength() const = 0;
    virtual void SetStrength(double strength) = 0;  // 0 to 16
    virtual uint32_t GetThreshold() const = 0;
    virtual void SetThreshold(uint32_t threshold) = 0;  // 0 to 65535
};

class IZtBalanceRatioFilter : public virtual IZtFilter {
public:
    virtual double GetBalanceRatio(EZtBalanceRatioSelector_t selector) const = 0;
    virtual void SetBalanceRatio(EZtBalanceRatioSelector_t selector, double ratio) = 0;  // 0 to 16
    virtual int32_t GetOffsetLevelBeforeGain(EZtBalanceRatioSelector_t selector) const = 0;
    virtual void SetOffsetLevelBeforeGain(EZtBalanceRatioSelector_t selector, int32_t offset) = 0;  // +-65535
    virtual int32_t GetOffsetLevelAfterGain(EZtBalanceRatioSelector_t selector) const = 0;
    virtual void SetOffsetLevelAfterGain(EZtBalanceRatioSelector_t selector, int32_t offset) = 0;  // +-65535
    virtual EZtBalanceWhiteAuto_t GetBalanceWhiteAuto() const = 0;
    virtual void SetBalanceWhiteAuto(EZtBalanceWhiteAuto_t mode) = 0;
};

class IZtNoiseReductionFilter : public virtual IZtFilter {
public:
    virtual EZtNoiseReductionMode_t GetNoiseReductionMode() const = 0;
    virtual void SetNoiseReductionMode(EZtNoiseReductionMode_t mode) = 0;
    virtual bool IsCalibrationEnabled() const = 0;
    virtual void SetCalibrationEnabled(bool enabled) = 0;  // switching on starts a new dark frame
};

class IZtFlatFieldCorrectionFilter : public virtual IZtFilter {
public:
    virtual EZtFlatFieldCorrectionMode_t GetFlatFieldCorrectionMode() const = 0;
    virtual void SetFlatFieldCorrectionMode(EZtFlatFieldCorrectionMode_t mode) = 0;
    virtual bool IsCalibrationEnabled() const = 0;
    virtual void SetCalibrationEnabled(bool enabled) = 0;  // switching on starts a new flat frame
    virtual uint32_t GetCalibrationTargetValue() const = 0;
    virtual void SetCalibrationTargetValue(uint32_t target) = 0;  // 0 (the flat frame's mean) to 65535
};

class IZtChromaSuppressionFilter : public virtual IZtFilter {
public:
    virtual uint32_t GetThresholdValue(EZtChromaSuppressionPartSelector_t part) const = 0;
    virtual void SetThresholdValue(EZtChromaSuppressionPartSelector_t part, uint32_t value) = 0;  // 0 to 255
    virtual uint32_t GetSuppressionValue(EZtChromaSuppressionPartSelector_t part) const = 0;
    virtual void SetSuppressionValue(EZtChromaSuppressionPartSelector_t part, uint32_t value) = 0;  // 0 to 255
};

// One measurement; owned by its filter, overwritten by the next one, valid until the filter's release.
class IZtSNMeasurementResult {
public:
    virtual uint64_t GetComponentCount() const = 0;
    // index at or beyond the count: OutOfRangeException
    virtual void GetResult(uint64_t index, int32_t& component, uint64_t& pixel_count, double& average,
                           double& temporal_sd, double& frame_sd) const = 0;

protected:
    virtual ~IZtSNMeasurementResult() = default;
};

class IZtSNMeasurementFilter : public virtual IZtFilter {
public:
    virtual void ClearGrabbedImage() = 0;  // discards the frames of the measurement in progress
    virtual uint64_t GetFrameCount() const = 0;
    virtual void SetFrameCount(uint64_t count) = 0;  // 1 to 1000000
    virtual EZtROIMode_t GetROIMode() const = 0;
    virtual void SetROIMode(EZtROIMode_t mode) = 0;
    virtual uint64_t GetOffsetX() const = 0;
    virtual void SetOffsetX(uint64_t x) = 0;
    virtual uint64_t GetOffsetY() const = 0;
    virtual void SetOffsetY(uint64_t y) = 0;
    virtual uint64_t GetWidth() const = 0;
    virtual void SetWidth(uint64_t width) = 0;
    virtual uint64_t GetHeight() const = 0;
    virtual void SetHeight(uint64_t height) = 0;
    // Waits up to timeout_ms for a completed measurement; woken by Filter and by Release. Safe to call
    // while another thread feeds frames.
    virtual IZtSNMeasurementResult* RetrieveMeasurementResult(uint32_t timeout_ms, EZtTimeoutHandling_t handling) = 0;
};

class IZtGraphDataFilter : public virtual IZtFilter {
public:
    virtual EZtROIMode_t GetROIMode() const = 0;
    virtual void SetROIMode(EZtROIMode_t mode) = 0;
    virtual uint64_t GetOffsetX() const = 0;
    virtual void SetOffsetX(uint64_t x) = 0;
    virtual uint64_t GetOffsetY() const = 0;
    virtual void SetOffsetY(uint64_t y) = 0;
    virtual uint64_t GetWidth() const = 0;
    virtual void SetWidth(uint64_t width) = 0;
    virtual uint64_t GetHeight() const = 0;
    virtual void SetHeight(uint64_t height) = 0;
    virtual EZtGraphDataType_t GetGraphDataType() const = 0;
    virtual void SetGraphDataType(
        EZtGraphDataType_t type) = 0;  // Histogram, VerticalIntegration, HorizontalIntegration
    virtual IZtGraphDataBufferList* GetIZtGraphDataBufferList() = 0;  // the same list for the filter's life
};

class IZtDefectivePixelDetectionFilter : public virtual IZtFilter {
public:
    // records_or_null null: writes the status and the number of records. Otherwise writes at most `count`
    // records and sets `count` to the number written.
    virtual void GetDetectionResult(int32_t& status, uint64_t& count, ZtDefectivePixelRecord* records_or_null) = 0;
    virtual void ClearDetectionResult() = 0;
    virtual double GetThreshold(EZtDefectivePixelDetectionThresholdTarget_t target) const = 0;
    virtual void SetThreshold(EZtDefectivePixelDetectionThresholdTarget_t target, double ratio) = 0;  // 0 to 1
    virtual EZtDefectivePixelDetectionAveragingArea_t GetDefectivePixelDetectionAveragingArea() const = 0;
    virtual void SetDefectivePixelDetectionAveragingArea(EZtDefectivePixelDetectionAveragingArea_t area) = 0;
    virtual uint64_t GetPeripheralAreaSize() const = 0;
    virtual void SetPeripheralAreaSize(uint64_t size) = 0;  // 1 to 64
    virtual uint64_t GetMaximumPixelCount() const = 0;
    virtual void SetMaximumPixelCount(uint64_t count) = 0;  // 1 to 1000000
};

class IZtImageAveragingFilter : public virtual IZtFilter {
public:
    // bits 0 keeps the source depth; 8, 10, 12, 14, 16 choose another. No frames: LogicalErrorException.
    virtual void GetAveragedImage(IZtImageBuffer* destination, int64_t each_component_bits_count) = 0;
    virtual void ClearImageData() = 0;
    virtual size_t GetFrameCount() const = 0;
};

class IZtLevelAdjustmentFilter : public virtual IZtFilter {
public:
    virtual EZtLevelAdjustmentMode_t GetLevelAdjustmentMode() const = 0;
    virtual void SetLevelAdjustmentMode(EZtLevelAdjustmentMode_t mode) = 0;
    virtual EZtLevelAdjustmentCorrectionPointsInterpolationMode_t GetLevelAdjustmentCorrectionPointsInterpolationMode()
        const = 0;
    virtual void SetLevelAdjustmentCorrectionPointsInterpolationMode(
        EZtLevelAdjustmentCorrectionPointsInterpolationMode_t mode) = 0;
    // points_or_null null: *count = the number of points. Otherwise writes at most *count points and sets
    // *count to the number written.
    virtual void GetLevelAdjustmentCorrectionPoints(EZtPixelComponent_t component, uint32_t* count,
                                                    ZtLevelAdjustPoint* points_or_null) = 0;
    // count 0 removes the component's points (points may then be null); else 2 to 1024 points in [0, 1].
    virtual void SetLevelAdjustmentCorrectionPoints(EZtPixelComponent_t component, uint32_t count,
                                                    const ZtLevelAdjustPoint* points) = 0;
};

}  // namespace Tarvo
