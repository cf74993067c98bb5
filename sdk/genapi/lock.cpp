// lock.cpp — CLock: a plain mutex plus an owner and a hold count, so a hold by the owner nests and an
// Unlock by any other thread is refused instead of corrupting the mutex.
#include "GenApi/Synch.h"

#include "GCBase/exceptions.h"
#include "pelkora_sdk/fork.h"

namespace GenApi {

namespace {
// Node-map locks the calling thread holds, of any map: a thread holding one must not wait for another
// thread that may be waiting for it.
thread_local unsigned t_held = 0;
}  // namespace

CLock::CLock() : made_in_(pelkora_sdk::ForkGeneration()) {}

void CLock::refuse_if_inherited() const {
    if (made_in_ != pelkora_sdk::ForkGeneration())
        throw GenICam::LogicalErrorException(
            "the node map was made in the parent process before fork(); it is closed in this child", __FILE__,
            __LINE__);
}

void CLock::Lock() {
    const auto me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    refuse_if_inherited();
    mutex_.lock();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    ++t_held;
}

bool CLock::TryLock() {
    const auto me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    refuse_if_inherited();
    if (!mutex_.try_lock()) return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    ++t_held;
    return true;
}

bool CLock::TryLockFor(int64_t timeout_ms) {
    const auto me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    refuse_if_inherited();
    if (!mutex_.try_lock_for(std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0))) return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    ++t_held;
    return true;
}

void CLock::Unlock() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        throw GenICam::LogicalErrorException("CLock: Unlock by a thread that does not hold the lock", __FILE__,
                                             __LINE__);
    if (--depth_ > 0) return;
    // Collect deferred work while still the owner; once the mutex is free this object may already be gone.
    void* work = TakeDeferredWork();
    auto* run = run_deferred_;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    --t_held;
    mutex_.unlock();
    if (work && run) run(work);
}

bool CLock::IsHeldByCurrentThread() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool CLock::AnyHeldByCurrentThread() noexcept { return t_held > 0; }

}  // namespace GenApi
