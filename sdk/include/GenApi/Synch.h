// Synch.h — the node-map lock: recursive and owner-aware, so that a callback running under it may use the
// node map again, and a thread that does not hold it cannot release it by mistake.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace GenApi {

class CLock {
public:
    CLock();
    virtual ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    // A lock is its process's: in a child made by fork(), taking one the parent made throws
    // LogicalErrorException (a thread the child does not have may hold it), and no thread of the child holds
    // it, not even the one that forked while it held it.
    void Lock();     // waits until the lock is free or already held by the calling thread, then takes it
    bool TryLock();  // takes the lock without waiting; false when another thread holds it
    // Waits at most timeout_ms for the lock, so a caller can wait in slices and look at other things
    // (a pending interrupt) between them; false when the time ran out. Given `go_on`, the wait also ends,
    // false, once it reads false: at once when whoever clears it calls Wake() next.
    bool TryLockFor(int64_t timeout_ms, const std::atomic<bool>* go_on = nullptr);
    // Wakes every wait in TryLockFor to read its `go_on` again.
    void Wake() noexcept;
    void Unlock();  // gives one hold back; throws LogicalErrorException when the caller holds none
    bool IsHeldByCurrentThread() const noexcept;  // true when the calling thread holds the lock
    // True when a thread holds the lock; in a child made by fork(), for one the parent made: a thread of the
    // parent held it at the fork.
    bool IsHeldByAnyThread() const noexcept;
    // True when the calling thread holds a lock of this process that still exists: one destroyed meanwhile,
    // or made by the parent of a child made by fork(), counts nowhere.
    static bool AnyHeldByCurrentThread() noexcept;
    // Gives up every hold of the calling thread on every lock of this process, running no deferred work: for
    // a thread that never comes back (pelkora_sdk::ParkForGood).
    static void ForsakeAllHeldByCurrentThread() noexcept;

protected:
    // Called at the end of the outermost hold while the lock is still held; what it returns is handed to
    // the runner once the lock is free, so deferred work never touches the lock object after release.
    virtual void* TakeDeferredWork() noexcept { return nullptr; }
    void (*run_deferred_)(void* work) = nullptr;
    // Called, the lock still held, when its holder gives it up for good in the middle of an operation: what
    // the operation kept for its own end is dropped.
    virtual void Forsaken() noexcept {}

private:
    void refuse_if_inherited() const;  // the throw above
    void taken(uint64_t me);           // the first hold of the owner
    void free() noexcept;              // the last hold of the owner ends
    // `held_` under `m_`, waited for on `changed_`. The condition variable is destroyed only by the process that
    // made it: a child made by fork() would wait for ever there for a parent's thread that was waiting on it.
    std::mutex m_;
    union {
        std::condition_variable changed_;
    };
    bool held_ = false;
    // The owner's pelkora_sdk::ThreadToken, 0 when free: unique for the life of the process, so that a
    // thread of a child never finds itself the owner of a hold of the parent's.
    std::atomic<uint64_t> owner_{0};
    unsigned depth_ = 0;  // holds by the owner; touched only by the owner
    uint64_t made_in_;    // the process's fork generation when the lock was made
    // The process's live locks, linked under their registry's mutex.
    CLock* prev_ = nullptr;
    CLock* next_ = nullptr;
    friend struct LiveLocks;
};

// Holds a CLock for the life of a scope.
class AutoLock {
public:
    explicit AutoLock(CLock& lock) : lock_(lock) { lock_.Lock(); }
    ~AutoLock() { lock_.Unlock(); }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    CLock& lock_;
};

}  // namespace GenApi
