// liveness.h — the shared cell through which views learn that the owner of their library object is gone.
//
// A view never reads its owner's storage: it holds the owner's cell. The owner kills the cell when it
// gives its library object back; a call that runs without the interpreter lock pins the cell, and the
// library object is then given back by the last call to leave rather than under that call's feet.
//
// The give-back runs on the thread that ends the object's last use, unless that thread is still inside the
// object (it holds the object's lock, or runs one of its callbacks), where freeing it would pull memory
// from under the thread's own frames: it then runs on a thread of its own, which waits until the object is
// free. A give-back that fails on the calling thread reaches that thread's caller; none is ever dropped.
//
// A wait for a node-map lock of the object pins nothing: it registers the lock with the cell (start_wait). A
// release closes the object to waits first (close_waits): each is woken at once (GenApi::CLock::Wake) and
// takes no hold, not even of a lock the releasing thread gives back next; the give-back waits for their end,
// which comes at once, so that the object is never kept by a thread that was only waiting for it.
//
// Two releases at once: the one that takes the object from its wrapper gives it back (ReleaseClaim), and the
// other returns only once that give-back has ended (release_over), so that neither returns while the object
// is still on its way back.
//
// A cell is its process's. In a child made by fork() a cell the parent made is inherited: the child never
// takes its lock (a parent thread may have held it) nor gives its object back (the parent's). Its owner is
// closed there, unless it owns only memory (its library object is a pelkora_sdk::ForkKept) and no thread of
// the parent was changing it at the fork.
#pragma once
#include "core/parking.h"

#include "GCBase/exceptions.h"
#include "GenApi/Synch.h"
#include "pelkora_sdk/fork.h"
#include "pelkora_sdk/parking.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pelkora::core {

// For a give-back with no caller to tell (a detached thread, a destructor): standard error is where its
// failure goes.
inline void report_failed_give_back(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "pelkora: a library object could not be given back: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelkora: a library object could not be given back: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "pelkora: a library object could not be given back\n");
    }
}

class LiveCell {
public:
    using GiveBack = std::function<void()>;
    // True when the calling thread may run the give-back now; empty: always.
    using Ready = std::function<bool()>;

    // `kept`: the owner's library object when a child made by fork() may go on using it (it owns only memory),
    // until the child lets it go; null: the owner is closed in a child.
    explicit LiveCell(const pelkora_sdk::ForkKept* kept = nullptr)
        : made_in_(pelkora_sdk::ForkGeneration()), kept_(kept) {}

    // Made by the parent of this process, before fork(): nothing below takes the lock or gives back then.
    bool inherited() const noexcept { return made_in_ != pelkora_sdk::ForkGeneration(); }
    // Inherited, and its owner closed here. The library object is asked only while the owner is alive: one
    // the parent let go may be freed memory.
    bool closed_by_fork() const noexcept {
        return inherited() && (!kept_ || (alive_.load(std::memory_order_acquire) && kept_->HeldAtFork()));
    }
    // The library object a child may go on using; null when the owner is closed in a child.
    const pelkora_sdk::ForkKept* kept() const noexcept { return kept_; }

    // True while the owner's library object may be used.
    bool alive() const {
        if (inherited()) return kept_ && alive_.load(std::memory_order_acquire) && !kept_->HeldAtFork();
        std::lock_guard<std::mutex> g(m_);
        return alive_;
    }
    // Pins the cell for a call in progress; false when the owner is already gone, or (`after_wait`, for a wait
    // that took its lock) closed to waits. An inherited cell counts no pins: its object is never given back
    // here, so nothing waits for the calls inside it.
    bool enter(bool after_wait = false) {
        if (inherited()) return alive();
        std::lock_guard<std::mutex> g(m_);
        if (!(after_wait ? open_ : alive_)) return false;
        ++users_;
        return true;
    }
    // Starts a wait for `lock`, a node-map lock of the owner's object; false when the object is closed to
    // waits. Until end_wait the lock stays: a give-back waits for every wait to end. The wait goes on while
    // open_flag() reads true, and close_waits() wakes it. A wait that took the lock pins the cell before it
    // ends (enter(true)), or gives the lock back when that fails.
    bool start_wait(GenApi::CLock* lock) {
        if (inherited()) return alive();
        std::lock_guard<std::mutex> g(m_);
        if (!open_) return false;
        waits_.push_back(lock);
        waiting_.store(waits_.size());
        return true;
    }
    void end_wait(GenApi::CLock* lock) {
        if (inherited()) return;
        {
            std::lock_guard<std::mutex> g(m_);
            waits_.erase(std::find(waits_.begin(), waits_.end(), lock));
            waiting_.store(waits_.size());
        }
        waiting_.notify_all();
    }
    const std::atomic<bool>* open_flag() const noexcept { return &open_; }
    // Ends every wait at once and lets none start, for a release about to give back its own thread's holds;
    // reopened when the release fails and the object stays.
    void close_waits() {
        if (inherited()) return;
        std::lock_guard<std::mutex> g(m_);
        close_waits_locked();
    }
    void reopen_waits() {
        if (inherited()) return;
        std::lock_guard<std::mutex> g(m_);
        open_ = alive_.load();
    }

