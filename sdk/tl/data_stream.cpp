// data_stream.cpp — the acquisition engine of one data stream: announced buffers, the input and output
// queues, start and stop, and handing buffers to consumers.
#include <algorithm>
#include <limits>

#include "common/operation.h"
#include "pelkora_sdk/waits.h"
#include "tl/modules.h"

namespace pelkora_sdk::tl {

namespace {

// Upper bound on num_buffers times the payload size, checked by StartAcquisition before any buffer
// is made: 8 buffers of 600 MiB (about 4.7 GiB) are refused with ResourceExhausted, while 8 of 500
// MiB (about 3.9 GiB) pass.
constexpr uint64_t kMaxAnnouncedBytes = uint64_t(4) << 30;

// Takes every buffer off the announced list (e.m held): a buffer the caller still holds retires when it is
// given back, the others at once.
void unannounce_all(StreamEngine& e) {
    // The spare block goes with the announced buffers; StartAcquisition makes it again when
    // newest-only mode needs one.
    e.spare_block.reset();
    for (StreamBufferImpl* b : e.buffers) {
        // A buffer the program holds cannot be retired under it, so it is only marked, and
        // give_back retires it instead of queuing it again.
        if (b->state == StreamBufferImpl::State::Held) {
            b->retire_on_release = true;
        } else {
            b->retire();
        }
    }
    // Only the announced list is emptied; the buffer objects themselves stay in e.made, where
    // StartAcquisition looks for retired ones to announce again.
    e.buffers.clear();
}

}  // namespace

DataStreamImpl::DataStreamImpl(DeviceImpl* device, std::shared_ptr<StreamEngine> engine)
    : Module("data stream", "Stream" + std::to_string(engine->index)),
      device_(device),
      device_opening_(device->opening()),
      engine_(std::move(engine)) {
    engine_->owner = this;
    const std::string tl = device_->iface()->spec().tl_type;
    FeatureTable t{"TLDataStream", {}};
    // The feature lambdas below capture this shared_ptr by value, so each of them keeps the engine
    // alive for as long as the lambda itself lives.
    auto e = engine_;
    {
        Feature f("StreamID", Feature::Kind::String);
        f.length = 16;
        // The stream id is copied into the lambda once, at construction.
        f.get_text = [sid = id()] { return sid; };
        t.features.push_back(f);
        Feature type("StreamType", Feature::Kind::String);
        type.length = 16;
        type.get_text = [tl] { return tl; };
        t.features.push_back(type);
        Feature count("StreamAnnouncedBufferCount", Feature::Kind::Int);
        // Read under the engine lock because StartAcquisition and Release change the announced
        // list from other threads.
        count.get_int = [e] {
            std::lock_guard<std::mutex> g(e->m);
            return static_cast<int64_t>(e->buffers.size());
        };
        t.features.push_back(count);
        Feature min("StreamAnnounceBufferMinimum", Feature::Kind::Int);
        // Fixed at 1, the same lower bound that SetNumBuffers enforces and GetBufAnnounceMin
        // reports.
        min.get_int = [] { return 1; };
        t.features.push_back(min);
        Feature mode("StreamBufferHandlingMode", Feature::Kind::Enum, true);
        mode.entries = {{"OldestFirst", 0}, {"NewestOnly", 1}};
        // The bool maps onto the entry values: false gives 0 (OldestFirst) and true gives 1
        // (NewestOnly).
        mode.get_int = [e] {
            std::lock_guard<std::mutex> g(e->m);
            return static_cast<int64_t>(e->newest_only);
        };
        mode.set_int = [e](int64_t v) {
            std::lock_guard<std::mutex> g(e->m);
            // Refused during a grab: StartAcquisition made or dropped the spare block according to
            // this mode, and every retrieve reads it.
            if (e->grabbing)
                fail_as<GenICam::AccessException>("StreamBufferHandlingMode", "not writable while the stream grabs");
            if (v != 0 && v != 1)
                fail_as<GenICam::OutOfRangeException>("StreamBufferHandlingMode",
                                                      std::to_string(v) + " is not a valid value");
            e->newest_only = v == 1;
        };
        t.features.push_back(mode);
    }
    Port::Identity ident{id(), tl, "TLDataStream", id()};
    ident.error_event = 3;
    port_ = std::make_unique<Port>(this, ident, std::move(t));
    register_module(this);
}

Tarvo::IZtDevice* DataStreamImpl::GetIZtDevice() {
    enter(PELKORA_OP(IZtDataStream, GetIZtDevice));
    return device_;
}

Tarvo::IZtPort* DataStreamImpl::GetIZtPort() {
    return borrowed(this, PELKORA_OP(IZtDataStream, GetIZtPort), port_.get());
}

Tarvo::IZtDataStreamInfo* DataStreamImpl::GetIZtDataStreamInfo() {
    return borrowed(this, PELKORA_OP(IZtDataStream, GetIZtDataStreamInfo), this);
}

// Returns the count the next StartAcquisition will announce, not the number announced now; that
// number comes from GetNumAnnounced or StreamAnnouncedBufferCount.
size_t DataStreamImpl::GetNumBuffers() {
    enter(PELKORA_OP(IZtDataStream, GetNumBuffers));
    std::lock_guard<std::mutex> g(engine_->m);
    return engine_->num_buffers;
}

void DataStreamImpl::SetNumBuffers(size_t count) {
    constexpr const char* op = PELKORA_OP(IZtDataStream, SetNumBuffers);
    enter(op);
    // The range is checked before the lock; a valid count only takes effect at the next
    // StartAcquisition.
    check_range_u(op, count, 1, 1024);
    std::lock_guard<std::mutex> g(engine_->m);
    if (engine_->grabbing) fail(op, "the buffer count cannot change while the stream grabs", GenTLCode::ResourceInUse);
    engine_->num_buffers = count;
}

// The caller must hold engine_->m. Returns null on an empty output queue. In newest-only mode the
// newest frame is taken and every older one goes back to the input queue: output [A, B, C] returns
// C and appends A, then B, to input. Otherwise the oldest frame is taken and the rest stay queued.
StreamBufferImpl* DataStreamImpl::take_output_locked() {
    auto& e = *engine_;
    if (e.output.empty()) return nullptr;
    StreamBufferImpl* b;
    if (e.newest_only) {
        b = e.output.back();
        e.output.pop_back();
        for (StreamBufferImpl* old : e.output) {
            old->state = StreamBufferImpl::State::Input;
            e.input.push_back(old);
        }
        e.output.clear();
    } else {
        b = e.output.front();
        e.output.pop_front();
    }
    // Held is the state give_back requires and the one unannounce_all defers retirement for.
    b->state = StreamBufferImpl::State::Held;
    b->show_frame();
    return b;
}

Tarvo::IZtStreamBufferReleasable* DataStreamImpl::RetrieveBuffer(uint32_t timeout_ms,
                                                                 Tarvo::EZtTimeoutHandling_t handling) {
    // The wake point taken now marks the start of the wait; any wake-up after it ends the call.
    return retrieve_since(pelkora_sdk::WakePoint(), timeout_ms, handling);
}

Tarvo::IZtStreamBufferReleasable* DataStreamImpl::retrieve_since(uint64_t since, uint32_t timeout_ms,
                                                                 Tarvo::EZtTimeoutHandling_t handling) {
    constexpr const char* op = PELKORA_OP(IZtDataStream, RetrieveBuffer);
    {
        // A wait woken since it began (a release or the end of the session among them) ends with that
        // wake-up's error, before anything else refuses the stream; so does a wait on a stream stopped before
        // it began, which no frame would ever end: a grab loop whose stop lands between two retrieves.
        std::lock_guard<std::mutex> g(engine_->m);
        // Frames already in the output queue are still delivered after a stop; the early failure
        // applies only when nothing is waiting.
        if ((engine_->wake_epoch > since || engine_->stopped) && engine_->output.empty())
            fail(op, engine_->wake_reason, engine_->wake_code);
    }
    if (session_ended_since(since)) fail(op, "aborted: library terminated", GenTLCode::Abort);
    enter(op);
    if (take_null(op)) return nullptr;
    // Handling 0 returns null on time-out, handling 1 raises Timeout; any other value is refused
    // before the wait.
    const int32_t h = static_cast<int32_t>(handling);
    if (h != 0 && h != 1)
        fail(op, "time-out handling " + std::to_string(h) + " out of range [0, 1]", GenTLCode::InvalidParameter);
    // Copying the shared_ptr keeps the engine alive even if Release runs while this call is
    // blocked.
    auto e = engine_;  // a blocked call keeps the state alive
    StreamBufferImpl* b = nullptr;
    {
        std::unique_lock<std::mutex> g(e->m);
        // UINT32_MAX means no deadline: the wait ends only on a notify, such as the one stop
        // sends.
        const bool forever = timeout_ms == std::numeric_limits<uint32_t>::max();
        // The deadline is fixed once, so spurious wake-ups do not lengthen the total wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // A queued frame is taken before closed, stopped or lost are checked, so a frame that
            // has arrived wins over those errors.
            if ((b = take_output_locked())) break;
            if (e->closed) fail(op, "aborted: object released", GenTLCode::Abort);
            if (e->wake_epoch > since || e->stopped) fail(op, e->wake_reason, e->wake_code);
            if (e->camera->lost) fail(op, "device lost", GenTLCode::IO);
            if (forever) {
                e->cv.wait(g);
            } else if (e->cv.wait_until(g, deadline) == std::cv_status::timeout) {
                // One last look after the time-out, so a frame queued right at the deadline is
                // still delivered rather than reported as a time-out.
                if ((b = take_output_locked())) break;
                if (h == 0) return nullptr;
                fail(op, "timeout after " + std::to_string(timeout_ms) + " ms", GenTLCode::Timeout);
            }
        }
    }
    // In newest-only mode the older frames went back to the input queue, so the camera is told
    // that buffers are free, after the engine lock is released.
    if (e->newest_only) e->camera->buffer_freed();
    return b;
}

