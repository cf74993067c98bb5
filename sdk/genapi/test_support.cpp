// test_support.cpp — the native thread that changes a node while holding the node-map lock, so tests can
// watch callbacks arrive on a thread that is not theirs and contend for the lock.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "GenApi/IValue.h"
#include "GenApi/TestSupport.h"
#include "errors.h"
#include "node_map.h"
#include "pelkora_sdk/parking.h"

namespace genapi = pelkora_sdk::genapi;

namespace GenApi::testing {

// This state is shared by the starting thread and the worker: locked and let_go are read and
// written under mutex and signalled through cv, and error carries what the worker caught to
// JoinChangeThread.
struct ChangeThread {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool locked = false;
    bool let_go = false;
    std::exception_ptr error;
};

ChangeThread* StartChangeThread(INodeMap* node_map, const gcstring& node_name, const gcstring& value_text,
                                int64_t hold_lock_ms) {
    using GenICam::InvalidArgumentException;
    if (!node_map) genapi::fail<InvalidArgumentException>("StartChangeThread", "the node map is null");
    auto* value = dynamic_cast<IValue*>(node_map->GetNode(node_name));
    if (!value)
        genapi::fail<InvalidArgumentException>("StartChangeThread", "no value node " + genapi::quoted(node_name.str()));
    CLock* lock = &node_map->GetLock();
    // A zero or negative hold means the lock is let go as soon as the value is set.
    const auto hold = std::chrono::milliseconds(hold_lock_ms > 0 ? hold_lock_ms : 0);
    auto state = std::make_unique<ChangeThread>();
    ChangeThread* t = state.get();
    try {
        // The worker keeps a raw pointer to the state, so the state must live until
        // JoinChangeThread has joined the worker and deleted it.
        t->thread = std::thread([t, lock, value, text = value_text, hold] {
            // The node-map lock is taken before locked is set, so a true from WaitUntilLocked
            // means the lock is already held.
            lock->Lock();
            {
                std::lock_guard<std::mutex> guard(t->mutex);
                t->locked = true;
            }
            t->cv.notify_all();
            try {
                value->FromString(text, true);
            } catch (...) {
                pelkora_sdk::PassOnForeignException();
                // What FromString throws is stored rather than ending the thread, so the lock is
                // still let go and JoinChangeThread can rethrow it.
                t->error = std::current_exception();
            }
            {
                std::unique_lock<std::mutex> guard(t->mutex);
                // The predicate covers a LetGoOfLock that arrives before this wait starts; without
                // one the lock is held for the full hold time.
                t->cv.wait_for(guard, hold, [t] { return t->let_go; });
            }
            lock->Unlock();
        });
    } catch (const std::system_error& e) {
        // If the thread cannot be started, the state unique_ptr frees the ChangeThread as the
        // exception leaves.
        genapi::fail<GenICam::RuntimeException>("StartChangeThread", e.what());
    }
    // The caller owns the result and must pass it to JoinChangeThread once.
    return state.release();
}

bool WaitUntilLocked(ChangeThread* thread, int64_t timeout_ms) {
    if (!thread) genapi::fail<GenICam::InvalidArgumentException>("WaitUntilLocked", "the thread is null");
    std::unique_lock<std::mutex> guard(thread->mutex);
    // This returns false when the timeout passes before the worker holds the lock.
    return thread->cv.wait_for(guard, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
                               [&] { return thread->locked; });
}

void LetGoOfLock(ChangeThread* thread) {
    if (!thread) genapi::fail<GenICam::InvalidArgumentException>("LetGoOfLock", "the thread is null");
    {
        std::lock_guard<std::mutex> guard(thread->mutex);
        thread->let_go = true;
    }
    thread->cv.notify_all();
}

int64_t LiveNodeMaps() noexcept { return genapi::NodeMap::live(); }

void JoinChangeThread(ChangeThread* thread) {
    if (!thread) genapi::fail<GenICam::InvalidArgumentException>("JoinChangeThread", "the thread is null");
    // Ownership is taken first, so the state is freed even when the worker's error is rethrown.
    std::unique_ptr<ChangeThread> owned(thread);
    owned->thread.join();
    if (owned->error) std::rethrow_exception(owned->error);
}

}  // namespace GenApi::testing
