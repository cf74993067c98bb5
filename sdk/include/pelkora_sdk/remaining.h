// remaining.h — what a call that ends something leaves running on other threads, for a host that waits for
// it in its own way (in slices, looking for signals between them) or not at all.
//
// Ending a registration or an event acquisition never frees what a delivery in progress uses: the last such
// delivery frees it on its way out. The host may wait for that moment, or walk away from the wait.
#pragma once
#include <cstdint>
#include <functional>

#include "GenApi/Types.h"

namespace pelkora_sdk {

// Waits at most `timeout_ms` milliseconds (negative: without limit) for what was left running; true once none
// of it runs any more. Empty when nothing was left. Callable again after a false; dropping it waits no more.
// The object it was taken from must outlive each call.
using Remaining = std::function<bool(int64_t timeout_ms)>;

// Waits for all of it.
inline void WaitForAll(const Remaining& remaining) {
    if (remaining) remaining(-1);
}

// GenApi::Deregister without its wait: the registration ends at once, and a call of it in progress on another
// thread is what is left (that call destroys the callback on its way out, unless a wait for it saw it end).
Remaining EndNodeCallback(GenApi::CallbackHandleType handle);

}  // namespace pelkora_sdk