void DataStreamImpl::StartAcquisition(uint64_t num_to_acquire, ZtGenTL_1_5::ACQ_START_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(IZtDataStream, StartAcquisition);
    enter(op);
    if (flags != 0 && flags != 1000)
        fail(op, "start flags " + std::to_string(flags) + " are not 0 or 1000", GenTLCode::InvalidParameter);
    // num_to_acquire becomes e.limit below; zero is the only refused value.
    if (num_to_acquire == 0) fail(op, "0 out of range [1, 18446744073709551615]", GenTLCode::InvalidParameter);
    if (orphaned()) fail(op, "object used after release (device " + device_->id() + ")", GenTLCode::InvalidHandle);
    auto& cam = *engine_->camera;
    if (cam.lost) fail(op, "device lost", GenTLCode::IO);
    {
        // One step under the camera's lock: no feature write may change the geometry between the payload
        // size the buffers are made for and the lock of the transport-layer parameters.
        std::lock_guard<std::mutex> camera_lock(cam.m);
        const uint64_t payload = static_cast<uint64_t>(cam.payload_size());
        const size_t spare = line_pitch(cam.regs.width, cam.regs.pixel_format);  // one zeroed line after the pixels
        // The camera lock is taken before the engine lock, the same order stop uses when it scans
        // the camera's streams.
        std::lock_guard<std::mutex> g(engine_->m);
        auto& e = *engine_;
        if (e.grabbing) fail(op, "acquisition already running", GenTLCode::ResourceInUse);
        // Checked before anything changes: 1024 buffers of 5 MiB, 5 GiB in all, fail and leave the
        // announced buffers as they were.
        if (e.num_buffers * payload > kMaxAnnouncedBytes)
            fail(op, std::to_string(e.num_buffers) + " buffers of " + std::to_string(payload) + " bytes exceed 4 GiB",
                 GenTLCode::ResourceExhausted);
        // The current buffers are kept only if their count and size both match and none is retired
        // or due to retire. A restart with the same geometry keeps all 8 buffers; a new Width
        // changes the payload and replaces every one.
        const bool reuse =
            e.buffers.size() == e.num_buffers && std::all_of(e.buffers.begin(), e.buffers.end(), [&](auto* b) {
                return b->size == payload && b->state != StreamBufferImpl::State::Retired && !b->retire_on_release;
            });
        // Both queues are rebuilt. In the reuse path, buffers left in Input or Output go back to
        // the input queue; Held ones stay with the program and rejoin through give_back.
        e.output.clear();
        e.input.clear();
        if (reuse) {
            for (StreamBufferImpl* b : e.buffers)
                if (b->state == StreamBufferImpl::State::Input || b->state == StreamBufferImpl::State::Output) {
                    b->state = StreamBufferImpl::State::Input;
                    e.input.push_back(b);
                }
        } else {
            unannounce_all(e);
            try {
                // Retired buffer objects are announced again before new ones are made, so that restarts
                // with other sizes do not pile up objects.
                std::vector<StreamBufferImpl*> reusable;
                for (StreamBufferImpl* b : e.made)
                    if (b->state == StreamBufferImpl::State::Retired) reusable.push_back(b);
                for (size_t i = 0; i < e.num_buffers; ++i) {
                    StreamBufferImpl* b;
                    if (i < reusable.size()) {
                        b = reusable[i];
                        b->retire_on_release = false;
                        b->frame = FrameInfo{};
                        b->revive();  // the stream may have been reopened in a later session
                    } else {
                        // A new buffer gets its position in e.made as its index, and it stays in
                        // made for good.
                        b = new StreamBufferImpl(this, e.made.size());
                        e.made.push_back(b);
                    }
                    b->state = StreamBufferImpl::State::Input;
                    b->size = payload;
                    // BlockRef::make may throw GenericException, which the catch below handles.
                    b->block = pixel::BlockRef::make(payload, spare, op);
                    e.buffers.push_back(b);
                    e.input.push_back(b);
                }
            } catch (const GenICam::GenericException& x) {
                // The old buffers were already unannounced, so after a failed allocation the
                // stream has no announced buffers and an empty input queue.
                for (StreamBufferImpl* b : e.buffers) b->retire();
                e.buffers.clear();
                e.input.clear();
                fail(op, x.GetDescription(), GenTLCode::ResourceExhausted);
            }
        }
        // The spare block exists only in newest-only mode; it is kept across starts whose payload
        // size matches it and remade otherwise.
        if (!e.newest_only) {
            e.spare_block.reset();
        } else if (e.spare_block.size() != payload) {
            try {
                e.spare_block = pixel::BlockRef::make(payload, spare, op);
            } catch (const GenICam::GenericException& x) {
                fail(op, x.GetDescription(), GenTLCode::ResourceExhausted);
            }
        }
        e.limit = num_to_acquire;
        e.produced = e.delivered = e.underrun = 0;
        e.recent.clear();
        ++e.acquisition;
        e.grabbing = true;
        e.stopped = false;
        // The lock flag is set while the camera lock is still held, so every geometry, PixelFormat
        // or ChunkModeActive write made after this start is refused.
        cam.regs.tl_params_locked = 1;
    }
    // Both calls happen after the locks are released: the first lets the camera drop the cached
    // lock flag, the second tells it that input buffers are waiting.
    cam.lock_flag_changed();
    cam.buffer_freed();
}

