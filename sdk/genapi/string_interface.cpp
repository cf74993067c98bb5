// string_interface.cpp — IString entry points. A text longer than the node can hold is refused, verified
// or not: storing it would cut it.
#include "string_interface.h"

namespace pelkora_sdk::genapi {

void StringNode::SetValue(const gcstring& Value, bool Verify) {
    run(Op::StringSetValue, [&] {
        require_writable();
        const int64_t max = max_length();
        if (static_cast<int64_t>(Value.size()) > max)
            fail<GenICam::OutOfRangeException>("text of " + std::to_string(Value.size()) +
                                               " bytes is longer than the maximum " + std::to_string(max));
        if (Verify) verify_placement();
        cached_write(cache_, Value.str(), [&](const std::string& s) { write(s, Verify); });
    });
}

gcstring StringNode::GetValue(bool Verify, bool IgnoreCache) {
    return run(Op::StringGetValue, [&] {
        require_readable();
        if (Verify) verify_placement();
        return gcstring(cached_read(cache_, IgnoreCache, [&] { return read(IgnoreCache); }));
    });
}

int64_t StringNode::GetMaxLength() {
    return run(Op::StringGetMaxLength, [&] {
        require_available();
        return max_length();
    });
}

}  // namespace pelkora_sdk::genapi
