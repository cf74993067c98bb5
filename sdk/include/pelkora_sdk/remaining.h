// remaining.h — what a call that ends something leaves running on other threads, for a host that waits for
// it in its own way (in slices, looking for signals between them) or not at all.
//
// Ending a registration or an event acquisition never frees what a delivery in progress uses: the last such
// delivery frees it on its way out. The host may wait for that moment, or walk away from the wait.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "GenApi/Types.h"

namespace pelkora_sdk {

// Waits at most `timeout_ms` milliseconds (negative: without limit) for what was left running; true once none
// of it runs any more. Empty when nothing was left. Callable again after a false; dropping it waits no more.
// The object it was taken from must outlive each call.
using Remaining = std::function<bool(int64_t timeout_ms)>;

// Waits for all of it.
inline void WaitForAll(const Remaining& remaining) {
    if (remaining) remaining(-1);
}

// A Remaining's wait on `cv`, `held` locked, until `over()` or for at most `timeout_ms` as above; true once over.
template <class Over>
bool WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& held, int64_t timeout_ms, Over&& over) {
    if (timeout_ms >= 0) return cv.wait_for(held, std::chrono::milliseconds(timeout_ms), over);
    cv.wait(held, over);
    return true;
}

// The wait of an ended registration for its deliveries in progress, for the library's own Remaining: waits on
// `idle` with `m` locked until none is (`entry.active`, `entry.waiters` and `entry.destroy_when_idle` are
// guarded by `m`). The wait that sees the last one end destroys the registration (`destroy`, run with `m`
// let go), so that it is gone when the wait returns; a wait given up leaves that to the last delivery, which
// destroys only while no wait is counted.
template <class Entry, class Destroy>
bool WaitForDeliveries(std::mutex& m, std::condition_variable& idle, Entry& entry, int64_t timeout_ms,
                       Destroy&& destroy) {
    std::unique_lock<std::mutex> held(m);
    const auto over = [&] { return entry.active == 0; };
    ++entry.waiters;
    const bool done = WaitOn(idle, held, timeout_ms, over);
    --entry.waiters;
    const bool destroy_now = done && std::exchange(entry.destroy_when_idle, false);
    held.unlock();
    if (destroy_now) destroy();
    return done;
}

// GenApi::Deregister without its wait: the registration ends at once, and a call of it in progress on another
// thread is what is left (that call destroys the callback on its way out, unless a wait for it saw it end).
Remaining EndNodeCallback(GenApi::CallbackHandleType handle);

}  // namespace pelkora_sdk
