// test_hooks.h — the internals that the private test module reaches through the stand-in's hook table.
#pragma once
#include "core/python.h"

#include <exception>

namespace pelkora_sdk {
class ForkKept;
}

namespace pelkora::core {

// Signatures of the registered entry points; the names are the keys in the hook table.
using TranslateFn = PyObject* (*)(const std::exception_ptr&);
inline constexpr const char* kHookGuarded = "pelkora.raise_library_error";
inline constexpr const char* kHookStdMapping = "pelkora.std_mapping";
using OperationTableFn = PyObject* (*)(PyObject* cls);
inline constexpr const char* kHookOperationTable = "pelkora.operation_table";

// Parses one argument as a parameter of the named kind ("int32", "uint64", "unicode", ...; for "enum32"
// and "instance" `type` names the enumeration or class) and returns the converted value.
using ConvertFn = PyObject* (*)(const char* kind, const char* type, PyObject* value);
inline constexpr const char* kHookConvert = "pelkora.convert";

// The library object of a wrapper that a child made by fork() may go on using (what its liveness cell
// keeps); nullptr with TypeError for a wrapper that has none.
using ForkKeptOfFn = const pelkora_sdk::ForkKept* (*)(PyObject* wrapper);
inline constexpr const char* kHookForkKeptOf = "pelkora.fork_kept_of";

// Registers the hooks; called once by the exec step.
void register_test_hooks();

}  // namespace pelkora::core
