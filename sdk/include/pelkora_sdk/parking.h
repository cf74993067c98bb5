// parking.h — a thread that never comes back, and the host's end.
//
// A host may stop one of its threads for good in the middle of a call: an interpreter that finalises never
// lets another thread that asks for its lock go on. Such a thread is parked, not unwound: nothing on its
// stack runs again. What its frames hold that other threads wait for (a delivery in progress, an event
// thread's turn, a node-map lock) is given up first, by the scopes below, as their normal ends would give
// it up; then the thread sleeps until the process ends. So a thread that releases an object at exit never
// waits for one that will not return.
#pragma once
#include <atomic>
#include <exception>

namespace pelkora_sdk {

// ---- the host's end: this process's own (a child made by fork() starts without one) ----------------------

// A thread of the host about to ask for the host's lock from inside the library, counted from before it makes
// anything the host frees at its end (a thread state): the host's end either comes before it, and the thread
// must neither make nor ask anything (false), or after it, and the end waits until the thread calls
// HasHostLock, once it has the lock or knows it never will.
bool MayAskForHostLock() noexcept;
void HasHostLock() noexcept;

// The host ends: from now on MayAskForHostLock says no, and once this returns no thread counted before is left
// asking.
void EndHost() noexcept;

// ---- catch-alls ---------------------------------------------------------------------------------------------

// The first statement of a catch-all of the library that ends what it caught: an exception that is not C++'s
// (the forced unwinding by which a thread is ended, another runtime's exception) is never the library's to end,
// and goes on. It has no C++ exception object: std::current_exception() has none to give.
inline void PassOnForeignException() {
    if (!std::current_exception()) throw;
}

// ---- parking ------------------------------------------------------------------------------------------------

// Leaves every scope of the calling thread, gives up every node-map lock it holds, and sleeps until the
// process ends, with every signal blocked (they go to the threads that still run).
[[noreturn]] void ParkForGood() noexcept;

// A stretch of a thread's call that other threads may wait for. Scopes nest as calls do; the innermost is
// left first. Derive, and give up in leave() what the scope's normal end gives up for others.
class LeftForGood {
public:
    LeftForGood() noexcept;
    virtual ~LeftForGood();
    LeftForGood(const LeftForGood&) = delete;
    LeftForGood& operator=(const LeftForGood&) = delete;

protected:
    // Runs on the parking thread, innermost scope first, while outer scopes still hold what they hold (a
    // node-map lock is given up after every scope). Never throws; may take the library's short locks.
    virtual void leave() noexcept = 0;

private:
    friend void ParkForGood() noexcept;
    LeftForGood* outer_;
};

}  // namespace pelkora_sdk
