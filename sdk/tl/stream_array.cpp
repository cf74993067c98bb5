// stream_array.cpp — CIZtDataStreamPtrArray: several data streams retrieved as one, in the order their
// buffers were queued, so a busy stream cannot starve the others.
#include <algorithm>
#include <limits>

#include "Tarvo/Tarvo_TL.h"
#include "pelkora_sdk/waits.h"
#include "common/operation.h"
#include "tl/modules.h"

namespace pelkora_sdk::tl {

// Shared by an array and the engines of its registered streams. `m` guards epoch and streams.
class ArrayState {
public:
    std::mutex m;
    std::condition_variable cv;
    uint64_t epoch = 0;  // bumped whenever a registered stream queues output
    // The same stream may appear more than once. Deregister keeps the engine link while any copy
    // remains.
    std::vector<DataStreamImpl*> streams;
};

// Bumps the epoch under the lock and notifies after it. A waiter compares the epoch under the same
// lock, so a bump between its check and its wait is not lost.
void notify_array(const std::shared_ptr<ArrayState>& a) {
    {
        std::lock_guard<std::mutex> g(a->m);
        ++a->epoch;
    }
    a->cv.notify_all();
}

}  // namespace pelkora_sdk::tl

namespace Tarvo {

using pelkora_sdk::fail;
using pelkora_sdk::fault_point;
using pelkora_sdk::GenTLCode;
using namespace pelkora_sdk::tl;

// Derives from ArrayState so that engines can hold a reference to it by the base type.
struct CIZtDataStreamPtrArray::State : ArrayState {};

namespace {

// A copy, so streams are examined without the array's mutex being held while an engine's mutex is
// taken.
std::vector<DataStreamImpl*> snapshot(ArrayState& s) {
    std::lock_guard<std::mutex> g(s.m);
    return s.streams;
}

// Every registered stream must still be usable (start, stop and the grabbing queries).
std::vector<DataStreamImpl*> checked(ArrayState& s, const char* op) {
    // The fault point, then the session, then each stream. The first bad stream's index is
    // reported.
    fault_point(op);
    require_session(op);
    auto streams = snapshot(s);
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i]->released() || streams[i]->ended())
            fail(op, "stream at index " + std::to_string(i) + " was released", GenTLCode::InvalidHandle);
    return streams;
}

}  // namespace

CIZtDataStreamPtrArray::CIZtDataStreamPtrArray() : state_(std::make_shared<State>()) {}

CIZtDataStreamPtrArray::~CIZtDataStreamPtrArray() {
    // Streams drop their expired weak references by themselves.
}

// Validates everything before changing any list. dynamic_cast rejects a stream of another
// implementation. Registering the same stream twice adds it twice to both lists.
void CIZtDataStreamPtrArray::Register(IZtDataStreamReleasable* stream) {
    constexpr const char* op = PELKORA_OP(CIZtDataStreamPtrArray, Register);
    fault_point(op);
    require_session(op);
    if (!stream) fail(op, "the stream is null", GenTLCode::InvalidParameter);
    auto* s = dynamic_cast<DataStreamImpl*>(stream);
    if (!s) fail(op, "the stream belongs to another library", GenTLCode::InvalidParameter);
    if (s->released() || s->ended()) fail(op, "the stream was released", GenTLCode::InvalidHandle);
    {
        std::lock_guard<std::mutex> g(state_->m);
        state_->streams.push_back(s);
    }
    std::lock_guard<std::mutex> g(s->engine()->m);
    // The engine's list holds weak references (see Deregister), so registration does not keep the
    // array's state alive.
    s->engine()->arrays.push_back(std::static_pointer_cast<ArrayState>(state_));
}

