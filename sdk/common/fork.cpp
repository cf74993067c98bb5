// fork.cpp — the fork generation (pelkora_sdk/fork.h).
#include "pelkora_sdk/fork.h"

#include <pthread.h>

#include <cstdlib>

#include "GCBase/exceptions.h"

namespace pelkora_sdk {

namespace {

std::atomic<uint64_t> g_generation{0};

void moved_to_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

// The last token handed out. A child copies it with the parent's memory, so that its own come after every
// one the parent's threads had at the fork.
std::atomic<uint64_t> g_last_token{0};
struct Token {
    uint64_t value = 0;
    uint64_t generation = 0;  // of the process that handed it out
};
thread_local Token t_token;

// Registered while the library loads: the handler runs in every child from the first fork on.
[[maybe_unused]] const int kRegistered = pthread_atfork(nullptr, nullptr, moved_to_child);

}  // namespace

uint64_t ForkGeneration() noexcept { return g_generation.load(std::memory_order_relaxed); }

uint64_t ThreadToken() noexcept {
    const uint64_t now = ForkGeneration();
    if (t_token.value == 0 || t_token.generation != now)
        t_token = {g_last_token.fetch_add(1, std::memory_order_relaxed) + 1, now};
    return t_token.value;
}

void EndChildForkedInCallback() noexcept { std::exit(0); }

void FailHeldAtFork() {
    throw GenICam::LogicalErrorException(
        "the object was being changed by a thread of the parent process at fork(): it is closed in this child "
        "(make a new one here)",
        __FILE__, __LINE__);
}

bool HoldForkKeptLock(const ForkKept& object, size_t index, const std::function<void()>& while_held) {
    for (ForkKept::Member* m = object.members_.load(std::memory_order_acquire); m; m = m->next) {
        if (!m->is_lock() || index-- > 0) continue;
        m->hold(while_held);
        return true;
    }
    return false;
}

}  // namespace pelkora_sdk