void DataStreamImpl::stop(const std::string& reason) {
    auto& e = *engine_;
    {
        std::lock_guard<std::mutex> g(e.m);
        e.grabbing = false;
        e.stopped = true;
        ++e.acquisition;
        // A new wake epoch makes every retrieve that began earlier fail with this reason and Abort
        // once it wakes.
        e.wake_epoch = next_wake_point();
        e.wake_reason = reason;
        e.wake_code = GenTLCode::Abort;
    }
    // Notified outside the lock, so woken waiters can take the engine lock at once.
    e.cv.notify_all();
    // The last grabbing stream of the camera unlocks its parameters.
    auto& cam = *e.camera;
    bool cleared = false;
    {
        std::lock_guard<std::mutex> g(cam.m);
        bool any = false;
        // Every engine of the camera is checked, this one included, whose grabbing flag is already
        // false; each engine lock is taken under the camera lock, the same order StartAcquisition
        // uses.
        for (const auto& s : cam.streams) {
            if (!s) continue;
            std::lock_guard<std::mutex> h(s->m);
            any = any || s->grabbing;
        }
        // The camera is told only when the flag actually went from set to clear, and only after
        // its lock is released.
        cleared = !any && cam.regs.tl_params_locked != 0;
        if (!any) cam.regs.tl_params_locked = 0;
    }
    if (cleared) cam.lock_flag_changed();
}

