// fork.cpp — the fork generation (pelkora_sdk/fork.h).
#include "pelkora_sdk/fork.h"

#include <pthread.h>

namespace pelkora_sdk {

namespace {

std::atomic<uint64_t> g_generation{0};

void moved_to_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered while the library loads: the handler runs in every child from the first fork on.
[[maybe_unused]] const int kRegistered = pthread_atfork(nullptr, nullptr, moved_to_child);

}  // namespace

uint64_t ForkGeneration() noexcept { return g_generation.load(std::memory_order_relaxed); }

}  // namespace pelkora_sdk
