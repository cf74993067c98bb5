// IZtFiler.h — filers: the still-image filer saves images to files and loads them back, the video filer
// writes a sequence of images into AVI files. Every file is written under a temporary name in the target's
// folder and renamed into place only when complete, so a failure never damages an existing file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "GCBase/gcstring.h"
#include "GCBase/releasable.h"
#include "Tarvo/IPTypes.h"
#include "Tarvo/IZtCallback.h"
#include "Tarvo/TLTypes.h"

namespace GenApi {
class INodeMap;
}

namespace Tarvo {

// Static description of a filer kind; one object per kind, never given back.
class IZtFilerInfo {
public:
    virtual EZtFilerType_t GetFilerType() const = 0;  // the kind
    virtual gcstring GetFilerName() const = 0;        // "StillImageFiler", "VideoFiler"
protected:
    virtual ~IZtFilerInfo() = default;
};

// What both filers share. RegisterCallback and DeregisterCallback come first, from IZtCallbackSource: the
// video filer fires its open, close and error events on the calling thread; the still-image filer fires
// none and refuses registration with LogicalErrorException.
class IZtFiler : public virtual IZtCallbackSource {
public:
    virtual const IZtFilerInfo* GetIZtFilerInfo() const = 0;  // the kind's static information
    virtual GenApi::INodeMap* GetINodeMap() = 0;              // the settings as features; lives with the object
    // Copies the settings (not file names, frames or callbacks) of a filer of the same kind.
    virtual void CopySettings(const IZtFiler* source) = 0;

protected:
    virtual ~IZtFiler() = default;
};

// What CreateIZtFiler returns.
class IZtFilerReleasable : public virtual IZtFiler, public IZtReleasable {};

// Saves one image per file and loads files back; the file kind of a load is recognised from its content.
class IZtStillImageFiler : public virtual IZtFiler {
public:
    virtual bool IsSaveSupported(EZtPixelFormatNamingConvention_t format, EZtStillImageFileFormat_t file) const = 0;
    // True when loading a file of this kind can give an image of `format`.
    virtual bool IsLoadSupported(EZtPixelFormatNamingConvention_t format, EZtStillImageFileFormat_t file) const = 0;
    virtual void Save(const IZtImage* image, EZtStillImageFileFormat_t file, const gcstring& filename) = 0;
    // Reads the file into a new pixel block installed in `destination` only on success.
    virtual void Load(IZtImageBuffer* destination, const gcstring& filename) = 0;
    virtual uint32_t GetQuality() const = 0;              // JPEG quality
    virtual void SetQuality(uint32_t quality) = 0;        // 1 to 100
    virtual int32_t GetCompressionLevel() const = 0;      // PNG compression level
    virtual void SetCompressionLevel(int32_t level) = 0;  // -1 (zlib default) to 9
};

// Writes images into AVI files, going on to the next registered name when a file reaches its limit.
class IZtVideoFiler : public virtual IZtFiler {
public:
    virtual EZtVideoFileFormat_t GetVideoFileFormat() const = 0;
    virtual void SetVideoFileFormat(EZtVideoFileFormat_t format) = 0;  // refused while a file is open
    virtual EZtVideoFileCompression_t GetVideoFileCompression() const = 0;
    virtual void SetVideoFileCompression(EZtVideoFileCompression_t compression) = 0;  // refused while a file is open
    virtual uint32_t GetQuality() const = 0;                                          // Motion JPEG quality
    virtual void SetQuality(uint32_t quality) = 0;                                    // 1 to 100
    virtual bool GetReverseY() const = 0;                                             // frames stored upside down
    virtual void SetReverseY(bool reverse) = 0;                                       // refused while a file is open
    virtual double GetFPS() const = 0;                                                // frames per second of the files
    virtual void SetFPS(double fps) = 0;  // finite, 0 < fps <= 1000; refused while a file is open
    // Appends a file name; each is used once, in order. An empty or already registered name is refused.
    virtual void RegisterFileName(const gcstring& filename) = 0;
    // Encodes and writes one frame before returning; frame_no increases, gaps repeat the previous frame.
    virtual void RegisterImage(const IZtImage* image, int32_t frame_no) = 0;
    // True when no file is open and no unused name remains.
    virtual bool IsStopped() const = 0;
    virtual size_t GetMaximumFrameCountPerFile() const = 0;      // 0: no limit
    virtual void SetMaximumFrameCountPerFile(size_t count) = 0;  // 0 to 2^32 - 1
    // Finishes an open file and forgets the names and frames.
    virtual void Reset() = 0;
};

}  // namespace Tarvo
