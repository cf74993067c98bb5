// TestSupport.h — hooks for tests: make an engine operation fail or return an impossible value, and
// change a node from a native thread while it holds the node-map lock.
#pragma once
#include <cstdint>
#include <string>

#include "GenApi/INodeMap.h"

namespace GenApi::testing {

// Standard (and one non-standard) exception kinds an injected failure can throw.
enum class StdFault {
    BadAlloc,
    BadCast,
    BadTypeid,
    DomainError,
    InvalidArgument,
    IosFailure,
    OutOfRange,
    OverflowError,
    RangeError,
    UnderflowError,
    RuntimeError,
    NonStandard,  // throws an object of a type derived from no exception base
};

// Operation names are "Interface::Method", e.g. "IInteger::GetValue", "INodeMap::GetNodes",
// "node_vector::at"; an unknown name throws InvalidArgumentException. Each armed failure fires once,
// on the next call of that operation on any node, and replaces any failure armed before for it.
gcstring_vector FaultOperations();  // every name accepted below
void FailNextWithGenICam(const gcstring& operation,
                         const std::string& description);  // GenericException, bytes as given
void FailNextWithStd(const gcstring& operation, StdFault kind, const std::string& what = "injected failure");
// The next call returns raw (cast to the operation's enumeration) instead of the true result; only for
// operations that return an enumeration, otherwise InvalidArgumentException.
void ReturnNextRaw(const gcstring& operation, int32_t raw);
void ClearFaults();  // disarms everything

// A native thread that takes the node-map lock, sets node_name from value_text with FromString (firing its
// callbacks), keeps the lock hold_lock_ms more or until LetGoOfLock, releases it (firing the outside-lock
// callbacks) and ends.
struct ChangeThread;
// Starts the thread; throws InvalidArgumentException when the node is unknown or has no value face.
ChangeThread* StartChangeThread(INodeMap* node_map, const gcstring& node_name, const gcstring& value_text,
                                int64_t hold_lock_ms);
bool WaitUntilLocked(ChangeThread* thread, int64_t timeout_ms);  // true once the thread holds the lock
void LetGoOfLock(ChangeThread* thread);  // ends the hold now, so a test need not sleep through all of it
// Waits for the thread's end and frees it; rethrows the exception the change failed with, if any.
void JoinChangeThread(ChangeThread* thread);

// Node maps made by CreateNodeMap and not yet destroyed, in the whole process.
int64_t LiveNodeMaps() noexcept;

}  // namespace GenApi::testing
