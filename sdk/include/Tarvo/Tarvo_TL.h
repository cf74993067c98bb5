// Tarvo_TL.h — the transport-layer library: start and end, version, the system factory, the library-owned
// pixel information, image buffers, feature bags, and the array that retrieves from several data streams.
#pragma once
#include <cstdint>
#include <memory>

#include "Tarvo/IZtModules.h"
#include "Tarvo/IZtPort.h"
#include "Tarvo/TLTypes.h"

namespace Tarvo {

// Starts (counts) a library session; version_word must be 0x01020002, else InvalidArgumentException.
void InitializeLibrary(uint32_t version_word);
// Ends a session started by InitializeLibrary; the call that brings the count to 0 stops every acquisition,
// wakes blocked calls and marks every module object as belonging to an ended session. At 0 it does nothing.
void TerminateLibrary();
uint32_t GetLibraryVersion();      // 0x01020002: bits 31-24 major, 23-16 minor, 15-0 subminor
gcstring GetLibraryVersionText();  // "1.2.2 (Pelkora stand-in)"

// Opens the producer of vendor with the interfaces whose type bit is in interface_types (-1: all).
IZtSystemReleasable* CreateIZtSystem(EZtSystemVendor_t vendor, EZtInterfaceType_t interface_types);
// A new empty image buffer; reserved must be nullptr. Needs no session.
IZtImageBufferReleasable* CreateIZtImageBuffer(void* reserved);
IZtPixelComponentInfo* GetIZtPixelComponentInfo(EZtPixelComponent_t component);  // library-owned
IZtFeatureBagReleasable* CreateIZtFeatureBag();
IZtPixelFormatInfo* GetIZtPixelFormatInfo(EZtPixelFormatNamingConvention_t format);  // library-owned
IZtPixelFormatInfo* GetIZtPixelFormatInfo(const char* utf8_name);                    // exact name

// Several data streams retrieved as one: RetrieveBuffer hands over the buffer that was queued first across
// the registered streams. The array owns nothing; a stream released after registration is skipped by
// RetrieveBuffer and makes start, stop and the IsGrabbing queries throw.
class CIZtDataStreamPtrArray {
public:
    CIZtDataStreamPtrArray();
    virtual ~CIZtDataStreamPtrArray();
    CIZtDataStreamPtrArray(const CIZtDataStreamPtrArray&) = delete;
    CIZtDataStreamPtrArray& operator=(const CIZtDataStreamPtrArray&) = delete;

    virtual void Register(IZtDataStreamReleasable* stream);  // null or released: InvalidArgumentException
    virtual void Deregister(size_t index);                   // at or beyond the count: OutOfRangeException
    size_t GetCount();
    void StartAcquisition(uint64_t num_to_acquire, ZtGenTL_1_5::ACQ_START_FLAGS flags);  // checks all first
    void StopAcquisition(ZtGenTL_1_5::ACQ_STOP_FLAGS flags);
    IZtStreamBufferReleasable* RetrieveBuffer(uint32_t timeout_ms, EZtTimeoutHandling_t handling);
    // The same, ending at once when a registered stream woke its waiters after the library-wide wake-up
    // count `since` (pelkora_sdk/waits.h).
    IZtStreamBufferReleasable* RetrieveBufferSince(uint64_t since, uint32_t timeout_ms, EZtTimeoutHandling_t handling);
    bool IsGrabbingAny();
    bool IsGrabbingAll();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tarvo
