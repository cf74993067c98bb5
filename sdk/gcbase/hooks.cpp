// hooks.cpp — the named entry-point table.
#include "pelkora_sdk/hooks.h"

#include <map>
#include <mutex>
#include <string>

#include "pelkora_sdk/fork.h"

namespace pelkora_sdk {

namespace {
std::mutex& hooks_mutex() {
    static std::mutex& m = NewLockHeldAcrossFork();
    return m;
}
// Made while the library loads, before a fork() could land in the middle of making it.
[[maybe_unused]] const bool kMadeAtLoad = (hooks_mutex(), true);
std::map<std::string, void*>& table() {
    static std::map<std::string, void*> t;
    return t;
}
}  // namespace

void register_hook(const char* name, void* fn) {
    std::lock_guard<std::mutex> g(hooks_mutex());
    table()[name] = fn;
}

void* find_hook(const char* name) {
    std::lock_guard<std::mutex> g(hooks_mutex());
    auto it = table().find(name);
    return it == table().end() ? nullptr : it->second;
}

}  // namespace pelkora_sdk
