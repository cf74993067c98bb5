// faults.cpp — the one-shot faults and call counters of the test controls.
#include "common/faults.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <ios>

#include "GenApi/TestSupport.h"
#include "common/errors.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk {

namespace {

// One atomic counter per Counter value below Count_, all starting at zero.
std::array<std::atomic<uint64_t>, static_cast<size_t>(Counter::Count_)> g_counters{};

// The kind decides which take_* call can consume the fault: text serves the GenICam, std and Text
// kinds, raw the Raw kind and std_kind the std kind.
struct Fault {
    enum Kind { GenICamFault, StdFault, Raw, Null, Text, OtherKind } kind;
    std::string text;
    int64_t raw = 0;
    int std_kind = 0;
};
// A child made by fork() starts with none armed.
struct Armed {
    std::mutex m;
    // At most one fault per operation name; arming the same name again replaces the earlier fault.
    std::map<std::string, Fault> faults;
};
PerProcess<Armed> g_armed;
std::mutex& fault_mutex() { return g_armed.get().m; }
std::map<std::string, Fault>& faults() { return g_armed.get().faults; }
// Lets take return without locking while nothing is armed; it is set under the mutex whenever the
// map changes.
std::atomic<bool> g_any_fault{false};

// The held steps and the threads waiting at them; a child made by fork() starts with none.
struct Held {
    std::mutex m;
    std::condition_variable let_go;
    std::set<std::string> steps;
    // Threads counted at each step name; an entry stays at zero once its threads have left.
    std::map<std::string, size_t> waiting;
};
PerProcess<Held> g_held;
std::atomic<bool> g_any_held{false};

// A fault is consumed only when its kind is among kinds; any other kind stays armed. Example: with
// a Raw fault on "op", fault_point("op") passes through, then take_raw("op") returns it and erases
// it.
std::optional<Fault> take(const char* op, std::initializer_list<Fault::Kind> kinds) {
    if (!g_any_fault.load(std::memory_order_relaxed)) return std::nullopt;
    std::lock_guard<std::mutex> g(fault_mutex());
    auto it = faults().find(op);
    if (it == faults().end()) return std::nullopt;
    for (auto k : kinds) {
        if (it->second.kind == k) {
            Fault f = it->second;
            faults().erase(it);
            g_any_fault = !faults().empty();
            return f;
        }
    }
    return std::nullopt;
}

struct NonStandardThrowable {};

// bad_alloc, bad_cast and bad_typeid carry no text; NonStandard throws a type outside
// std::exception; a value matching no case throws runtime_error.
[[noreturn]] void throw_std(int kind, const std::string& what) {
    using K = GenApi::testing::StdFault;
    switch (static_cast<K>(kind)) {
        case K::BadAlloc: throw std::bad_alloc();
        case K::BadCast: throw std::bad_cast();
        case K::BadTypeid: throw std::bad_typeid();
        case K::DomainError: throw std::domain_error(what);
        case K::InvalidArgument: throw std::invalid_argument(what);
        case K::IosFailure: throw std::ios_base::failure(what);
        case K::OutOfRange: throw std::out_of_range(what);
        case K::OverflowError: throw std::overflow_error(what);
        case K::RangeError: throw std::range_error(what);
        case K::UnderflowError: throw std::underflow_error(what);
        case K::RuntimeError: throw std::runtime_error(what);
        case K::NonStandard: throw NonStandardThrowable{};
    }
    throw std::runtime_error(what);
}

// Only names added through register_fault_operations can be armed; others throw
// InvalidArgumentException and leave the map unchanged.
void arm(const std::string& op, Fault f) {
    std::lock_guard<std::mutex> g(fault_mutex());
    const auto& ops = fault_operations();
    if (std::find(ops.begin(), ops.end(), op) == ops.end())
        fail_as<GenICam::InvalidArgumentException>("testing::FailNext", "unknown operation '" + op + "'");
    faults()[op] = std::move(f);
    g_any_fault = true;
}

}  // namespace

// ---- counters ----

void bump(Counter c) { g_counters[static_cast<size_t>(c)].fetch_add(1); }
uint64_t counter(Counter c) { return g_counters[static_cast<size_t>(c)].load(); }
// Each counter is zeroed on its own, so a bump from another thread during the loop may survive.
void reset_counters() {
    for (auto& c : g_counters) c = 0;
}

// ---- faults ----

