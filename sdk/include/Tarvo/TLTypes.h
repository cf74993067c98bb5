// TLTypes.h — the value types of the transport-layer library: GenTL flag words, the library's
// enumerations (scoped, with fixed 32-bit underlying types, so any 32-bit value converts by static_cast
// without undefined behaviour; the library range-checks every value it receives) and forward declarations of its
// interfaces.
#pragma once
#include <cstddef>
#include <cstdint>

#include "GCBase/gcstring.h"

namespace ZtGenTL_1_5 {
using ACQ_START_FLAGS = int32_t;      // 0 Default, 1000 CustomID
using ACQ_STOP_FLAGS = int32_t;       // 0 Default, 1 Kill, 1000 CustomID
using DEVICE_ACCESS_FLAGS = int32_t;  // 2 ReadOnly, 3 Control, 4 Exclusive

inline constexpr int32_t ACQ_START_FLAGS_DEFAULT = 0;
inline constexpr int32_t ACQ_STOP_FLAGS_DEFAULT = 0;
inline constexpr int32_t ACQ_STOP_FLAGS_KILL = 1;
inline constexpr int32_t ACQ_FLAGS_CUSTOM_ID = 1000;
inline constexpr int32_t DEVICE_ACCESS_READONLY = 2;
inline constexpr int32_t DEVICE_ACCESS_CONTROL = 3;
inline constexpr int32_t DEVICE_ACCESS_EXCLUSIVE = 4;
// Access status of a device (IZtDeviceInfo::GetAccessStatus).
inline constexpr int32_t DEVICE_ACCESS_STATUS_READWRITE = 1;
inline constexpr int32_t DEVICE_ACCESS_STATUS_NOACCESS = 3;
inline constexpr int32_t DEVICE_ACCESS_STATUS_BUSY = 4;
inline constexpr int32_t DEVICE_ACCESS_STATUS_OPEN_READWRITE = 5;
inline constexpr int32_t DEVICE_ACCESS_STATUS_OPEN_READONLY = 6;
}  // namespace ZtGenTL_1_5

namespace GenApi {
class INodeMap;
}

namespace Tarvo {

using GenICam::gcstring;
using ZtGenTL_1_5::DEVICE_ACCESS_FLAGS;

// Which producer CreateIZtSystem opens.
enum class EZtSystemVendor_t : int32_t {
    Default = 0,  // the default producer (USB3 Vision and GigE Vision)
    Euresys = 1,
    Kaya = 2,
    SiliconSoftware = 3,
    ActiveSilicon = 4,
    Matrox = 5,
    TeledyneDALSA = 6,
    AvalData = 7,
    Count = 8,
};

// Interface kinds; CreateIZtSystem takes a combination of the single bits, or All.
enum class EZtInterfaceType_t : int32_t {
    Unknown = 0,
    USB3Vision = 1,
    GigEVision = 2,
    CoaXPress = 4,
    CameraLink = 8,
    VirtualFrameGrabber = 16,
    All = -1,
};

// What RetrieveBuffer does when its time runs out.
enum class EZtTimeoutHandling_t : int32_t {
    Return = 0,          // returns nullptr
    ThrowException = 1,  // throws TimeoutException
    Count = 2,
};

// Arithmetic of IZtImageBuffer::StoreComputedImage.
enum class EZtOperationType_t : int32_t {
    AbsoluteDifference = 0,
    Subtraction = 1,
    Addition = 2,
    Division = 3,
    Count = 4,
};

// How IZtImageBuffer::CreateBuffer fills new memory.
enum class EZtMemoryInitialization_t : int32_t {
    DoNothing = 0,
    FilledWith0 = 1,
    FilledWith1 = 2,
    Chart_1 = 3,
    Count = 4,
};

// Pixel formats by their PFNC value (the pixel module's table names every member).
enum class EZtPixelFormatNamingConvention_t : uint32_t {};
// Pixel components: kind * 0x1000000 + bits * 0x10000 + variant (the pixel module's table).
enum class EZtPixelComponent_t : int32_t {};
// Colour filter seen at a pixel position (values as the module's EZtPixelColorFilter).
enum class EZtPixelColorFilter_t : int32_t {};
// Order of a polarizer tile (values as the module's EZtOrderOfPolarizedFilters).
enum class EZtOrderOfPolarizedFilters_t : int32_t {};

class IZtSystem;
class IZtInterface;
class IZtDevice;
class IZtDataStream;
class IZtStreamBuffer;
class IZtSystemReleasable;
class IZtDeviceReleasable;
class IZtDataStreamReleasable;
class IZtStreamBufferReleasable;
class IZtPort;
class IZtImage;
class IZtImageBuffer;
class IZtImageBufferReleasable;
class IZtPixelFormatInfo;
class IZtPixelComponentInfo;
class IZtFeatureBagReleasable;

}  // namespace Tarvo