void DataStreamImpl::StopAcquisition(ZtGenTL_1_5::ACQ_STOP_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(IZtDataStream, StopAcquisition);
    enter(op);
    if (flags != 0 && flags != 1 && flags != 1000)
        fail(op, "stop flags " + std::to_string(flags) + " are not 0, 1 or 1000", GenTLCode::InvalidParameter);
    stop("aborted: acquisition stopped");
}

bool DataStreamImpl::IsGrabbing() {
    enter(PELKORA_OP(IZtDataStream, IsGrabbing));
    std::lock_guard<std::mutex> g(engine_->m);
    return engine_->grabbing;
}

// Entries older than one second are pruned from the front of recent under the lock. The result is
// the number of frames and the bytes they carried in the last second: 30 entries of 1,000,000
// bytes give (30, 3e7).
std::pair<double, double> DataStreamImpl::rates() {
    std::lock_guard<std::mutex> g(engine_->m);
    auto& r = engine_->recent;
    const auto now = std::chrono::steady_clock::now();
    while (!r.empty() && now - r.front().first > std::chrono::seconds(1)) r.pop_front();
    double bytes = 0;
    for (const auto& x : r) bytes += static_cast<double>(x.second);
    return {static_cast<double>(r.size()), bytes};
}

double DataStreamImpl::GetCurrentFPS() {
    enter(PELKORA_OP(IZtDataStream, GetCurrentFPS));
    return rates().first;
}