    // Ends a pinned call; runs the deferred give-back when this was the last one after kill(). Its failure
    // propagates to the caller.
    // `report` false: the caller has a failure of its own to pass on; a failing give-back is then written
    // to standard error instead.
    void leave(bool report = true) {
        if (inherited()) return;
        GiveBack run;
        Ready ready;
        {
            std::lock_guard<std::mutex> g(m_);
            if (--users_ == 0 && !alive_) {
                run = std::move(give_back_);
                ready = std::move(ready_);
            }
        }
        if (run) give(std::move(run), ready, report);
    }
    // Ends a pinned call when that cannot run the give-back (the owner is alive, or other calls are
    // still pinned): true. False, leaving the pin in place, when leave() must end it, and may then
    // destroy the library object; a caller holding the interpreter lock calls leave() without it.
    bool leave_unless_last() {
        if (inherited()) return true;
        std::lock_guard<std::mutex> g(m_);
        if (!alive_ && users_ == 1) return false;
        --users_;
        return true;
    }
    // Gives the library object back now when the only calls pinning the cell are the calling thread's own
    // `own` pins: the cell is dead while `run` runs, and alive again when it throws (the exception
    // propagates), so a failed give-back leaves the owner as it was. False, changing nothing, while
    // another call is inside.
    // An inherited cell is let go without running `run`: true.
    bool give_back_now(int own, const GiveBack& run) {
        if (inherited()) return kill(), true;
        {
            std::lock_guard<std::mutex> g(m_);
            if (!alive_ || users_ != own) return false;
            mark_gone();
        }
        await_waits();
        try {
            run();
        } catch (...) {
            core::rethrow_forced_unwinding();
            std::lock_guard<std::mutex> g(m_);
            alive_ = open_ = true;
            throw;
        }
        return true;
    }
    // A release on the calling thread has taken the object from its wrapper and is giving it back: until
    // end_release, a release on another thread that finds the wrapper empty waits (release_over).
    void begin_release() {
        if (inherited()) return;
        std::lock_guard<std::mutex> g(m_);
        releaser_ = pelkora_sdk::ThreadToken();
    }
    void end_release() {
        if (inherited()) return;
        {
            std::lock_guard<std::mutex> g(m_);
            if (releaser_ != pelkora_sdk::ThreadToken()) return;
            releaser_ = 0;
        }
        released_.notify_all();
    }
    // Waits up to `ms` for the give-back of a release on another thread to end: true once none is in progress
    // (one of the calling thread's own, a release from inside its give-back, is never waited for).
    bool release_over(int64_t ms) {
        if (inherited()) return true;
        const uint64_t me = pelkora_sdk::ThreadToken();
        std::unique_lock<std::mutex> g(m_);
        return released_.wait_for(g, std::chrono::milliseconds(ms), [&] { return releaser_ == 0 || releaser_ == me; });
    }

    // Marks the owner gone at once; `give_back` frees the library object now, or when the last pinned
    // call leaves. Never waits: the caller may itself be inside a pinned call (a callback that releases).
    // A failure of a give-back run now propagates; the cell stays dead, as the object is of no more use.
    // An inherited cell is marked dead without its lock, and `give_back` never runs: the object is the parent's.
    void kill(GiveBack give_back = {}, Ready ready = {}) {
        if (inherited()) {
            alive_.store(false, std::memory_order_release);
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_);
            if (!alive_) return;
            mark_gone();
            if (users_ > 0) {
                give_back_ = std::move(give_back);
                ready_ = std::move(ready);
                return;
            }
        }
        if (give_back) give(std::move(give_back), ready, true);
    }

