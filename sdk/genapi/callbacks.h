// callbacks.h — the process-wide callback registry. Handles are unique for the life of the process, so
// Deregister can take any handle, stale or foreign, without knowing its node map.
// The registry mutex guards every entry's bookkeeping and is never held while a callback runs or is
// destroyed: a callback may register, deregister or destroy callbacks itself.
#pragma once
#include <atomic>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "GenApi/NodeCallback.h"
#include "GenApi/Synch.h"
#include "namespace.h"

namespace pelkora_sdk::genapi {

struct CallbackEntry {
    CallbackHandleType handle = 0;
    CNodeCallback* callback = nullptr;
    int active = 0;                        // calls in progress
    std::vector<std::thread::id> callers;  // the threads of those calls
    bool ended = false;                    // deregistered: no call may start
    bool destroy_when_idle = false;        // ended without waiting; the last call to return destroys
    int waiters = 0;                       // waits for its calls: the one that sees them end destroys
    const CLock* map_lock = nullptr;       // the lock of the node map the callback belongs to
};

using CallbackList = std::vector<std::shared_ptr<CallbackEntry>>;

// The registrations of one node; list is touched only under the registry mutex.
struct CallbackSlot {
    CallbackList list;
    std::atomic<int> count{0};  // lets a change skip the registry when the node has no callbacks
};

namespace callbacks {

// Throws InvalidArgumentException, naming subject, for nullptr, a type outside the enumeration or a repeat.
CallbackHandleType add(CallbackSlot& slot, CNodeCallback* callback, std::string_view subject, const CLock& map_lock);
void append_snapshot(const CallbackSlot& slot, CallbackList& out);  // the slot's live entries
void invoke(const std::shared_ptr<CallbackEntry>& entry, ECallbackType type);
// True while the calling thread runs a callback of the node map whose lock is `map_lock`.
bool running_here(const CLock& map_lock) noexcept;
// Ends every registration of the given slots, waits for their calls on other threads, destroys them.
// Throws LogicalErrorException, changing nothing, when the calling thread is inside one of those calls.
void end_all(const std::vector<CallbackSlot*>& slots, std::string_view subject);

}  // namespace callbacks
}  // namespace pelkora_sdk::genapi
