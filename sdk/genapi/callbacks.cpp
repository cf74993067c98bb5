// callbacks.cpp — registration, invocation and the two ways a registration ends (Deregister, node map
// destruction), with Destroy() always called by exactly one thread and never under the registry mutex.
#include "callbacks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "GCBase/exceptions.h"
#include "pelkora_sdk/fork.h"
#include "pelkora_sdk/parking.h"
#include "pelkora_sdk/remaining.h"
#include "errors.h"

namespace genapi = pelkora_sdk::genapi;

namespace pelkora_sdk::genapi::callbacks {
namespace {

struct Registration {
    std::shared_ptr<CallbackEntry> entry;
    CallbackSlot* slot;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;  // signalled whenever a call returns
    std::unordered_map<CallbackHandleType, Registration> by_handle;
    CallbackHandleType next_handle = 1;
};

// Never destroyed: callbacks may still be ended by static destructors of other libraries. A child made by
// fork() has its own: the parent's counts deliveries of threads the child does not have.
PerProcess<Registry> g_registry;
Registry& registry() { return g_registry.get(); }

// The node-map locks of the callbacks this thread is running, innermost last.
thread_local std::vector<const CLock*> t_running;

bool called_from(const CallbackEntry& e, std::thread::id me) {
    return std::find(e.callers.begin(), e.callers.end(), me) != e.callers.end();
}

void unlink(CallbackSlot& slot, const CallbackEntry* e) {
    auto it = std::find_if(slot.list.begin(), slot.list.end(), [&](const auto& p) { return p.get() == e; });
    if (it != slot.list.end()) {
        slot.list.erase(it);
        slot.count.fetch_sub(1, std::memory_order_relaxed);
    }
}

void destroy(CNodeCallback* cb) noexcept {
    try {
        cb->Destroy();
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        // A callback that fails to destroy itself leaves nothing the engine could repair.
    }
}

}  // namespace

CallbackHandleType add(CallbackSlot& slot, CNodeCallback* callback, std::string_view subject, const CLock& map_lock) {
    using GenICam::InvalidArgumentException;
    if (!callback) fail<InvalidArgumentException>(subject, "the callback to register is null");
    if (!IsMember(callback->GetCallbackType()))
        fail<InvalidArgumentException>(subject, "callback type " +
                                                    std::to_string(static_cast<int32_t>(callback->GetCallbackType())) +
                                                    " is not InsideLock or OutsideLock");
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // One object registered twice would be destroyed twice when both registrations end.
    for (const auto& [handle, reg] : r.by_handle)
        if (reg.entry->callback == callback)
            fail<InvalidArgumentException>(subject, "the callback is already registered");
    auto entry = std::make_shared<CallbackEntry>();
    entry->handle = r.next_handle++;
    entry->callback = callback;
    entry->map_lock = &map_lock;
    r.by_handle.emplace(entry->handle, Registration{entry, &slot});
    slot.list.push_back(entry);
    slot.count.fetch_add(1, std::memory_order_relaxed);
    return entry->handle;
}

void append_snapshot(const CallbackSlot& slot, CallbackList& out) {
    if (slot.count.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> guard(registry().mutex);
    out.insert(out.end(), slot.list.begin(), slot.list.end());
}

bool running_here(const CLock& map_lock) noexcept {
    return std::find(t_running.begin(), t_running.end(), &map_lock) != t_running.end();
}

namespace {

// A call in progress, counted on its entry until it returns (or its thread stops for good inside it).
class Call final : public LeftForGood {
public:
    Call(Registry& r, const std::shared_ptr<CallbackEntry>& entry) : r_(r), entry_(entry) {
        t_running.push_back(entry->map_lock);
    }
    ~Call() override { t_running.pop_back(); }
    // The call returned: the last call of an entry ended meanwhile destroys it.
    void end() noexcept {
        bool destroy_now = false;
        {
            std::lock_guard<std::mutex> guard(r_.mutex);
            --entry_->active;
            entry_->callers.erase(std::find(entry_->callers.begin(), entry_->callers.end(), me_));
            if (entry_->active == 0 && entry_->waiters == 0 && entry_->destroy_when_idle) {
                entry_->destroy_when_idle = false;
                destroy_now = true;
            }
        }
        r_.idle.notify_all();
        if (destroy_now) destroy(entry_->callback);
    }

private:
    void leave() noexcept override { end(); }
    Registry& r_;
    const std::shared_ptr<CallbackEntry>& entry_;
    const std::thread::id me_ = std::this_thread::get_id();
};

}  // namespace

void invoke(const std::shared_ptr<CallbackEntry>& entry, ECallbackType type) {
    Registry& r = registry();
    const uint64_t process = ForkGeneration();
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        if (entry->ended) return;
        ++entry->active;
        entry->callers.push_back(std::this_thread::get_id());
    }
    Call call(r, entry);
    try {
        (*entry->callback)(type);
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        // A failing callback must not undo the change that fired it, nor stop the other callbacks.
    }
    // The callback forked and this is the child: the registry, its counts and the operation that called it
    // are the parent's.
    if (ForkGeneration() != process) EndChildForkedInCallback();
    call.end();
}

void end_all(const std::vector<CallbackSlot*>& slots, std::string_view subject) {
    Registry& r = registry();
    const auto me = std::this_thread::get_id();
    CallbackList ended;
    {
        std::unique_lock<std::mutex> guard(r.mutex);
        for (CallbackSlot* slot : slots)
            for (const auto& e : slot->list)
                if (called_from(*e, me))
                    fail<GenICam::LogicalErrorException>(subject,
                                                         "cannot be destroyed from inside one of its callbacks");
        for (CallbackSlot* slot : slots) {
            for (auto& e : slot->list) {
                e->ended = true;
                r.by_handle.erase(e->handle);
                ended.push_back(std::move(e));
            }
            slot->list.clear();
            slot->count.store(0, std::memory_order_relaxed);
        }
        r.idle.wait(guard, [&] {
            return std::all_of(ended.begin(), ended.end(), [](const auto& e) { return e->active == 0; });
        });
    }
    for (const auto& e : ended) destroy(e->callback);
}

}  // namespace pelkora_sdk::genapi::callbacks

