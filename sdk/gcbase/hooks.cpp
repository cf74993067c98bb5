// hooks.cpp — the named entry-point table.
#include "pelkora_sdk/hooks.h"

#include <map>
#include <string>

namespace pelkora_sdk {

namespace {
// Registered and found only with the interpreter lock held (the module's start-up registers, the test
// module finds), which keeps them apart: no lock of its own, so none that a forked child could find held.
std::map<std::string, void*>& table() {
    static std::map<std::string, void*> t;
    return t;
}
}  // namespace

void register_hook(const char* name, void* fn) { table()[name] = fn; }

void* find_hook(const char* name) {
    auto it = table().find(name);
    return it == table().end() ? nullptr : it->second;
}

}  // namespace pelkora_sdk
