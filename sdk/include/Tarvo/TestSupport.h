// TestSupport.h — controls of the simulated world for tests: topology, faults, event firing and the
// library's call counters. Nothing here is reachable from a configuration file or the environment.
#pragma once
#include <cstdint>
#include <string>

#include "GenApi/TestSupport.h"
#include "Tarvo/IZtCallback.h"
#include "Tarvo/TLTypes.h"

namespace Tarvo::testing {

// Back to the default topology, registers, flags, counters and faults. LogicalErrorException while a
// device is open.
void ResetWorld();
void UnplugDevice(const gcstring& serial);  // an open camera is lost; a closed one drops at the next update
void PlugDevice(const gcstring& serial);    // a camera of the table comes back as new hardware
void LoseDevice(const gcstring& serial);    // the camera stops answering
void UnplugInterface(const gcstring& id);
void PlugInterface(const gcstring& id);
// Fires an event of type on object (a library module): post queues it for the event thread, else it is
// delivered on the calling thread. Error types carry code and text.
void FireEvent(IZtCallbackSource* object, EZtCallbackType type, int32_t code, const std::string& text, bool post);

// Operation names are "Interface::Method" (e.g. "IZtDataStream::RetrieveBuffer"); an unknown name throws
// InvalidArgumentException. Each armed fault fires once, at the next call of that operation.
GenICam::gcstring_vector FaultOperations();
void FailNextWithGenICam(const gcstring& operation, const std::string& description);
void FailNextWithStd(const gcstring& operation, GenApi::testing::StdFault kind,
                     const std::string& what = "injected failure");
void ReturnNextRaw(const gcstring& operation, int64_t raw);                // enumeration and number getters
void ReturnNextNull(const gcstring& operation);                            // factories and pointer getters
void ReturnNextText(const gcstring& operation, const std::string& bytes);  // text getters, any bytes
void ReturnNextOtherKind(const gcstring& operation);                       // image-processing factories
void FailNextFileWrite(int error_number);                                  // the next file save fails
void FailFileFlush(int nth, int error_number);  // the nth flush to the disk from now (1: the next) fails
// A slow step held by name ("video file finish": the index and flush of a finishing video file): each thread
// that reaches it waits until the step is let go; ClearFaults lets every step go.
void HoldStep(const gcstring& step, bool hold);
// How many threads wait at the step now; "video file finish wait" counts the video filer's calls waiting to
// record behind a finish (or the filer's lock) while a step is held.
size_t ThreadsHeld(const gcstring& step);
void ClearFaults();
// The image kernels use at most the instruction-set level named ("baseline", "ssse3", "avx2", "avx512",
// "avx512vbmi"), never more than the processor has; its own level lifts the cap. False for another name.
bool CapCpuLevel(const gcstring& level);

// Calls into the library since the last reset; destroy counts the Destroy calls the library made on
// registered callbacks.
struct Counters {
    uint64_t initialize = 0, terminate = 0, release = 0, destroy = 0, register_callback = 0, deregister_callback = 0;
};
Counters GetCounters();
void ResetCounters();

}  // namespace Tarvo::testing