void CIZtDataStreamPtrArray::Deregister(size_t index) {
    constexpr const char* op = PELKORA_OP(CIZtDataStreamPtrArray, Deregister);
    fault_point(op);
    DataStreamImpl* s;
    {
        std::lock_guard<std::mutex> g(state_->m);
        // An index outside the current count fails before anything is erased.
        pelkora_sdk::check_index(op, index, state_->streams.size());
        s = state_->streams[index];
        state_->streams.erase(state_->streams.begin() + static_cast<std::ptrdiff_t>(index));
        // The stream is still registered at another index, so the engine keeps its link to this
        // array.
        if (std::find(state_->streams.begin(), state_->streams.end(), s) != state_->streams.end()) return;
    }
    std::lock_guard<std::mutex> g(s->engine()->m);
    auto& arrays = s->engine()->arrays;
    arrays.erase(std::remove_if(arrays.begin(), arrays.end(),
                                [&](const std::weak_ptr<ArrayState>& w) {
                                    auto p = w.lock();
                                    // Drops this array's entries and, in passing, any whose array
                                    // is already gone.
                                    return !p || p.get() == state_.get();
                                }),
                 arrays.end());
}

// No session or fault check, so the count can be read at any time.
size_t CIZtDataStreamPtrArray::GetCount() {
    std::lock_guard<std::mutex> g(state_->m);
    return state_->streams.size();
}

void CIZtDataStreamPtrArray::StartAcquisition(uint64_t num_to_acquire, ZtGenTL_1_5::ACQ_START_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(CIZtDataStreamPtrArray, StartAcquisition);
    auto streams = checked(*state_, op);
    // Every check, including the grabbing check below, runs before any stream is started, so an
    // already grabbing stream means none is started.
    if (flags != 0 && flags != 1000)
        fail(op, "start flags " + std::to_string(flags) + " are not 0 or 1000", GenTLCode::InvalidParameter);
    if (num_to_acquire == 0) fail(op, "0 out of range [1, 18446744073709551615]", GenTLCode::InvalidParameter);
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i]->IsGrabbing())
            fail(op, "stream at index " + std::to_string(i) + " is already grabbing", GenTLCode::ResourceInUse);
    for (auto* s : streams) s->StartAcquisition(num_to_acquire, flags);
}

void CIZtDataStreamPtrArray::StopAcquisition(ZtGenTL_1_5::ACQ_STOP_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(CIZtDataStreamPtrArray, StopAcquisition);
    auto streams = checked(*state_, op);
    if (flags != 0 && flags != 1 && flags != 1000)
        fail(op, "stop flags " + std::to_string(flags) + " are not 0, 1 or 1000", GenTLCode::InvalidParameter);
    // Stops the streams one by one, in registration order.
    for (auto* s : streams) s->StopAcquisition(flags);
}

IZtStreamBufferReleasable* CIZtDataStreamPtrArray::RetrieveBuffer(uint32_t timeout_ms, EZtTimeoutHandling_t handling) {
    // The wake point taken now means only stops, losses or terminations after this call end the
    // wait.
    return RetrieveBufferSince(pelkora_sdk::WakePoint(), timeout_ms, handling);
}

