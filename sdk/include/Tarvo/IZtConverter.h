// IZtConverter.h — converters: each turns a source image into a new image in a destination buffer, leaving
// the source unchanged. Settings are validated here; a refused value leaves the old one in place.
#pragma once
#include <cstddef>

#include "GCBase/gcstring.h"
#include "GCBase/releasable.h"
#include "Tarvo/IPTypes.h"

namespace GenApi {
class INodeMap;
}

namespace Tarvo {

// Static description of a converter kind; one object per kind, never given back.
class IZtConverterInfo {
public:
    virtual EZtConverterType_t GetConverterType() const = 0;  // the kind
    virtual gcstring GetConverterName() const = 0;            // "PixelFormatConverter", "ReverseConverter"
    virtual bool IsSupported(EZtPixelFormatNamingConvention_t source) const = 0;  // a source Convert accepts
protected:
    virtual ~IZtConverterInfo() = default;
};

// What both converters share.
class IZtConverter {
public:
    virtual const IZtConverterInfo* GetIZtConverterInfo() const = 0;  // the kind's static information
    // Converts `source` into a new pixel block installed in `destination` only on success.
    virtual void Convert(const IZtImage* source, IZtImageBuffer* destination) = 0;
    virtual GenApi::INodeMap* GetINodeMap() = 0;                // the settings as features; lives with the object
    virtual size_t GetLinePitchAlignment() const = 0;           // line pitch multiple of results
    virtual void SetLinePitchAlignment(size_t alignment) = 0;   // 1 to 4096
    virtual void CopySettings(const IZtConverter* source) = 0;  // from a converter of the same kind
protected:
    virtual ~IZtConverter() = default;
};

// What CreateIZtConverter returns.
class IZtConverterReleasable : public virtual IZtConverter, public IZtReleasable {};

// Changes the pixel format: unpack, demosaic, colour model, depth, gamma, vertical flip, pack.
class IZtPixelFormatConverter : public virtual IZtConverter {
public:
    virtual EZtPixelFormatNamingConvention_t GetDestinationPixelFormat() const = 0;
    virtual void SetDestinationPixelFormat(EZtPixelFormatNamingConvention_t format) = 0;
    virtual bool GetReverseY() const = 0;
    virtual void SetReverseY(bool reverse) = 0;
    virtual EZtBayerInterpolationMethod_t GetBayerInterpolationMethod() const = 0;
    virtual void SetBayerInterpolationMethod(EZtBayerInterpolationMethod_t method) = 0;
    virtual double GetGammaValue() const = 0;
    virtual void SetGammaValue(double gamma) = 0;  // finite, 0 < gamma <= 10; 1 is off
    // When set, the DestinationPixelFormat feature is read-only (the typed setter still works).
    virtual bool GetDestinationPixelFormatNodeLock() const = 0;
    virtual void SetDestinationPixelFormatNodeLock(bool lock) = 0;
};

// Mirrors in X, then flips in Y, then rotates; a Bayer result is renamed after the colours it shows.
class IZtReverseConverter : public virtual IZtConverter {
public:
    virtual bool GetReverseX() const = 0;
    virtual void SetReverseX(bool reverse) = 0;
    virtual bool GetReverseY() const = 0;
    virtual void SetReverseY(bool reverse) = 0;
    virtual EZtRotationMode_t GetRotationMode() const = 0;
    virtual void SetRotationMode(EZtRotationMode_t mode) = 0;
};

}  // namespace Tarvo
