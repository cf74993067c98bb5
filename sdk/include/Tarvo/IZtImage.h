// IZtImage.h — images and their pixel descriptions: the image an operation reads or changes, the image
// buffer that owns pixel memory, the library-owned descriptions of pixel formats and components, and the
// component values of one pixel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "GCBase/gcstring.h"
#include "GCBase/releasable.h"
#include "Tarvo/TLTypes.h"

namespace Tarvo {

class IZtPixelComponentValue;

// A view of pixel memory with its geometry and format. Borrowed: never released by its user.
class IZtImage {
public:
    virtual size_t GetImageWidth() const = 0;       // pixels
    virtual size_t GetImageHeight() const = 0;      // pixels
    virtual size_t GetImageLinePitch() const = 0;   // bytes from one line to the next (of one plane)
    virtual size_t GetImagePlanePitch() const = 0;  // bytes of one plane (line pitch × height)
    virtual EZtPixelFormatNamingConvention_t GetImagePixelFormat() const = 0;
    // First byte of the pixel memory; LogicalErrorException once the memory was given back.
    virtual void* GetImageBuffer() = 0;
    virtual size_t GetImageSize() const = 0;  // bytes from the first pixel to the block's end
    // The image's one region view, re-pointed by each call; shares this image's memory and line pitch.
    virtual IZtImage* GetROIImage(size_t x, size_t y, size_t width, size_t height) = 0;
    // A snapshot of the components of pixel (x, y) from a process-wide ring of 4096 that is never freed
    // (the 4097th call reuses the oldest: the pointer stays valid, its values change).
    virtual IZtPixelComponentValue* GetIZtPixelComponentValue(size_t x, size_t y) = 0;
    virtual void ClearComponentData(EZtPixelComponent_t component) = 0;  // zeroes one component
    // Replaces one component by the samples of a mono image of the component's size and depth.
    virtual void ImportComponentData(EZtPixelComponent_t component, const IZtImage* source) = 0;
    // Fills destination with one component as a mono image of the component's depth.
    virtual void ExportComponentData(EZtPixelComponent_t component, IZtImageBuffer* destination) = 0;
    // Same width, height, format and samples (line and bit padding ignored).
    virtual bool IsSameImage(const IZtImage* other) const = 0;
    // A hold on the pixel memory as it is now (null when there is none): the memory stays allocated until
    // the hold's Release, which may come after the image itself was given back.
    virtual IZtReleasable* RetainMemory() = 0;

protected:
    virtual ~IZtImage() = default;
};

// Owns pixel memory and the image over it.
class IZtImageBuffer {
public:
    // Allocates width × height pixels of the format, filled as init says. Width and height 1 to 65535,
    // multiples of the format's increments, at most 1 GiB; format known and not Unknown.
    virtual void CreateBuffer(size_t width, size_t height, EZtPixelFormatNamingConvention_t format,
                              EZtMemoryInitialization_t init) = 0;
    virtual IZtImage* GetIZtImage() = 0;                 // the buffer's image, valid while the buffer lives
    virtual void CopyImage(const IZtImage* source) = 0;  // deep copy: geometry, format, samples
    // operation(first, second) per sample, written in `format` (same components as the sources).
    virtual void StoreComputedImage(EZtOperationType_t operation, EZtPixelFormatNamingConvention_t format,
                                    const IZtImage* first, const IZtImage* second) = 0;

protected:
    virtual ~IZtImageBuffer() = default;
};

// Release gives the buffer's memory back (memory held by RetainMemory stays until its own Release).
class IZtImageBufferReleasable : public IZtImageBuffer, public IZtReleasable {};

// Library-owned description of one pixel format; valid for the process's life.
class IZtPixelFormatInfo {
public:
    virtual EZtPixelFormatNamingConvention_t GetValue() = 0;
    virtual gcstring GetName() = 0;
    virtual gcstring GetDescription() = 0;
    virtual size_t GetEachPixelTotalBitCount() = 0;
    virtual size_t GetEachComponentTotalBitCount() = 0;
    virtual size_t GetEachComponentValidBitCount() = 0;
    virtual size_t GetEachPixelTotalComponentCount() = 0;
    virtual size_t GetPlaneCount() = 0;
    virtual size_t GetPixelIncrementX() = 0;
    virtual size_t GetPixelIncrementY() = 0;
    virtual bool IsColor() = 0;
    virtual bool IsMono() = 0;
    virtual bool IsBayer() = 0;
    virtual bool IsCompressed() = 0;
    virtual EZtPixelColorFilter_t GetPixelColorFilter(int64_t x, int64_t y) = 0;  // any position, negatives too
    virtual bool IsPolarization() = 0;
    virtual EZtOrderOfPolarizedFilters_t GetOrderOfPolarizedFilters() = 0;

protected:
    virtual ~IZtPixelFormatInfo() = default;
};

// Library-owned description of one pixel component.
class IZtPixelComponentInfo {
public:
    virtual EZtPixelComponent_t GetValue() = 0;
    virtual gcstring GetName() = 0;
    virtual size_t GetBitCount() = 0;

protected:
    virtual ~IZtPixelComponentInfo() = default;
};

// The component values of one pixel, in the pixel's memory order; index at or beyond GetCount throws
// OutOfRangeException.
class IZtPixelComponentValue {
public:
    virtual size_t GetCount() = 0;
    virtual int64_t GetValue(size_t index) = 0;
    virtual EZtPixelComponent_t GetPixelComponent(size_t index) = 0;
    virtual double GetValueF(size_t index) = 0;

protected:
    virtual ~IZtPixelComponentValue() = default;
};

}  // namespace Tarvo
