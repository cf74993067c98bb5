// lock.cpp — CLock: a plain lock plus an owner and a hold count, so a hold by the owner nests and an
// Unlock by any other thread (of this process) is refused instead of corrupting the mutex; and the process's
// list of live locks, which answers whether a thread holds any of them.
#include "GenApi/Synch.h"

#include "GCBase/exceptions.h"
#include "pelkora_sdk/fork.h"

namespace GenApi {

// Every lock of this process that still exists. A thread holding one must not wait for another thread that
// may be waiting for it; asking the locks themselves, rather than counting holds per thread, lets a lock
// that dies while held, or that a child made by fork() inherited, count nowhere.
struct LiveLocks {
    std::mutex m;
    CLock* first = nullptr;

    void add(CLock* l) {
        std::lock_guard<std::mutex> g(m);
        l->next_ = first;
        if (first) first->prev_ = l;
        first = l;
    }
    void remove(CLock* l) {
        std::lock_guard<std::mutex> g(m);
        (l->prev_ ? l->prev_->next_ : first) = l->next_;
        if (l->next_) l->next_->prev_ = l->prev_;
    }
};

namespace {
pelkora_sdk::PerProcess<LiveLocks> g_live;
}  // namespace

CLock::CLock() : made_in_(pelkora_sdk::ForkGeneration()) {
    ::new (&changed_) std::condition_variable();
    g_live.get().add(this);
}

CLock::~CLock() {
    // One the parent made is not on this process's list (and the parent's list may be locked for ever).
    if (made_in_ != pelkora_sdk::ForkGeneration()) return;
    g_live.get().remove(this);
    changed_.~condition_variable();
}

void CLock::refuse_if_inherited() const {
    if (made_in_ != pelkora_sdk::ForkGeneration())
        throw GenICam::LogicalErrorException(
            "the node map was made in the parent process before fork(); it is closed in this child", __FILE__,
            __LINE__);
}

void CLock::taken(uint64_t me) {
    held_ = true;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
}

// Every waiter is woken, since one that gives up (its `go_on` read false) takes no turn; with `m_` held, since
// once it is let go a waiter may take the lock and destroy this object.
void CLock::free() noexcept {
    depth_ = 0;
    owner_.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(m_);
    held_ = false;
    changed_.notify_all();
}

void CLock::Wake() noexcept {
    std::lock_guard<std::mutex> g(m_);
    changed_.notify_all();
}

void CLock::Lock() {
    const uint64_t me = pelkora_sdk::ThreadToken();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    refuse_if_inherited();
    std::unique_lock<std::mutex> g(m_);
    changed_.wait(g, [this] { return !held_; });
    taken(me);
}

bool CLock::TryLock() {
    const uint64_t me = pelkora_sdk::ThreadToken();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    refuse_if_inherited();
    std::lock_guard<std::mutex> g(m_);
    if (held_) return false;
    taken(me);
    return true;
}

bool CLock::TryLockFor(int64_t timeout_ms, const std::atomic<bool>* go_on) {
    const uint64_t me = pelkora_sdk::ThreadToken();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    refuse_if_inherited();
    std::unique_lock<std::mutex> g(m_);
    const auto stop = [&] { return !held_ || (go_on && !go_on->load()); };
    changed_.wait_for(g, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0), stop);
    if (held_ || (go_on && !go_on->load())) return false;
    taken(me);
    return true;
}

void CLock::Unlock() {
    if (!IsHeldByCurrentThread())
        throw GenICam::LogicalErrorException("CLock: Unlock by a thread that does not hold the lock", __FILE__,
                                             __LINE__);
    if (--depth_ > 0) return;
    // Collect deferred work while still the owner; once the mutex is free this object may already be gone.
    void* work = TakeDeferredWork();
    auto* run = run_deferred_;
    free();
    if (work && run) run(work);
}

bool CLock::IsHeldByCurrentThread() const noexcept {
    return owner_.load(std::memory_order_relaxed) == pelkora_sdk::ThreadToken();
}

bool CLock::IsHeldByAnyThread() const noexcept { return owner_.load(std::memory_order_relaxed) != 0; }

bool CLock::AnyHeldByCurrentThread() noexcept {
    LiveLocks& live = g_live.get();
    std::lock_guard<std::mutex> g(live.m);
    for (const CLock* l = live.first; l; l = l->next_)
        if (l->IsHeldByCurrentThread()) return true;
    return false;
}

void CLock::ForsakeAllHeldByCurrentThread() noexcept {
    LiveLocks& live = g_live.get();
    std::lock_guard<std::mutex> g(live.m);
    for (CLock* l = live.first; l; l = l->next_) {
        if (!l->IsHeldByCurrentThread()) continue;
        l->Forsaken();
        l->free();
    }
}

}  // namespace GenApi
