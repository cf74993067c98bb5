// waits.cpp — buffer waits from a wake-up point the host took once (pelkora_sdk/waits.h).
#include "pelkora_sdk/waits.h"

#include <atomic>

#include "tl/modules.h"

namespace pelkora_sdk {

namespace {
std::atomic<uint64_t> g_wake_points{0};
std::atomic<uint64_t> g_session_end{0};  // the wake-up point of the last session's end
}  // namespace

namespace tl {
uint64_t next_wake_point() { return ++g_wake_points; }
void stamp_session_end() { g_session_end.store(next_wake_point()); }
bool session_ended_since(uint64_t since) { return g_session_end.load() > since; }
}  // namespace tl

uint64_t WakePoint() noexcept { return g_wake_points.load(); }

Tarvo::IZtStreamBufferReleasable* RetrieveBufferSince(Tarvo::IZtDataStream* stream, uint64_t since, uint32_t timeout_ms,
                                                      Tarvo::EZtTimeoutHandling_t handling) {
    if (auto* s = dynamic_cast<tl::DataStreamImpl*>(stream)) return s->retrieve_since(since, timeout_ms, handling);
    return stream->RetrieveBuffer(timeout_ms, handling);
}

Tarvo::IZtStreamBufferReleasable* RetrieveBufferSince(Tarvo::CIZtDataStreamPtrArray& array, uint64_t since,
                                                      uint32_t timeout_ms, Tarvo::EZtTimeoutHandling_t handling) {
    return array.RetrieveBufferSince(since, timeout_ms, handling);
}

}  // namespace pelkora_sdk
