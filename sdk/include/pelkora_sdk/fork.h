// fork.h — a child made by fork() starts the library afresh.
//
// fork() copies only the calling thread. Whatever another thread was in the middle of at that moment (a lock
// held, a count of its own deliveries, a waiter on a condition variable, a static being made) stays so in the
// child for ever. Rather than keep each such piece whole across the fork, the child never touches what the
// parent left: every process-wide object is reached through a `PerProcess` accessor, which makes the child its
// own at its first use there, and every object a program holds records the generation it was made in, so
// that one made by the parent is closed in the child.
#pragma once
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

namespace pelkora_sdk {

// The number of fork() calls that made this process from the one that loaded the library: 0 there, one more
// in each generation of children. Moved by the library's own atfork handler, registered while it loads.
uint64_t ForkGeneration() noexcept;

// The process's own T, made at its first use in each process: in a child made by fork() the parent's copy is
// left as it was (never touched, never freed: a parent thread may have been in the middle of it) and the
// child makes its own. Takes no lock and no guard a parent thread could have held: declare it at namespace
// scope, where it is constant-initialised. Two threads making the first one at once both make one and keep
// the first; T must not mind being made and dropped unused.
template <class T>
class PerProcess {
public:
    constexpr PerProcess() = default;
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    T& get() {
        const uint64_t now = ForkGeneration();
        Made* seen = made_.load(std::memory_order_acquire);
        while (!seen || seen->generation != now) {
            auto* fresh = new Made(now);
            if (made_.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
                return fresh->value;
            delete fresh;  // another thread of this process made it first; `seen` is that one
        }
        return seen->value;
    }

private:
    struct Made {
        explicit Made(uint64_t g) : generation(g) {}
        uint64_t generation;
        T value;
    };
    std::atomic<Made*> made_{nullptr};  // never freed: library threads may use it while the process exits
};

// An immutable process-wide T, made at its first use without a static's guard (which a parent thread making
// it at the fork would leave taken in the child for ever): the child keeps one made before the fork, and
// makes its own where the parent had not finished. Declare it at namespace scope.
template <class T>
class MadeOnce {
public:
    constexpr MadeOnce() = default;
    MadeOnce(const MadeOnce&) = delete;
    MadeOnce& operator=(const MadeOnce&) = delete;

    const T& get() {
        const T* seen = made_.load(std::memory_order_acquire);
        if (seen) return *seen;
        const T* fresh = new T();
        if (made_.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
            return *fresh;
        delete fresh;  // another thread made it first; `seen` is that one
        return *seen;
    }

private:
    std::atomic<const T*> made_{nullptr};  // never freed: library threads may use it while the process exits
};

// A lock or condition variable of an object that a child made by fork() may go on using (an image, a
// converter, a filter: memory only). In each process the first use makes it anew in place, so the child
// never waits for a lock a parent thread held at the fork, nor notifies a condition variable that counts a
// parent's waiter; the parent's state of it is dropped, never destroyed. Its address stays the same, so a
// reference to get() holds across a fork. `lock`/`unlock`/`try_lock` forward to it (a std::lock_guard takes
// one as it is).
template <class M>
class ForkFresh {
public:
    ForkFresh() = default;
    ForkFresh(const ForkFresh&) = delete;
    ForkFresh& operator=(const ForkFresh&) = delete;

    M& get() {
        const uint64_t now = ForkGeneration();
        uint64_t seen = made_in_.load(std::memory_order_acquire);
        while (seen != now) {
            if (seen != kRemaking && made_in_.compare_exchange_weak(seen, kRemaking, std::memory_order_acquire)) {
                ::new (static_cast<void*>(&value_)) M();
                made_in_.store(now, std::memory_order_release);
                break;
            }
            if (seen == kRemaking) std::this_thread::yield();  // another thread of the child remakes it
            seen = made_in_.load(std::memory_order_acquire);
        }
        return value_;
    }
    void lock() { get().lock(); }
    void unlock() { get().unlock(); }
    bool try_lock() { return get().try_lock(); }

private:
    static constexpr uint64_t kRemaking = ~uint64_t{0};
    std::atomic<uint64_t> made_in_{ForkGeneration()};
    M value_;
};

}  // namespace pelkora_sdk
