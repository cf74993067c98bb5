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