double DataStreamImpl::GetCurrentBPS() {
    enter(PELKORA_OP(IZtDataStream, GetCurrentBPS));
    return rates().second;
}

void DataStreamImpl::Release() {
    bump(Counter::Release);
    // A second Release does nothing beyond the counter bump.
    if (!mark_released()) return;
    auto& e = *engine_;
    {
        std::lock_guard<std::mutex> g(e.m);
        // closed is set before stop, so a buffer given back from now on is retired instead of
        // queued, and blocked retrieves fail as released.
        e.closed = true;
    }
    stop("aborted: object released");
    {
        std::lock_guard<std::mutex> g(e.m);
        // Nothing is announced any more; the objects stay in `made` for a reopened stream to announce again.
        unannounce_all(e);
        e.input.clear();
        e.output.clear();
    }
    auto& cam = *e.camera;
    std::lock_guard<std::mutex> g(cam.m);
    // The slot is cleared only while it still holds this engine; a slot that was already reset or
    // has been taken by another stream object is left alone.
    if (e.index < cam.streams.size() && cam.streams[e.index] == engine_) cam.streams[e.index].reset();
}

// Restores the defaults of a new stream: 8 buffers and OldestFirst. The announced list is already
// empty, because Release emptied it.
void DataStreamImpl::reopen() {
    {
        std::lock_guard<std::mutex> g(engine_->m);
        auto& e = *engine_;
        e.closed = false;
        e.grabbing = false;
        e.stopped = false;
        e.num_buffers = 8;
        e.newest_only = false;
        e.limit = e.produced = e.delivered = e.underrun = 0;
        e.recent.clear();
        e.arrays.clear();
        // Blocked calls of the earlier life saw wake_epoch change and leave with their error.
    }
    // The opening count is taken again, so the stream belongs to the device's current opening.
    port_->reset(false);
    device_opening_ = device_->opening();
    revive();
}

