// parking.cpp — a thread that never comes back (pelkora_sdk/parking.h).
#include "pelkora_sdk/parking.h"

#include "GenApi/Synch.h"
#include "pelkora_sdk/fork.h"

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace pelkora_sdk {

namespace {

// The ending bit, and the count of threads asking for the host's lock above it: one word, so that a thread
// counts itself and learns whether the end came first in one step, and that step and the end's own are
// ordered (every read-modify-write of one word is), on any processor.
constexpr uint32_t kEnding = 1;
constexpr uint32_t kAsker = 2;

struct HostEnd {
    std::atomic<uint32_t> word{0};
    std::mutex m;
    std::condition_variable none_asking;
};

// A child made by fork() has its own: one forked while the parent ends goes on as a program of its own.
PerProcess<HostEnd> g_end;
thread_local LeftForGood* t_innermost = nullptr;

}  // namespace

bool MayAskForHostLock() noexcept {
    if (!(g_end.get().word.fetch_add(kAsker, std::memory_order_acq_rel) & kEnding)) return true;
    HasHostLock();  // it will not ask after all
    return false;
}

void HasHostLock() noexcept {
    HostEnd& e = g_end.get();
    if (e.word.fetch_sub(kAsker, std::memory_order_acq_rel) == (kEnding | kAsker)) {
        std::lock_guard<std::mutex> g(e.m);  // between the end's look at the word and its sleep, this waits
        e.none_asking.notify_all();
    }
}

void EndHost() noexcept {
    HostEnd& e = g_end.get();
    e.word.fetch_or(kEnding, std::memory_order_acq_rel);
    std::unique_lock<std::mutex> g(e.m);
    e.none_asking.wait(g, [&] { return e.word.load(std::memory_order_acquire) == kEnding; });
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