void fault_point(const char* op) {
    // Only GenICam and std faults fire here, each once, by throwing; the other kinds wait for
    // their own take_* call.
    auto f = take(op, {Fault::GenICamFault, Fault::StdFault});
    if (!f) return;
    if (f->kind == Fault::GenICamFault)
        throw GenICam::GenericException(f->text.c_str(), "common/faults", __LINE__, "GenericException");
    throw_std(f->std_kind, f->text);
}

std::optional<int64_t> take_raw(const char* op) {
    auto f = take(op, {Fault::Raw});
    if (!f) return std::nullopt;
    return f->raw;
}
// True once per armed Null fault, then false until armed again.
bool take_null(const char* op) { return take(op, {Fault::Null}).has_value(); }
std::optional<std::string> take_text(const char* op) {
    auto f = take(op, {Fault::Text});
    if (!f) return std::nullopt;
    return f->text;
}
bool take_other_kind(const char* op) { return take(op, {Fault::OtherKind}).has_value(); }

namespace {
// Added to by other parts' static initialisers, whatever their order.
MadeOnce<std::vector<std::string>> g_operations;
}  // namespace

const std::vector<std::string>& fault_operations() { return g_operations.get(); }

// The list is shared under the fault mutex and each name is kept once; the true result lets a
// registration initialise a static variable.
bool register_fault_operations(std::initializer_list<const char*> names) {
    std::lock_guard<std::mutex> g(fault_mutex());
    auto& ops = const_cast<std::vector<std::string>&>(fault_operations());
    for (const char* n : names)
        if (std::find(ops.begin(), ops.end(), n) == ops.end()) ops.emplace_back(n);
    return true;
}

void arm_genicam(const std::string& op, const std::string& d) { arm(op, {Fault::GenICamFault, d}); }
void arm_std(const std::string& op, int kind, const std::string& what) {
    Fault f{Fault::StdFault, what};
    f.std_kind = kind;
    arm(op, f);
}
void arm_raw(const std::string& op, int64_t raw) {
    Fault f{Fault::Raw, {}};
    f.raw = raw;
    arm(op, f);
}
void arm_null(const std::string& op) { arm(op, {Fault::Null, {}}); }
void arm_text(const std::string& op, const std::string& bytes) { arm(op, {Fault::Text, bytes}); }
void arm_other_kind(const std::string& op) { arm(op, {Fault::OtherKind, {}}); }
// Also lets every held step go and wakes its waiters; the two mutexes are taken one after the
// other, never together.
void clear_faults() {
    {
        std::lock_guard<std::mutex> g(fault_mutex());
        faults().clear();
        g_any_fault = false;
    }
    Held& h = g_held.get();
    std::lock_guard<std::mutex> g(h.m);
    h.steps.clear();
    g_any_held = false;
    h.let_go.notify_all();
}

// ---- held steps ----

void hold_step(const std::string& step, bool hold) {
    Held& h = g_held.get();
    std::lock_guard<std::mutex> g(h.m);
    if (hold)
        h.steps.insert(step);
    else
        h.steps.erase(step);
    // Waking all waiters makes each recheck its own step, so those at steps still held wait again.
    g_any_held = !h.steps.empty();
    h.let_go.notify_all();
}

// Counts both threads blocked in hold_point and live WaitingAt scopes.
size_t threads_held(const std::string& step) {
    Held& h = g_held.get();
    std::lock_guard<std::mutex> g(h.m);
    const auto it = h.waiting.find(step);
    return it == h.waiting.end() ? 0 : it->second;
}

// With nothing held this returns without locking; otherwise the thread is counted at its step for
// as long as that step stays held, and only for a moment when it is not.
void hold_point(const char* step) {
    if (!g_any_held.load(std::memory_order_relaxed)) return;
    Held& h = g_held.get();
    std::unique_lock<std::mutex> g(h.m);
    size_t& waiting = h.waiting[step];
    ++waiting;
    h.let_go.wait(g, [&] { return !h.steps.count(step); });
    --waiting;
}

// Counts the thread at step for this object's lifetime without blocking, but only if some step is
// held when it is made; step_ is set only then.
WaitingAt::WaitingAt(const char* step) {
    if (!g_any_held.load(std::memory_order_relaxed)) return;
    Held& h = g_held.get();
    std::lock_guard<std::mutex> g(h.m);
    ++h.waiting[step];
    step_ = step;
}

// Undoes the count only when the constructor recorded it.
WaitingAt::~WaitingAt() {
    if (!step_) return;
    Held& h = g_held.get();
    std::lock_guard<std::mutex> g(h.m);
    --h.waiting[step_];
}

}  // namespace pelkora_sdk
