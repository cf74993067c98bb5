// IZtModules.h — the five GenTL modules (system, interface, device, data stream, stream buffer) and their
// information objects. Every module fires events: IZtCallbackSource is a virtual base, and the concrete
// objects also carry IZtEventAcquisition (reach it with dynamic_cast).
//
// Getters return borrowed pointers that stay the same for their owner's life; Create* return objects the
// caller gives back with Release. Every failure throws a GenICam exception whose description reads
// "<Interface>::<Operation>: <what> [<GenTL code name> <code>]".
#pragma once
#include <cstddef>
#include <cstdint>

#include "GCBase/releasable.h"
#include "Tarvo/IZtCallback.h"
#include "Tarvo/IZtPort.h"
#include "Tarvo/TLTypes.h"

namespace Tarvo {

// ---- information objects ----

class IZtSystemInfo {
public:
    virtual gcstring GetID() = 0;
    virtual gcstring GetVendor() = 0;
    virtual gcstring GetModel() = 0;
    virtual gcstring GetVersion() = 0;
    virtual gcstring GetTLType() = 0;
    virtual gcstring GetName() = 0;      // file name of the producer library
    virtual gcstring GetPathName() = 0;  // full path of the producer library
    virtual gcstring GetDisplayName() = 0;
    virtual int32_t GetCharEncoding() = 0;  // ETLCharEncoding
    virtual uint32_t GetGenTLVersionMajor() = 0;
    virtual uint32_t GetGenTLVersionMinor() = 0;

protected:
    virtual ~IZtSystemInfo() = default;
};

class IZtInterfaceInfo {
public:
    virtual gcstring GetID() = 0;
    virtual gcstring GetDisplayName() = 0;
    virtual gcstring GetTLType() = 0;

protected:
    virtual ~IZtInterfaceInfo() = default;
};

class IZtDeviceInfo {
public:
    virtual gcstring GetID() = 0;
    virtual gcstring GetVendor() = 0;
    virtual gcstring GetModel() = 0;
    virtual gcstring GetTLType() = 0;
    virtual gcstring GetDisplayName() = 0;
    virtual int32_t GetAccessStatus() = 0;  // ETLDeviceAccessStatus, live
    virtual gcstring GetUserDefinedName() = 0;
    virtual gcstring GetSerialNumber() = 0;
    virtual gcstring GetVersion() = 0;
    virtual uint64_t GetTimestampFrequency() = 0;

protected:
    virtual ~IZtDeviceInfo() = default;
};

class IZtDataStreamInfo {
public:
    virtual gcstring GetID() = 0;
    virtual uint64_t GetNumDelivered() = 0;
    virtual uint64_t GetNumUnderrun() = 0;
    virtual size_t GetNumAnnounced() = 0;
    virtual size_t GetNumQueued() = 0;
    virtual size_t GetNumAwaitDelivery() = 0;
    virtual uint64_t GetNumStarted() = 0;
    virtual size_t GetPayloadSize() = 0;
    virtual bool IsGrabbing() = 0;
    virtual bool DefinesPayloadSize() = 0;
    virtual gcstring GetTLType() = 0;
    virtual size_t GetNumChunksMax() = 0;
    virtual size_t GetBufAnnounceMin() = 0;
    virtual size_t GetBufAlignment() = 0;

protected:
    virtual ~IZtDataStreamInfo() = default;
};

// The values of one delivered buffer (GenTL BUFFER_INFO order).
class IZtStreamBufferInfo {
public:
    virtual void* GetBase() = 0;
    virtual size_t GetSize() = 0;
    virtual void* GetUserPtr() = 0;
    virtual uint64_t GetTimestamp() = 0;  // ns
    virtual bool IsNewData() = 0;
    virtual bool IsQueued() = 0;
    virtual bool IsAcquiring() = 0;
    virtual bool IsIncomplete() = 0;
    virtual gcstring GetTLType() = 0;
    virtual size_t GetSizeFilled() = 0;
    virtual size_t GetWidth() = 0;
    virtual size_t GetHeight() = 0;
    virtual size_t GetXOffset() = 0;
    virtual size_t GetYOffset() = 0;
    virtual size_t GetXPadding() = 0;
    virtual size_t GetYPadding() = 0;
    virtual uint64_t GetFrameID() = 0;
    virtual bool IsImagePresent() = 0;
    virtual size_t GetImageOffset() = 0;
    virtual size_t GetPayloadType() = 0;  // ETLPayloadTypeInfoID
    virtual uint64_t GetPixelFormat() = 0;
    virtual uint64_t GetPixelFormatNamespace() = 0;  // ETLPixelFormatNamespaceID
    virtual size_t GetDeliveredImageHeight() = 0;
    virtual size_t GetDeliveredChunkPayloadSize() = 0;
    virtual uint64_t GetChunkLayoutID() = 0;
    virtual gcstring GetFileName() = 0;
    virtual int32_t GetPixelEndianness() = 0;  // ETLPixelEndiannessID
    virtual size_t GetDataSize() = 0;
    virtual uint64_t GetTimestampNS() = 0;
    virtual bool IsDataLargerThanBuffer() = 0;
    virtual bool ContainsChunkData() = 0;

protected:
    virtual ~IZtStreamBufferInfo() = default;
};

// ---- modules ----

class IZtSystem : public virtual IZtCallbackSource {
public:
    virtual EZtSystemVendor_t GetSystemVendor() = 0;
    virtual IZtPort* GetIZtPort() = 0;
    virtual IZtSystemInfo* GetIZtSystemInfo() = 0;
    virtual bool UpdateInterfaceList() = 0;  // true when the list changed (always the first time)
    virtual uint32_t GetInterfaceCount() = 0;
    virtual IZtInterface* GetIZtInterface(size_t index) = 0;
    virtual IZtDeviceReleasable* CreateFirstIZtDevice(DEVICE_ACCESS_FLAGS flags) = 0;

protected:
    ~IZtSystem() override = default;
};

class IZtInterface : public virtual IZtCallbackSource {
public:
    virtual IZtSystem* GetIZtSystem() = 0;
    virtual IZtPort* GetIZtPort() = 0;
    virtual IZtInterfaceInfo* GetIZtInterfaceInfo() = 0;
    virtual bool UpdateDeviceList() = 0;  // true when the list changed (always the first time)
    virtual uint64_t GetUpdateDeviceListTimeout() = 0;
    virtual void SetUpdateDeviceListTimeout(uint64_t timeout_ms) = 0;
    virtual uint32_t GetDeviceCount() = 0;
    virtual IZtDeviceInfo* GetIZtDeviceInfo(size_t index) = 0;
    virtual bool IsDeviceAvailable(size_t index, DEVICE_ACCESS_FLAGS flags) = 0;
    virtual IZtDeviceReleasable* CreateIZtDeviceById(const gcstring& id, DEVICE_ACCESS_FLAGS flags) = 0;
    virtual IZtDeviceReleasable* CreateIZtDeviceByIndex(size_t index, DEVICE_ACCESS_FLAGS flags) = 0;
    virtual IZtDeviceReleasable* CreateFirstIZtDevice(DEVICE_ACCESS_FLAGS flags) = 0;
    virtual EZtInterfaceType_t GetInterfaceType() = 0;

protected:
    ~IZtInterface() override = default;
};

class IZtDevice : public virtual IZtCallbackSource {
public:
    virtual IZtInterface* GetIZtInterface() = 0;
    virtual IZtPort* GetLocalIZtPort() = 0;
    virtual IZtDeviceInfo* GetIZtDeviceInfo() = 0;
    virtual IZtPort* GetRemoteIZtPort() = 0;
    virtual uint32_t GetDataStreamCount() = 0;
    // reserved must be 0.
    virtual IZtDataStreamReleasable* CreateIZtDataStream(size_t index, uint32_t reserved) = 0;
    virtual void AcquisitionStart() = 0;  // executes the camera's AcquisitionStart
    virtual void AcquisitionStop() = 0;   // executes the camera's AcquisitionStop
    virtual bool IsDeviceLost() = 0;

protected:
    ~IZtDevice() override = default;
};

class IZtDataStream : public virtual IZtCallbackSource {
public:
    virtual IZtDevice* GetIZtDevice() = 0;
    virtual IZtPort* GetIZtPort() = 0;
    virtual IZtDataStreamInfo* GetIZtDataStreamInfo() = 0;
    virtual size_t GetNumBuffers() = 0;
    virtual void SetNumBuffers(size_t count) = 0;  // 1 to 1024; not while grabbing
    // Waits up to timeout_ms for a filled buffer; on time-out returns nullptr (Return) or throws
    // TimeoutException (ThrowException). Release or StopAcquisition of the stream wakes it with an error.
    virtual IZtStreamBufferReleasable* RetrieveBuffer(uint32_t timeout_ms, EZtTimeoutHandling_t handling) = 0;
    // num_to_acquire: 1 to UINT64_MAX, where UINT64_MAX means no limit.
    virtual void StartAcquisition(uint64_t num_to_acquire, ZtGenTL_1_5::ACQ_START_FLAGS flags) = 0;
    virtual void StopAcquisition(ZtGenTL_1_5::ACQ_STOP_FLAGS flags) = 0;
    virtual bool IsGrabbing() = 0;
    virtual double GetCurrentFPS() = 0;  // frames delivered in the last second
    virtual double GetCurrentBPS() = 0;  // bytes delivered in the last second
protected:
    ~IZtDataStream() override = default;
};

class IZtStreamBuffer : public virtual IZtCallbackSource {
public:
    virtual IZtDataStream* GetIZtDataStream() = 0;
    virtual IZtPort* GetIZtPort() = 0;
    virtual IZtStreamBufferInfo* GetIZtStreamBufferInfo() = 0;
    virtual IZtImage* GetIZtImage() = 0;
    virtual GenApi::INodeMap* GetChunkINodeMap() = 0;  // AccessException without chunk data
protected:
    ~IZtStreamBuffer() override = default;
};

class IZtSystemReleasable : public IZtSystem, public IZtReleasable {};
class IZtDeviceReleasable : public IZtDevice, public IZtReleasable {};
class IZtDataStreamReleasable : public IZtDataStream, public IZtReleasable {};
// Release gives the buffer back to its stream's input queue.
class IZtStreamBufferReleasable : public IZtStreamBuffer, public IZtReleasable {};

}  // namespace Tarvo
