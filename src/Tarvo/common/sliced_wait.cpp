// sliced_wait.cpp — the pins and the time-out text of a wait in slices.
#include "Tarvo/common/sliced_wait.h"

#include <string>
#include <utility>

namespace pelkora::common {

// With a 100 ms slice and a 5000 ms wait, " 100 ms" in the text becomes " 5000 ms"; when the slice
// was the whole wait, or the text lacks it, the original exception is thrown as is.
void rethrow_for_whole_wait(const GenICam::TimeoutException& e, uint32_t slice_ms, uint32_t total_ms) {
    std::string text = e.GetDescription();
    const std::string said = " " + std::to_string(slice_ms) + " ms";
    const size_t at = text.find(said);
    if (slice_ms == total_ms || at == std::string::npos) throw e;
    text.replace(at, said.size(), " " + std::to_string(total_ms) + " ms");
    throw GenICam::TimeoutException(text.c_str(), e.GetSourceFileName(), e.GetSourceLine());
}

Pins::Pins(std::span<const core::Cell> cells) {
    for (const core::Cell& c : cells) {
        if (!c) continue;  // a wrapper with no owner to lose
        // Stops at the first dead cell; the cells pinned before it stay in pinned_ and the
        // destructor gives them back.
        if (!c->enter()) {
            ok_ = false;
            return;
        }
        pinned_.push_back(c);
    }
}

Pins::~Pins() {
    // Giving back here passes false, so a failure is not reported.
    for (const core::Cell& c : pinned_) c->leave(false);
}

void Pins::leave() {
    // Moving the cells out first leaves pinned_ empty, so the destructor does not leave them a
    // second time.
    std::vector<core::Cell> cells = std::move(pinned_);
    pinned_.clear();
    for (const core::Cell& c : cells) c->leave();
}

}  // namespace pelkora::common
