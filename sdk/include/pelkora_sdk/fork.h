// fork.h — a child made by fork() starts the library afresh.
//
// fork() copies only the calling thread. Whatever another thread was in the middle of at that moment (a lock
// held, a count of its own deliveries, a waiter on a condition variable, a static being made) stays so in the
// child for ever. Rather than keep each such piece whole across the fork, the child never touches what the
// parent left: every process-wide object is reached through a `PerProcess` accessor, which makes the child its
// own at its first use there, and every object a program holds records the generation it was made in, so
// that one made by the parent is closed in the child, unless it owns only memory (a ForkKept) and no thread of
// the parent was changing it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace pelkora_sdk {

// The number of fork() calls that made this process from the one that loaded the library: 0 there, one more
// in each generation of children. Moved by the library's own atfork handler, registered while it loads.
uint64_t ForkGeneration() noexcept;

// The calling thread's mark, for what a thread takes as its own (a lock's owner): unique in the process for
// as long as it lives, never reused, and new in a child made by fork(), where every number is above those
// of the parent's threads. A thread id is none of that: glibc gives a child's new thread the stack, and so
// the id, of a thread of the parent, which would then own what that thread held at the fork.
uint64_t ThreadToken() noexcept;

// Ends a child made by fork() inside a callback when the callback returns: the thread that called it was in
// the middle of the parent's operation (a feature write, a bag's load), which the child must not carry on.
// The child ends as its last thread's end ends it (status 0, the host's own end not run), the way a child
// forked inside a delivery on a library thread ends with that thread.
[[noreturn]] void EndChildForkedInCallback() noexcept;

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

class ForkKept;

// For tests: runs `while_held` while the calling thread holds lock number `index` of `object` (counted in no
// promised order), as a thread changing the object would; false, running nothing, when it has no such lock.
bool HoldForkKeptLock(const ForkKept& object, size_t index, const std::function<void()>& while_held);

// An object that a child made by fork() may go on using though the parent made it: one that owns only memory
// (an image, a converter, a filter, ...). Its locks and condition variables are ForkFresh members registered
// with it, and the child finds its data as the fork left them. Where a thread of the parent held one of its
// locks then, they may be half-changed (a memory block swapped, its size not yet set): every use of a lock of
// the object refuses in the child (LogicalErrorException), and HeldAtFork() tells a caller that checks first.
// One that was idle works in the child as in the parent, every lock and condition variable made anew.
class ForkKept {
public:
    ForkKept(const ForkKept&) = delete;
    ForkKept& operator=(const ForkKept&) = delete;

    // True in a child made by fork() (and in its children) when a thread of the parent held one of the
    // object's locks at the fork; false in the process that made the object.
    bool HeldAtFork() const noexcept { return (settled() & kHeld) != 0; }

protected:
    ForkKept() = default;
    ~ForkKept() = default;

private:
    template <class M>
    friend class ForkFresh;
    template <class L>
    friend class ForkWatched;
    friend bool HoldForkKeptLock(const ForkKept&, size_t, const std::function<void()>&);

    // One ForkFresh of the object, in its list.
    class Member {
    public:
        virtual bool renew() noexcept = 0;  // makes it anew; true when a thread held the copy it replaces
        // For HoldForkKeptLock: one of the object's own locks, held while `while_held` runs.
        virtual bool is_lock() const noexcept { return false; }
        virtual void hold(const std::function<void()>&) {}
        Member* next = nullptr;

    protected:
        ~Member() = default;
    };
    static constexpr uint64_t kHeld = uint64_t{1} << 63;  // with the generation: held at the fork that made it
    static constexpr uint64_t kSettling = ~uint64_t{0};   // a thread of this process is making the members anew