IZtStreamBufferReleasable* CIZtDataStreamPtrArray::RetrieveBufferSince(uint64_t since, uint32_t timeout_ms,
                                                                       EZtTimeoutHandling_t handling) {
    constexpr const char* op = PELKORA_OP(CIZtDataStreamPtrArray, RetrieveBuffer);
    // Checked before the fault point, so a session that ended after `since` always reports an
    // abort.
    if (session_ended_since(since)) fail(op, "aborted: library terminated", GenTLCode::Abort);
    fault_point(op);
    require_session(op);
    const int32_t h = static_cast<int32_t>(handling);
    if (h != 0 && h != 1)
        fail(op, "time-out handling " + std::to_string(h) + " out of range [0, 1]", GenTLCode::InvalidParameter);
    // A copy of the shared pointer keeps the state alive through the wait.
    auto state = state_;
    const uint64_t session = current_session();
    // UINT32_MAX waits without limit. The deadline is then computed but never used.
    const bool forever = timeout_ms == std::numeric_limits<uint32_t>::max();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        uint64_t epoch;
        {
            std::lock_guard<std::mutex> g(state->m);
            // Read before the scan: a buffer queued during the scan changes the epoch, so the wait
            // below returns at once.
            epoch = state->epoch;
        }
        // The output buffer queued first across the streams.
        DataStreamImpl* best = nullptr;
        // The lowest queue sequence wins. If stream A's front buffer is 7 and stream B's is 5, B's
        // is handed over first.
        uint64_t best_sequence = std::numeric_limits<uint64_t>::max();
        for (DataStreamImpl* s : snapshot(*state)) {
            if (s->released() || s->ended()) continue;
            std::lock_guard<std::mutex> g(s->engine()->m);
            if (!s->engine()->output.empty() && s->engine()->output.front()->sequence < best_sequence) {
                best_sequence = s->engine()->output.front()->sequence;
                best = s;
            }
        }
        if (best) {
            StreamBufferImpl* b;
            {
                std::lock_guard<std::mutex> g(best->engine()->m);
                // May return null when another retriever took the buffer between the scan and now.
                // The loop then scans again.
                b = best->take_output_locked();
            }
            if (b) {
                // In newest-only mode the camera is told through buffer_freed once the buffer
                // leaves the output queue.
                if (best->engine()->newest_only) best->engine()->camera->buffer_freed();
                return b;
            }
            continue;
        }
        if (current_session() != session) fail(op, "aborted: library terminated", GenTLCode::Abort);
        // A stop, release or loss of a registered stream since the wait began ends it, as it ends a wait on
        // that stream alone.
        // So does a wait on streams that were all stopped before it began: no frame is to come.
        const auto streams = snapshot(*state);
        // An empty array never counts as all stopped, so it waits until the time-out.
        bool all_stopped = !streams.empty();
        for (DataStreamImpl* s : streams) {
            std::lock_guard<std::mutex> g(s->engine()->m);
            const auto& e = *s->engine();
            // A stop, release or loss recorded on any stream after `since` ends the wait with that
            // stream's reason and code.
            if (e.wake_epoch > since) fail(op, e.wake_reason, e.wake_code);
            all_stopped = all_stopped && e.stopped;
        }
        if (all_stopped) {
            std::lock_guard<std::mutex> g(streams.back()->engine()->m);
            // Reports the reason and code of the last registered stream.
            fail(op, streams.back()->engine()->wake_reason, streams.back()->engine()->wake_code);
        }
        std::unique_lock<std::mutex> g(state->m);
        // Slices, so that an ended session is noticed without a registry of arrays.
        const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        const auto until = forever ? slice : std::min(slice, deadline);
        state->cv.wait_until(g, until, [&] { return state->epoch != epoch; });
        // A time-out needs both an unchanged epoch and a passed deadline. A slice ending or a
        // spurious wake only loops.
        if (state->epoch == epoch && !forever && std::chrono::steady_clock::now() >= deadline) {
            g.unlock();
            // One last look: a buffer queued just at the deadline is handed over rather than lost.
            bool any = false;
            for (DataStreamImpl* s : snapshot(*state)) {
                if (s->released() || s->ended()) continue;
                std::lock_guard<std::mutex> h2(s->engine()->m);
                any = any || !s->engine()->output.empty();
            }
            if (any) continue;
            // Handling 0 returns null on a time-out. Handling 1 throws Timeout.
            if (h == 0) return nullptr;
            fail(op, "timeout after " + std::to_string(timeout_ms) + " ms", GenTLCode::Timeout);
        }
    }
}

bool CIZtDataStreamPtrArray::IsGrabbingAny() {
    auto streams = checked(*state_, PELKORA_OP(CIZtDataStreamPtrArray, IsGrabbingAny));
    // False for an empty array.
    return std::any_of(streams.begin(), streams.end(), [](DataStreamImpl* s) { return s->IsGrabbing(); });
}

bool CIZtDataStreamPtrArray::IsGrabbingAll() {
    auto streams = checked(*state_, PELKORA_OP(CIZtDataStreamPtrArray, IsGrabbingAll));
    // False for an empty array, although all_of alone would give true.
    return !streams.empty() &&
           std::all_of(streams.begin(), streams.end(), [](DataStreamImpl* s) { return s->IsGrabbing(); });
}

}  // namespace Tarvo
