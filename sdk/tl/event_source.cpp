// event_source.cpp — registrations, delivery and the event thread of every simulated SDK object.
#include "pelkora_sdk/event_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "GenApi/Synch.h"
#include "pelkora_sdk/fork.h"
#include "pelkora_sdk/parking.h"
#include "common/errors.h"
#include "common/operation.h"
#include "tl/session.h"

namespace pelkora_sdk {

namespace {

using namespace Tarvo;

// Handles are unique for the process, so a stale handle never ends another source's registration.
ZtCallbackHandle next_handle() {
    static std::atomic<ZtCallbackHandle> counter{0};
    return ++counter;
}

// Deliveries in progress on the calling thread, of any source.
thread_local int t_delivering = 0;

// A thread inside a delivery, or holding a node-map lock, must not wait for another delivery or event
// thread: that one may be waiting for it (two callbacks stopping each other's event acquisition, a
// callable reading a node map whose lock the waiting thread holds).
bool may_wait_here() { return t_delivering == 0 && !GenApi::CLock::AnyHeldByCurrentThread(); }

void destroy(IZtCallback* cb) noexcept {
    bump(Counter::Destroy);  // tests count that each registration is destroyed exactly once
    try {
        cb->Destroy();
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        // A callback that fails to destroy itself leaves nothing the source could repair.
    }
}

// ---- event parameters, one class per kind of content --------------------------------------------------

class PlainParam : public virtual IZtCallbackParamBase {
public:
    explicit PlainParam(EZtCallbackType t) : type_(t) {}
    EZtCallbackType GetCallbackType() const override { return type_; }

private:
    EZtCallbackType type_;
};

class ErrorParam : public PlainParam, public IZtCallbackParamGenTLEventError {
public:
    ErrorParam(const EventSpec& e) : PlainParam(e.type), code_(e.code), text_(e.text) {}
    int32_t GetErrorCode() const override { return code_; }
    const char* GetDescription() const override { return text_.c_str(); }

private:
    int32_t code_;
    std::string text_;
};

class FileParam : public PlainParam,
                  public IZtCallbackParamTarvoIPVideoFilerOpen,
                  public IZtCallbackParamTarvoIPVideoFilerClose {
public:
    FileParam(const EventSpec& e) : PlainParam(e.type), name_(e.text) {}
    const char* GetFileName() const override { return name_.c_str(); }

private:
    std::string name_;
};

class FilerErrorParam : public PlainParam, public IZtCallbackParamTarvoIPVideoFilerError {
public:
    FilerErrorParam(const EventSpec& e)
        : PlainParam(e.type),
          given_(e.exception),
          error_(e.text.c_str(), "tl/event_source", __LINE__, "RuntimeException") {}
    const GenICam::GenericException& GetException() const override { return given_ ? *given_ : error_; }

private:
    std::shared_ptr<const GenICam::GenericException> given_;
    GenICam::GenericException error_;
};

std::unique_ptr<PlainParam> make_param(const EventSpec& e) {
    switch (e.type) {
        case EZtCallbackType::GenTLSystemError:
        case EZtCallbackType::GenTLInterfaceError:
        case EZtCallbackType::GenTLDeviceError:
        case EZtCallbackType::GenTLDataStreamError:
        case EZtCallbackType::GenTLStreamBufferError: return std::make_unique<ErrorParam>(e);
        case EZtCallbackType::TarvoIPVideoFilerOpen:
        case EZtCallbackType::TarvoIPVideoFilerClose: return std::make_unique<FileParam>(e);
        case EZtCallbackType::TarvoIPVideoFilerError: return std::make_unique<FilerErrorParam>(e);
        default: return std::make_unique<PlainParam>(e.type);
    }
}

}  // namespace

CEventSource::~CEventSource() {
    try {
        Shutdown();
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        // Destroyed from inside its own delivery: the delivery would return into freed memory.
        std::terminate();
    }
}

ZtCallbackHandle CEventSource::RegisterCallback(IZtCallback* pCallback) {
    if (!pCallback)
        fail(PELKORA_OP(IZtCallbackSource, RegisterCallback), "the callback to register is null",
             GenTLCode::InvalidParameter);
    auto e = std::make_shared<Entry>();
    e->handle = next_handle();
    e->callback = pCallback;
    std::unique_lock<std::mutex> g(m_);
    entries_.push_back(e);
    return e->handle;
}

void CEventSource::DeregisterCallback(ZtCallbackHandle hCallback) { WaitForAll(EndCallback(hCallback)); }

Remaining CEventSource::EndCallback(ZtCallbackHandle hCallback) {
    std::shared_ptr<Entry> e;
    {
        std::unique_lock<std::mutex> g(m_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& p) { return p->handle == hCallback; });
        if (it == entries_.end()) return {};
        e = *it;
        entries_.erase(it);
        e->ended = true;
        if (e->active > 0) {
            // The delivery in progress destroys it on its way out. Waiting would wait for ourselves, or for a
            // delivery that may wait for us: nothing is left to wait for then.
            e->destroy_when_idle = true;
            const auto me = std::this_thread::get_id();
            if (std::find(e->callers.begin(), e->callers.end(), me) != e->callers.end() || !may_wait_here()) return {};
            return [this, e](int64_t timeout_ms) { return wait_delivered(e, timeout_ms); };
        }
    }
    destroy(e->callback);
    return {};
}