    void enlist(Member& m) noexcept {
        m.next = members_.load(std::memory_order_relaxed);
        while (!members_.compare_exchange_weak(m.next, &m, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
    // True while the members are this process's own to use: made here, or made anew here for an object that no
    // thread of the parent was changing at the fork.
    bool current() const noexcept { return state_.load(std::memory_order_acquire) == ForkGeneration(); }
    // The state in this process, made at the first use in a child: each member made anew, and whether a thread
    // held one of them, or held one at an earlier fork, whose half-changed data the child inherited too.
    uint64_t settled() const noexcept {
        const uint64_t now = ForkGeneration();
        uint64_t seen = state_.load(std::memory_order_acquire);
        while ((seen & ~kHeld) != now) {
            if (seen != kSettling && state_.compare_exchange_weak(seen, kSettling, std::memory_order_acquire)) {
                bool held = (seen & kHeld) != 0;
                for (Member* m = members_.load(std::memory_order_acquire); m; m = m->next) held |= m->renew();
                seen = now | (held ? kHeld : 0);
                state_.store(seen, std::memory_order_release);
                break;
            }
            if (seen == kSettling) std::this_thread::yield();  // another thread of the child makes them anew
            seen = state_.load(std::memory_order_acquire);
        }
        return seen;
    }

    mutable std::atomic<uint64_t> state_{ForkGeneration()};
    std::atomic<Member*> members_{nullptr};  // pushed at the front; a member stays as long as the object
};

// The refusal of a lock of a ForkKept object that a thread of the parent held at the fork.
[[noreturn]] void FailHeldAtFork();

// A lock or condition variable of a ForkKept object `owner` (a member of it, or of a part it owns). In each
// process the first use of any of the owner's members makes them all anew in place, so the child never waits
// for a lock a parent thread held at the fork, nor notifies a condition variable that counts a parent's
// waiter; the parent's state of it is dropped, never destroyed (also when the child destroys an object it
// never used). Its address stays the same, so a reference to get() holds across a fork. `lock`/`unlock`/
// `try_lock` forward to it (a std::lock_guard takes one as it is); get(), lock() and try_lock() throw
// LogicalErrorException in a child where the owner was held at the fork.
template <class M>
class ForkFresh final : private ForkKept::Member {
public:
    explicit ForkFresh(ForkKept& owner) : owner_(owner), value_() { owner.enlist(*this); }
    ~ForkFresh() {
        if (owner_.current()) value_.~M();
    }
    ForkFresh(const ForkFresh&) = delete;
    ForkFresh& operator=(const ForkFresh&) = delete;

    M& get() {
        if (!owner_.current() && owner_.HeldAtFork()) FailHeldAtFork();
        return value_;
    }
    void lock() { get().lock(); }
    // Lets go only of what this process took: a lock of an owner held at the fork was never taken here, and
    // the forking thread's own hold (which makes the owner held in the child) is dropped.
    void unlock() {
        if (owner_.current()) value_.unlock();
    }
    bool try_lock() { return get().try_lock(); }

private:
    static constexpr bool kLock = requires { std::declval<M&>().try_lock(); };
    bool renew() noexcept override {
        bool held = false;
        if constexpr (kLock) held = !value_.try_lock();
        ::new (static_cast<void*>(&value_)) M();
        return held;
    }
    bool is_lock() const noexcept override { return kLock; }
    void hold([[maybe_unused]] const std::function<void()>& while_held) override {
        if constexpr (kLock) {
            std::lock_guard<ForkFresh> g(*this);
            while_held();
        }
    }

    const ForkKept& owner_;
    union {
        M value_;  // a union member, so that only this process's state of it is destroyed
    };
};

// A lock of a part of a ForkKept object `owner` that the child never takes, for the part stays the parent's
// and refuses there (a node map, whose GenApi::CLock refuses in the child). A thread of the parent holding it
// at the fork may have been between two writes a program makes one change that way: it closes the owner as
// one of the owner's own locks would. L has IsHeldByAnyThread(). It is none of the locks HoldForkKeptLock
// counts: a test holds it where it is, through the part.
template <class L>
class ForkWatched final : private ForkKept::Member {
public:
    ForkWatched(ForkKept& owner, L& lock) : lock_(lock) { owner.enlist(*this); }
    ForkWatched(const ForkWatched&) = delete;
    ForkWatched& operator=(const ForkWatched&) = delete;

private:
    bool renew() noexcept override { return lock_.IsHeldByAnyThread(); }

    L& lock_;
};

}  // namespace pelkora_sdk
