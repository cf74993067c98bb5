// parking.cpp — a thread that never comes back (pelkora_sdk/parking.h).
#include "pelkora_sdk/parking.h"

#include "GenApi/Synch.h"
#include "pelkora_sdk/fork.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <pthread.h>
#include <unistd.h>

namespace pelkora_sdk {

std::atomic<bool> g_host_exit_begun{false};
std::atomic<int> g_host_lock_askers{0};

namespace {

// How long the host's exit waits, in all, for what it gives back after it began; how long its other threads
// hold off asking for its lock (the host's exit ends well within it, unless a hook of its own takes long).
constexpr auto kExitBudget = std::chrono::seconds(3);
constexpr auto kHoldOff = std::chrono::milliseconds(200);
std::atomic<std::chrono::steady_clock::rep> g_exit_began_ns{0};
thread_local bool t_exiting = false;

// A child has only the thread that forked, which asks for nothing while it forks.
[[maybe_unused]] const int kAskersReset =
    pthread_atfork(nullptr, nullptr, [] { g_host_lock_askers.store(0, std::memory_order_relaxed); });

PerProcess<std::atomic<int>> g_host_deliveries;
thread_local LeftForGood* t_innermost = nullptr;

std::chrono::steady_clock::time_point began() noexcept {
    return std::chrono::steady_clock::time_point{
        std::chrono::steady_clock::duration(g_exit_began_ns.load(std::memory_order_relaxed))};
}

}  // namespace

void BeginHostExit() noexcept {
    t_exiting = true;
    const auto began = std::chrono::steady_clock::now();
    g_exit_began_ns.store(began.time_since_epoch().count(), std::memory_order_relaxed);
    g_host_exit_begun.store(true, std::memory_order_release);
}

bool IsExitingThread() noexcept { return t_exiting; }

std::chrono::steady_clock::time_point HoldOffUntil() noexcept { return began() + kHoldOff; }

std::atomic<int>& HostDeliveries() noexcept { return g_host_deliveries.get(); }

void RunBoundedAtExit(std::function<void()> f) {
    if (!g_host_exit_begun.load(std::memory_order_acquire) || HostDeliveries().load() == 0) return f();
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([f = std::move(f), done] {
        f();
        std::lock_guard<std::mutex> g(done->m);
        done->done = true;
        done->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> g(done->m);
    done->cv.wait_until(g, ExitDeadline(), [&] { return done->done; });
}

std::chrono::steady_clock::time_point ExitDeadline() noexcept {
    if (!g_host_exit_begun.load(std::memory_order_acquire)) return std::chrono::steady_clock::time_point::max();
    return began() + kExitBudget;
}

LeftForGood::LeftForGood() noexcept : outer_(t_innermost) { t_innermost = this; }

LeftForGood::~LeftForGood() { t_innermost = outer_; }

void ParkForGood() noexcept {
    for (LeftForGood* s = t_innermost; s; s = s->outer_) s->leave();
    t_innermost = nullptr;
    GenApi::CLock::ForsakeAllHeldByCurrentThread();
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

}  // namespace pelkora_sdk
