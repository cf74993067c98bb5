// hooks.h — a process-wide table of named entry points. The module registers the few internals that
// the private test module exercises; both find them here, in the one shared stand-in library.
#pragma once

namespace pelkora_sdk {

void register_hook(const char* name, void* fn);  // replaces an entry of the same name
void* find_hook(const char* name);               // nullptr when nothing is registered under that name

}  // namespace pelkora_sdk
