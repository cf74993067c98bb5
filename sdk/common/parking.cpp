// parking.cpp — a thread that never comes back (pelkora_sdk/parking.h).
#include "pelkora_sdk/parking.h"

#include "GenApi/Synch.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace pelkora_sdk {

std::atomic<bool> g_host_exit_begun{false};

namespace {
thread_local LeftForGood* t_innermost = nullptr;
}  // namespace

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
