// waits.h — what a host needs to wait on the stand-in's transport layer in its own way: a buffer wait that
// starts from a point the host took once, so that a wake-up (stop, release, loss, end of the session)
// landing between two of the host's slices still ends the wait. (The node-map lock a host takes in slices
// is the GenApi engine's: pelkora_sdk/lock_of.h.)
#pragma once
#include "Tarvo/IZtModules.h"
#include "Tarvo/Tarvo_TL.h"

#include <cstdint>

namespace pelkora_sdk {

// The library-wide count of wake-ups so far: a wait started now ends with the error of any later one.
uint64_t WakePoint() noexcept;

// RetrieveBuffer, ending at once with the wake-up's error (aborted by a stop or release, device lost, ...)
// when the stream, or for the array one of its streams, woke its waiters after `since` and no buffer is
// queued. A stream of another library waits as RetrieveBuffer does.
Tarvo::IZtStreamBufferReleasable* RetrieveBufferSince(Tarvo::IZtDataStream* stream, uint64_t since, uint32_t timeout_ms,
                                                      Tarvo::EZtTimeoutHandling_t handling);
Tarvo::IZtStreamBufferReleasable* RetrieveBufferSince(Tarvo::CIZtDataStreamPtrArray& array, uint64_t since,
                                                      uint32_t timeout_ms, Tarvo::EZtTimeoutHandling_t handling);

}  // namespace pelkora_sdk