private:
    // With `m_` held.
    void close_waits_locked() noexcept {
        open_ = false;
        for (GenApi::CLock* lock : waits_) lock->Wake();
    }
    void mark_gone() noexcept {
        alive_ = false;
        close_waits_locked();
    }
    // The waits a release woke end at once: they only give back a lock taken meanwhile.
    void await_waits() const noexcept {
        for (size_t n = waiting_.load(); n != 0; n = waiting_.load()) waiting_.wait(n);
    }
    void give(GiveBack run, const Ready& ready, bool report) {
        await_waits();
        if (!ready || ready()) {
            if (report) {
                run();
                return;
            }
            run_reporting(run);
            return;
        }
        // The object outlives this thread's use of it: a thread of its own gives it back once it is free.
        // Nothing waits for that thread, so an exit is never held up by an object still in use.
        std::thread([run = std::move(run)] { run_reporting(run); }).detach();
    }
    static void run_reporting(const GiveBack& run) {
        try {
            run();
        } catch (...) {
            core::rethrow_forced_unwinding();
            report_failed_give_back(std::current_exception());
        }
    }

    const uint64_t made_in_;
    const pelkora_sdk::ForkKept* const kept_;
    mutable std::mutex m_;
    std::atomic<bool> alive_{true};  // written under m_ but by an inherited cell's kill(), which takes no lock
    int users_ = 0;
    std::atomic<bool> open_{true};       // to waits; written under m_, read by a wait without it
    std::vector<GenApi::CLock*> waits_;  // one entry per wait in progress
    std::atomic<size_t> waiting_{0};     // its size, waited on without the mutex (a release waits for it)
    GiveBack give_back_;
    Ready ready_;
    uint64_t releaser_ = 0;  // the thread of the release giving the object back (ThreadToken), 0: none
    std::condition_variable released_;
};

using Cell = std::shared_ptr<LiveCell>;

// Names a layout's liveness cell, the one every call on the object pins (core/call_frame.h).
#define PELKORA_LIVE_CELL(Layout, ...)                              \
    static const ::pelkora::core::Cell& live_cell(PyObject* self) { \
        return reinterpret_cast<Layout*>(self)->__VA_ARGS__;        \
    }

// A cell whose owner is closed in a child made by fork().
inline Cell new_cell() { return std::make_shared<LiveCell>(); }
// The cell of an owner of the library object `object`: one that owns only memory (an image, a converter, a
// filter, the still-image filer, a graph-data list) goes on working in a child made by fork(), unless a thread
// of the parent was changing it then; any other is closed there.
template <class T>
Cell new_cell_for(const T* object) {
    return std::make_shared<LiveCell>(dynamic_cast<const pelkora_sdk::ForkKept*>(object));
}

// The give-back of a release, from the moment it takes the object from its wrapper to the end of its scope
// (the object given back, or left to the calls still inside it).
class ReleaseClaim {
public:
    explicit ReleaseClaim(const Cell& c) : c_(c) {
        if (c_) c_->begin_release();
    }
    ~ReleaseClaim() {
        if (c_) c_->end_release();
    }
    ReleaseClaim(const ReleaseClaim&) = delete;
    ReleaseClaim& operator=(const ReleaseClaim&) = delete;

private:
    Cell c_;
};

// A wait for a node-map lock of a cell's owner (LiveCell::start_wait) for the length of a scope; `ok()` is false
// when the object is closed to waits. With no cell, it waits as long as it is told to.
class CellWait {
public:
    CellWait(const Cell& c, GenApi::CLock* lock) : c_(c && c->start_wait(lock) ? c.get() : nullptr), lock_(lock) {}
    ~CellWait() {
        if (c_) c_->end_wait(lock_);
    }
    CellWait(const CellWait&) = delete;
    CellWait& operator=(const CellWait&) = delete;
    bool ok() const { return c_ != nullptr; }
    // What GenApi::CLock::TryLockFor reads to go on waiting; null with no cell.
    const std::atomic<bool>* go_on() const { return c_ ? c_->open_flag() : nullptr; }
    bool open() const { return !c_ || c_->open_flag()->load(); }

private:
    LiveCell* c_;
    GenApi::CLock* lock_;
};

// Pins a cell for the length of a scope; `ok()` is false when the owner was already gone. `leave()` ends
// the pin early and lets a failing give-back propagate; a pin still held at the end of the scope (the
// pinned call failed, and its own failure is on its way to the caller) reports a failing give-back on
// standard error.
class CellPin {
public:
    explicit CellPin(const Cell& c) : c_(c && c->enter() ? c : nullptr) {}
    ~CellPin() {
        if (c_) c_->leave(false);
    }
    CellPin(const CellPin&) = delete;
    CellPin& operator=(const CellPin&) = delete;
    bool ok() const { return c_ != nullptr; }
    void leave() {
        Cell c = std::move(c_);
        if (c) c->leave();
    }

private:
    Cell c_;
};

}  // namespace pelkora::core
