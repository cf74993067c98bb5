// fork.h — process-wide state that a child made by fork() inherits in a usable state.
//
// fork() copies only the calling thread. A lock another thread held at that moment would stay locked in the
// child for ever, and counts of threads the child does not have would never drop. Each process-wide lock of
// the library and the module is therefore held across the fork: taken just before it, in one pass, and let
// go just after it in both processes, so the child finds every such lock free and what it guards whole.
// State that belongs to the parent's threads is dropped in the child by the handlers registered here.
#pragma once
#include <cstdint>
#include <mutex>

namespace pelkora_sdk {

// Takes `m` before every fork() of the process and lets it go after it, in parent and child. Only for a
// process-wide lock (it must live for the process) that is held for a few steps at a time and never while
// its holder waits for another lock, a thread or the interpreter lock: the forking thread waits for it with
// the interpreter lock held. Never throws; a lock registered twice is held once.
void HoldAcrossFork(std::mutex& m) noexcept;

// A new process-wide lock, held across fork() as above and never destroyed (a library thread may still take
// it while the process exits).
std::mutex& NewLockHeldAcrossFork();

// Runs `fn` in every child made by fork() from now on, after the held locks are let go, before fork()
// returns there; for counts and handles of the parent's threads. `fn` must not throw.
void AtForkChild(void (*fn)()) noexcept;

// The number of fork() calls that made this process from the one that loaded the library: 0 there, one
// more in each generation of children. An object that recorded it beside the threads it counts sees, once
// it differs, that those threads were its parent's.
uint64_t ForkGeneration() noexcept;

}  // namespace pelkora_sdk
