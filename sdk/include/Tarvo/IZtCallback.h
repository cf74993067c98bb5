// IZtCallback.h — how SDK objects report events: the callback interface a caller registers, the event
// parameters handed to it, and the registration face that every object firing events carries.
#pragma once
#include <cstdint>

#include "GCBase/exceptions.h"
#include "GCBase/releasable.h"

namespace Tarvo {

// Kinds of SDK events; 9 to 13 are unused.
enum class EZtCallbackType : int32_t {
    GenTLSystemError = 0,            // error on the system module
    GenTLInterfaceError = 1,         // error on an interface module
    GenTLDeviceError = 2,            // error on a device module
    GenTLDataStreamError = 3,        // error on a data-stream module
    GenTLStreamBufferError = 4,      // error on a stream-buffer module
    GenTLDataStreamNewBuffer = 5,    // a data stream filled a buffer
    TarvoIPVideoFilerOpen = 6,       // a video filer opened its file
    TarvoIPVideoFilerClose = 7,      // a video filer closed its file
    TarvoIPVideoFilerError = 8,      // a video filer failed
    GenTLInterfaceClosing = 14,      // an interface is closing
    GenTLInterfaceListUpdated = 15,  // a system updated its interface list
    GenTLDeviceListUpdated = 16,     // an interface updated its device list
};

// The parameter of one event; valid only during the Invoke call that receives it.
class IZtCallbackParamBase {
public:
    virtual EZtCallbackType GetCallbackType() const = 0;  // what happened
protected:
    virtual ~IZtCallbackParamBase() = default;
};

// The GenTL error events (GenTLSystemError .. GenTLStreamBufferError).
class IZtCallbackParamGenTLEventError : public virtual IZtCallbackParamBase {
public:
    virtual int32_t GetErrorCode() const = 0;        // the GenTL error code
    virtual const char* GetDescription() const = 0;  // UTF-8, NUL-terminated
};

// A video filer opened a file.
class IZtCallbackParamTarvoIPVideoFilerOpen : public virtual IZtCallbackParamBase {
public:
    virtual const char* GetFileName() const = 0;  // UTF-8, NUL-terminated
};

// A video filer closed a file.
class IZtCallbackParamTarvoIPVideoFilerClose : public virtual IZtCallbackParamBase {
public:
    virtual const char* GetFileName() const = 0;  // UTF-8, NUL-terminated
};

// A video filer failed; the exception it failed with.
class IZtCallbackParamTarvoIPVideoFilerError : public virtual IZtCallbackParamBase {
public:
    virtual const GenICam::GenericException& GetException() const = 0;
};

// What a caller registers. The SDK object calls Invoke for each event, on its own event thread or on the
// thread whose call raised the event, and Destroy exactly once when it drops the registration.
class IZtCallback {
public:
    virtual void Invoke(IZtCallbackParamBase* pParam) = 0;  // one event; exceptions are dropped
    virtual void Destroy() = 0;                             // ends the callback's life
    virtual ~IZtCallback() = default;
};

// A registration as its owner sees it: something to end through Release.
class IZtRegisteredCallback {
protected:
    virtual ~IZtRegisteredCallback() = default;
};

class IZtRegisteredCallbackReleasable : public IZtReleasable, public IZtRegisteredCallback {};

// Identifies one registration with its object; 0 is never a valid handle.
using ZtCallbackHandle = intptr_t;

// The first two operations of every object that fires events (system, interface, device, data stream,
// stream buffer, video filer).
class IZtCallbackSource {
public:
    // Takes the callback; from then on the object owns it. Throws InvalidArgumentException for nullptr.
    virtual ZtCallbackHandle RegisterCallback(IZtCallback* pCallback) = 0;
    // Ends a registration: no Invoke starts after it returns and calls in progress on other threads are
    // waited for; from inside the callback's own Invoke it returns at once and Destroy follows when that call
    // returns. An unknown or already ended handle does nothing.
    virtual void DeregisterCallback(ZtCallbackHandle hCallback) = 0;

protected:
    virtual ~IZtCallbackSource() = default;
};

// Event acquisition: events are delivered only between Start and Stop (both may block).
class IZtEventAcquisition {
public:
    virtual void StartEventAcquisition() = 0;
    virtual void StopEventAcquisition() = 0;

protected:
    virtual ~IZtEventAcquisition() = default;
};

}  // namespace Tarvo