bool CEventSource::wait_delivered(const std::shared_ptr<Entry>& e, int64_t timeout_ms) {
    return WaitForDeliveries(m_, idle_, *e, timeout_ms, [&] { destroy(e->callback); });
}

// A delivery in progress, counted on its registration and its source until it returns (or its thread stops
// for good inside it).
class CEventSource::Delivery final : public LeftForGood {
public:
    Delivery(CEventSource& source, const std::shared_ptr<Entry>& e) : source_(source), e_(e) { ++t_delivering; }
    ~Delivery() override { --t_delivering; }
    // The delivery returned: the last delivery of a registration ended meanwhile destroys it.
    void end() noexcept {
        bool destroy_now = false;
        {
            std::unique_lock<std::mutex> g(source_.m_);
            --e_->active;
            e_->callers.erase(std::find(e_->callers.begin(), e_->callers.end(), me_));
            source_.delivering_.erase(std::find(source_.delivering_.begin(), source_.delivering_.end(), me_));
            if (e_->active == 0 && e_->waiters == 0 && e_->destroy_when_idle) {
                e_->destroy_when_idle = false;
                destroy_now = true;
            }
            // Notified under the lock: the moment it is released a waiting Shutdown may free the source.
            source_.idle_.notify_all();
        }
        if (destroy_now) destroy(e_->callback);
    }

private:
    void leave() noexcept override { end(); }
    CEventSource& source_;
    const std::shared_ptr<Entry>& e_;
    const std::thread::id me_ = std::this_thread::get_id();
};

bool CEventSource::deliver(const std::shared_ptr<Entry>& e, IZtCallbackParamBase* param) {
    const auto me = std::this_thread::get_id();
    const uint64_t process = ForkGeneration();
    {
        std::unique_lock<std::mutex> g(m_);
        if (e->ended) return true;
        ++e->active;
        e->callers.push_back(me);
        delivering_.push_back(me);
    }
    Delivery delivery(*this, e);
    try {
        e->callback->Invoke(param);
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        // One failing callback must not keep the event from the others.
    }
    // The callback forked and this is the child: the source, its lock and its counts are the parent's.
    if (ForkGeneration() != process) return false;
    delivery.end();
    return true;
}

void CEventSource::Fire(const EventSpec& event) { fire(event); }

bool CEventSource::fire(const EventSpec& event) {
    auto param = make_param(event);
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::unique_lock<std::mutex> g(m_);
        snapshot = entries_;
    }
    for (const auto& e : snapshot)
        if (!deliver(e, param.get())) return false;
    return true;
}

bool CEventSource::Post(const EventSpec& event) {
    {
        std::unique_lock<std::mutex> g(m_);
        if (!thread_.joinable() || stopping_) return false;
        queue_.push_back(event);
    }
    wake_.notify_one();
    return true;
}

bool CEventSource::WaitIdle(int64_t timeout_ms) {
    std::unique_lock<std::mutex> g(m_);
    return idle_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                          [&] { return queue_.empty() && busy_threads_ == 0; });
}

size_t CEventSource::CallbackCount() const {
    std::lock_guard<std::mutex> g(m_);
    return entries_.size();
}

void CEventSource::StartEventAcquisition() {
    std::unique_lock<std::mutex> g(m_);
    if (thread_.joinable()) return;
    stopping_ = false;
    running_threads_.push_back(generation_);
    const uint64_t generation = generation_;
    thread_ = std::thread([this, generation] { run_event_thread(generation); });
}

void CEventSource::StopEventAcquisition() { WaitForAll(StopEvents()); }

