// sliced_wait.h — a wait for a library result in slices, its owners pinned for each slice: the streams'
// buffer waits and the signal-to-noise filter's measurement wait.
#pragma once
#include "core/liveness.h"
#include "core/library_call.h"

#include "GCBase/exceptions.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace pelkora::common {

// How long one wait inside the library lasts at most: between slices a long retrieve_buffer checks for
// signals (Ctrl-C) and for its owner's release.
inline constexpr uint32_t kWaitSliceMs = 100;

// The time-out of a wait's last slice, as the library would report it for the whole wait: the slice's
// length in its text becomes the time the caller asked for.
[[noreturn]] void rethrow_for_whole_wait(const GenICam::TimeoutException& e, uint32_t slice_ms, uint32_t total_ms);

// Pins every cell of `cells` for one slice of a wait; ok() false when one of them is dead already.
class Pins {
public:
    explicit Pins(std::span<const core::Cell> cells);
    ~Pins();
    Pins(const Pins&) = delete;
    Pins& operator=(const Pins&) = delete;
    bool ok() const { return ok_; }
    void leave();  // ends the pins early; a failing give-back propagates

private:
    std::vector<core::Cell> pinned_;
    bool ok_ = true;
};

// Waits up to `total_ms` for a result of `call(ms, handling)` (a buffer, a measurement), in slices of
// kWaitSliceMs (core::sliced): each slice runs without the interpreter lock with `cells` pinned; between
// slices, after pending signals, `between()` may end the wait with an error set (or change `cells`). Intermediate
// slices return on time-out; the last one uses `handling`. A handling value the library does not know goes to it in one
// call, for it to refuse. Whatever ends a wait early from another thread must be seen by `call` or by
// `between` from a starting point taken once, before the first slice: a wake-up landing between two slices
// would otherwise be missed. A dead cell at a slice is the bare ValueError.
template <class Cells, class Between, class Call, class Out>
bool wait_for(const Cells& cells, Between&& between, uint32_t total_ms, int32_t handling, Call&& call, Out*& out) {
    using clock = std::chrono::steady_clock;
    const bool sliced = handling == 0 || handling == 1;
    const auto deadline = clock::now() + std::chrono::milliseconds(total_ms);
    bool gone = false;
    auto step = [&](int64_t) {
        const auto now = clock::now();
        const uint32_t left =
            now >= deadline ? 0
                            : static_cast<uint32_t>(std::min<long long>(
                                  total_ms, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
        const uint32_t slice = sliced ? std::min(left, kWaitSliceMs) : total_ms;
        const bool last = !sliced || slice == left;
        Pins pins(cells);
        if (!pins.ok()) return gone = true;
        try {
            out = call(slice, last ? handling : 0);
        } catch (const GenICam::TimeoutException& e) {
            rethrow_for_whole_wait(e, slice, total_ms);
        }
        pins.leave();
        return out || last;
    };
    const bool ok = core::sliced(step, std::forward<Between>(between), kWaitSliceMs);
    if (gone) core::raise_null();
    return ok && !gone;
}

}  // namespace pelkora::common