namespace GenApi {

void Deregister(CallbackHandleType hCallback) { pelkora_sdk::WaitForAll(pelkora_sdk::EndNodeCallback(hCallback)); }

}  // namespace GenApi

namespace pelkora_sdk {

Remaining EndNodeCallback(GenApi::CallbackHandleType hCallback) {
    using namespace genapi::callbacks;
    Registry& r = registry();
    std::shared_ptr<genapi::CallbackEntry> entry;
    {
        std::unique_lock<std::mutex> guard(r.mutex);
        auto it = r.by_handle.find(hCallback);
        if (it == r.by_handle.end()) return {};
        entry = it->second.entry;
        unlink(*it->second.slot, entry.get());
        r.by_handle.erase(it);
        entry->ended = true;
        if (entry->active > 0) {
            // The last call in progress destroys it. Waiting would wait for ourselves when called from inside
            // the callback; and a thread holding a node-map lock (of this map or another) must not wait for a
            // call on another thread that may itself be waiting for that lock (an outside-lock callback that
            // uses a node map): nothing is left to wait for then.
            entry->destroy_when_idle = true;
            if (called_from(*entry, std::this_thread::get_id()) || GenApi::CLock::AnyHeldByCurrentThread()) return {};
            return [entry](int64_t timeout_ms) {
                Registry& reg = registry();
                return WaitForDeliveries(reg.mutex, reg.idle, *entry, timeout_ms, [&] { destroy(entry->callback); });
            };
        }
    }
    destroy(entry->callback);
    return {};
}

}  // namespace pelkora_sdk