Remaining CEventSource::StopEvents() {
    std::thread t;
    uint64_t stopped = 0;
    {
        std::unique_lock<std::mutex> g(m_);
        if (!thread_.joinable()) return {};
        stopping_ = true;
        stopped = ++generation_;
        queue_.clear();
        t = std::move(thread_);
    }
    wake_.notify_all();
    // The thread leaves after its current delivery by itself; Shutdown still waits for it. Its own thread,
    // stopping it from a callback, cannot join itself.
    if (t.get_id() == std::this_thread::get_id() || !may_wait_here()) {
        t.detach();
        idle_.notify_all();
        return {};
    }
    // Joined once the wait sees it end, else left to end by itself.
    struct Stopped {
        std::thread t;
        ~Stopped() {
            if (t.joinable()) t.detach();
        }
    };
    auto thread = std::make_shared<Stopped>();
    thread->t = std::move(t);
    idle_.notify_all();
    // The stop is over when no thread of the acquisition it ended runs, an earlier one left to end by itself
    // (stopped from a callback) included. One stopped for good inside a delivery is never joined.
    return [this, stopped, thread](int64_t timeout_ms) {
        std::unique_lock<std::mutex> g(m_);
        const auto over = [&] { return !earlier_threads_running(stopped); };
        if (!WaitOn(idle_, g, timeout_ms, over)) return false;
        const bool parked = std::find(parked_.begin(), parked_.end(), thread->t.get_id()) != parked_.end();
        g.unlock();
        if (thread->t.joinable()) parked ? thread->t.detach() : thread->t.join();
        return true;
    };
}

bool CEventSource::earlier_threads_running(uint64_t generation) const {
    return std::any_of(running_threads_.begin(), running_threads_.end(), [&](uint64_t g) { return g < generation; });
}

// An event thread, counted by its source while it runs and while it delivers (or until it stops for good
// inside a delivery).
class CEventSource::EventThread final : public LeftForGood {
public:
    EventThread(CEventSource& source, uint64_t generation) : source_(source), generation_(generation) {}
    bool busy = false;  // delivering; under the source's lock
    // Out of run_event_thread; the source's lock held.
    void end() {
        auto& running = source_.running_threads_;
        running.erase(std::find(running.begin(), running.end(), generation_));
        source_.idle_.notify_all();
    }

private:
    void leave() noexcept override {
        std::lock_guard<std::mutex> g(source_.m_);
        if (busy) --source_.busy_threads_;
        source_.parked_.push_back(std::this_thread::get_id());
        end();
    }
    CEventSource& source_;
    const uint64_t generation_;
};

void CEventSource::run_event_thread(uint64_t generation) {
    EventThread self(*this, generation);
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
        wake_.wait(g, [&] { return stopping_ || generation != generation_ || !queue_.empty(); });
        if (stopping_ || generation != generation_) break;
        EventSpec event = std::move(queue_.front());
        queue_.pop_front();
        // Counted, not flagged: a thread stopped from a callback may still be delivering beside its successor.
        ++busy_threads_;
        self.busy = true;
        g.unlock();
        // In a child forked by a callback, the thread ends here, as a Python thread that forked ends there.
        if (!fire(event)) return;
        g.lock();
        self.busy = false;
        --busy_threads_;
        idle_.notify_all();
    }
    self.end();
}

void CEventSource::Abandon() {
    std::vector<IZtCallback*> idle;
    {
        std::unique_lock<std::mutex> g(m_);
        stopping_ = true;
        ++generation_;
        queue_.clear();
        // Joining could wait for a delivery (or be that delivery): the thread leaves by itself.
        if (thread_.joinable()) thread_.detach();
        for (auto& e : entries_) {
            e->ended = true;
            if (e->active == 0) {
                idle.push_back(e->callback);
            } else {
                e->destroy_when_idle = true;
            }
        }
        entries_.clear();
    }
    wake_.notify_all();
    idle_.notify_all();
    for (IZtCallback* cb : idle) destroy(cb);
}

bool CEventSource::inside_delivery() const {
    const auto me = std::this_thread::get_id();
    if (thread_.joinable() && thread_.get_id() == me) return true;
    return std::find(delivering_.begin(), delivering_.end(), me) != delivering_.end();
}

bool CEventSource::IsDeliveringOnThisThread() const {
    std::lock_guard<std::mutex> g(m_);
    return inside_delivery();
}

void CEventSource::Shutdown() {
    {
        std::unique_lock<std::mutex> g(m_);
        if (inside_delivery())
            fail("CEventSource::Shutdown", "an event source cannot be shut down from inside its own delivery",
                 GenTLCode::ResourceInUse);
    }
    StopEventAcquisition();
    std::vector<std::shared_ptr<Entry>> ended;
    {
        std::unique_lock<std::mutex> g(m_);
        for (auto& e : entries_) e->ended = true;
        ended.swap(entries_);
        // Every delivery, also one of a registration ended from inside it, still touches the source on its
        // way out.
        idle_.wait(g, [&] { return delivering_.empty() && running_threads_.empty(); });
    }
    for (const auto& e : ended) destroy(e->callback);
}

}  // namespace pelkora_sdk
