// faults.h — the test controls every library part answers to: one-shot faults armed on an operation by its
// name, and the call counters. Each part adds the names of its own operations once, from a static
// initialiser: `static const bool added = register_fault_operations({PELKORA_OP(IZtPort, GetURLCount)});`.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace pelkora_sdk {

// ---- counters (test support) ----

enum class Counter { Initialize, Terminate, Release, Destroy, RegisterCallback, DeregisterCallback, Count_ };
void bump(Counter c);
uint64_t counter(Counter c);
void reset_counters();

// ---- faults (test support) ----

// Throws an armed GenICam or standard fault of op, once.
void fault_point(const char* op);
// Consumes an armed "return this instead" fault of op.
std::optional<int64_t> take_raw(const char* op);
bool take_null(const char* op);
std::optional<std::string> take_text(const char* op);
bool take_other_kind(const char* op);
// The names faults may be armed for; arming any other is refused.
const std::vector<std::string>& fault_operations();
bool register_fault_operations(std::initializer_list<const char*> names);
void arm_genicam(const std::string& op, const std::string& description);
void arm_std(const std::string& op, int kind, const std::string& what);
void arm_raw(const std::string& op, int64_t raw);
void arm_null(const std::string& op);
void arm_text(const std::string& op, const std::string& bytes);
void arm_other_kind(const std::string& op);
void clear_faults();

// ---- held steps (test support) ----

// A test holds a slow step (the finish of a video file, a slow disk's flush among it) to see what other
// threads may do while it lasts: once held, every thread that reaches hold_point(step) waits there until the
// test lets the step go. clear_faults lets every held step go.
void hold_step(const std::string& step, bool hold);
size_t threads_held(const std::string& step);  // how many wait at the step now
void hold_point(const char* step);
// Counts the calling thread among those waiting at `step` (threads_held) for its life, when a step is held as
// it starts: a test sees a thread wait for another thread to get past a held step.
class WaitingAt {
public:
    explicit WaitingAt(const char* step);
    ~WaitingAt();
    WaitingAt(const WaitingAt&) = delete;
    WaitingAt& operator=(const WaitingAt&) = delete;

private:
    const char* step_ = nullptr;
};

}  // namespace pelkora_sdk
