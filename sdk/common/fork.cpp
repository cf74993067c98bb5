// fork.cpp — the locks held across fork() and the child's handlers (pelkora_sdk/fork.h).
#include "pelkora_sdk/fork.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace pelkora_sdk {

namespace {

// Never destroyed: a fork may come after static destruction began (an atexit handler that forks).
struct Registry {
    std::mutex m;  // taken first before a fork, so no registration lands between the locks' passes
    std::vector<std::mutex*> locks;
    std::vector<void (*)()> child;
};

std::atomic<uint64_t> g_generation{0};

void prepare();
void parent();
void child();

Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;
        pthread_atfork(prepare, parent, child);
        return made;
    }();
    return *r;
}

void prepare() {
    Registry& r = registry();
    r.m.lock();
    // Every lock listed is a leaf (its holder waits for nothing), so the order they are taken in is free.
    for (std::mutex* m : r.locks) m->lock();
}

void let_go(Registry& r) {
    for (auto it = r.locks.rbegin(); it != r.locks.rend(); ++it) (*it)->unlock();
    r.m.unlock();
}

void parent() { let_go(registry()); }

void child() {
    Registry& r = registry();
    g_generation.fetch_add(1, std::memory_order_relaxed);
    let_go(r);
    for (auto fn : r.child) fn();
}

}  // namespace

void HoldAcrossFork(std::mutex& m) noexcept {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    if (std::find(r.locks.begin(), r.locks.end(), &m) != r.locks.end()) return;
    try {
        r.locks.push_back(&m);
    } catch (const std::bad_alloc&) {
        // Out of memory while the library starts: the lock is merely not held across a fork.
    }
}

// The registry is made while the library loads, not by a first registration racing a fork().
[[maybe_unused]] const bool kRegistryMadeAtLoad = (registry(), true);

std::mutex& NewLockHeldAcrossFork() {
    auto* m = new std::mutex;
    HoldAcrossFork(*m);
    return *m;
}

void AtForkChild(void (*fn)()) noexcept {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    try {
        r.child.push_back(fn);
    } catch (const std::bad_alloc&) {
    }
}

uint64_t ForkGeneration() noexcept { return g_generation.load(std::memory_order_relaxed); }

}  // namespace pelkora_sdk
