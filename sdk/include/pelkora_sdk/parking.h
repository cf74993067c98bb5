// parking.h — a thread that never comes back.
//
// A host may stop one of its threads for good in the middle of a call: an interpreter that finalises never
// lets another thread that asks for its lock go on. Such a thread is parked, not unwound: nothing on its
// stack runs again. What its frames hold that other threads wait for (a delivery in progress, an event
// thread's turn, a node-map lock) is given up first, by the scopes below, as their normal ends would give
// it up; then the thread sleeps until the process ends. So a thread that releases an object at exit never
// waits for one that will not return.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>

namespace pelkora_sdk {

// Set by BeginHostExit: no thread of the host is stopped for good before, so a test for one costs a load
// until then.
extern std::atomic<bool> g_host_exit_begun;

// The host's exit has begun, on the calling thread: from now on another thread of it may stop for good
// anywhere in its own code, also one that never comes back into the library (a callable blocked for good),
// and so still holds what it holds.
void BeginHostExit() noexcept;
// The host's threads asking for its lock through a host library call's end: the host counts them, so that
// its exit can let them all through before it ends (0 in a child made by fork()).
extern std::atomic<int> g_host_lock_askers;
// True on the thread that began the host's exit.
bool IsExitingThread() noexcept;
// Until when, after the host's exit began, its other threads hold off before they ask for its lock: the end
// comes soon, and a thread waiting for the host's lock as the end comes may meet freed memory.
std::chrono::steady_clock::time_point HoldOffUntil() noexcept;

// When the host's exit gives up waiting: a few seconds after it began; the far future before.
std::chrono::steady_clock::time_point ExitDeadline() noexcept;

// Waits on `cv` (with `lock` held) until `done()`, as cv.wait does; once the host's exit has begun, only
// until ExitDeadline(). True when `done()` holds.
template <class Lock, class Done>
bool WaitUnlessExiting(std::condition_variable& cv, Lock& lock, Done done) {
    if (!g_host_exit_begun.load(std::memory_order_acquire)) {
        cv.wait(lock, done);
        return true;
    }
    return cv.wait_until(lock, ExitDeadline(), done);
}

// The host's deliveries in progress (its callables running), counted by the host: this process's own.
std::atomic<int>& HostDeliveries() noexcept;

// Runs `f` now; but once the host's exit has begun with deliveries of its still in progress, on a thread of
// its own, waited for only until ExitDeadline(): one of them may never return, and `f` may wait for it. `f`
// owns what it uses.
void RunBoundedAtExit(std::function<void()> f);

// Leaves every scope of the calling thread, gives up every node-map lock it holds, and sleeps until the
// process ends, with every signal blocked (they go to the threads that still run).
[[noreturn]] void ParkForGood() noexcept;

// A stretch of a thread's call that other threads may wait for. Scopes nest as calls do; the innermost is
// left first. Derive, and give up in leave() what the scope's normal end gives up for others.
class LeftForGood {
public:
    LeftForGood() noexcept;
    virtual ~LeftForGood();
    LeftForGood(const LeftForGood&) = delete;
    LeftForGood& operator=(const LeftForGood&) = delete;

protected:
    // Runs on the parking thread, innermost scope first, while outer scopes still hold what they hold (a
    // node-map lock is given up after every scope). Never throws; may take the library's short locks.
    virtual void leave() noexcept = 0;

private:
    friend void ParkForGood() noexcept;
    LeftForGood* outer_;
};

}  // namespace pelkora_sdk