// Called when the program releases a buffer. A buffer that is not Held, for example one released
// twice, is refused with InvalidHandle.
void DataStreamImpl::give_back(StreamBufferImpl* b) {
    constexpr const char* op = PELKORA_OP(IZtStreamBuffer, Release);
    auto& e = *engine_;
    {
        std::lock_guard<std::mutex> g(e.m);
        if (b->state != StreamBufferImpl::State::Held)
            fail(op, "buffer is not held by the program", GenTLCode::InvalidHandle);
        if (b->retire_on_release || e.closed) {
            b->retire();
        } else {
            b->state = StreamBufferImpl::State::Input;
            e.input.push_back(b);
        }
    }
    // The camera is told after the engine lock is released, whether the buffer was queued or
    // retired.
    e.camera->buffer_freed();
}

void DataStreamImpl::on_session_end() {
    Module::on_session_end();
    // The base class runs first; stop then wakes blocked retrieves with the "library terminated"
    // reason.
    stop("aborted: library terminated");
}

// ---- information ----

Tarvo::gcstring DataStreamImpl::GetID() {
    return info_value(this, PELKORA_OP(IZtDataStreamInfo, GetID), Tarvo::gcstring(id()));
}

// Each generated getter copies one engine field under the engine lock and passes the copy to
// info_value after the lock is released.
#define PELKORA_STREAM_COUNTER(Method, Type, expr)                     \
    Type DataStreamImpl::Method() {                                    \
        enter_session("IZtDataStreamInfo::" #Method);                  \
        Type value;                                                    \
        {                                                              \
            std::lock_guard<std::mutex> g(engine_->m);                 \
            const auto& e = *engine_;                                  \
            value = static_cast<Type>(expr);                           \
        }                                                              \
        return info_value(this, "IZtDataStreamInfo::" #Method, value); \
    }
// GetNumStarted reports e.produced, the frame count that StartAcquisition resets to zero.
PELKORA_STREAM_COUNTER(GetNumDelivered, uint64_t, e.delivered)
PELKORA_STREAM_COUNTER(GetNumUnderrun, uint64_t, e.underrun)
PELKORA_STREAM_COUNTER(GetNumAnnounced, size_t, e.buffers.size())
PELKORA_STREAM_COUNTER(GetNumQueued, size_t, e.input.size())
PELKORA_STREAM_COUNTER(GetNumAwaitDelivery, size_t, e.output.size())
PELKORA_STREAM_COUNTER(GetNumStarted, uint64_t, e.produced)
#undef PELKORA_STREAM_COUNTER

size_t DataStreamImpl::GetPayloadSize() {
    // Computed from the camera's current registers, so it can differ from the size of the
    // announced buffers after a geometry change made while not grabbing.
    enter_session(PELKORA_OP(IZtDataStreamInfo, GetPayloadSize));
    auto& cam = *engine_->camera;
    std::lock_guard<std::mutex> g(cam.m);
    return static_cast<size_t>(cam.payload_size());
}

bool DataStreamImpl::DefinesPayloadSize() {
    return info_value(this, PELKORA_OP(IZtDataStreamInfo, DefinesPayloadSize), true);
}
Tarvo::gcstring DataStreamImpl::GetTLType() {
    return info_value(this, PELKORA_OP(IZtDataStreamInfo, GetTLType),
                      Tarvo::gcstring(device_->iface()->spec().tl_type));
}
size_t DataStreamImpl::GetNumChunksMax() {
    // Six, the same number of entries as the chunk selector of the device's remote features.
    return info_value<size_t>(this, PELKORA_OP(IZtDataStreamInfo, GetNumChunksMax), 6);
}
size_t DataStreamImpl::GetBufAnnounceMin() {
    return info_value<size_t>(this, PELKORA_OP(IZtDataStreamInfo, GetBufAnnounceMin), 1);
}
size_t DataStreamImpl::GetBufAlignment() {
    return info_value<size_t>(this, PELKORA_OP(IZtDataStreamInfo, GetBufAlignment), 64);
}

}  // namespace pelkora_sdk::tl
