// fault.cpp — one armed slot per operation, consumed by the next call of that operation on any thread.
#include "fault.h"

#include <array>
#include <ios>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "GCBase/exceptions.h"
#include "pelkora_sdk/fork.h"

namespace genapi = pelkora_sdk::genapi;

namespace pelkora_sdk::genapi::fault {
namespace {

// One per operation, at the index of its Op value.
struct OpInfo {
    const char* name;
    bool returns_enum;
};

constexpr OpInfo kOps[] = {
#define PELKORA_OP_INFO(id, name, returns_enum) {name, returns_enum},
    PELKORA_GENAPI_OPERATIONS(PELKORA_OP_INFO)
#undef PELKORA_OP_INFO
};
// Keeps the table and the Op enumeration the same length, since both come from the same list.
static_assert(std::size(kOps) == static_cast<size_t>(Op::Count));

// None marks an empty slot. Raw slots are consumed only by take_raw; fire leaves them in place.
enum class Kind { None, GenICam, Std, Raw };

// GenICam uses text; Std uses std_kind and text; Raw uses raw.
struct Armed {
    Kind kind = Kind::None;
    testing::StdFault std_kind = testing::StdFault::RuntimeError;
    std::string text;
    int32_t raw = 0;
};

// Thrown for StdFault::NonStandard: a type that derives from no exception base.
struct ForeignFailure {
    int code;
};

// A child made by fork() starts with none armed.
struct Slots {
    std::mutex m;
    // One slot per Op value; arming an operation again replaces its slot.
    std::array<Armed, static_cast<size_t>(Op::Count)> armed;
};
PerProcess<Slots> g_slots;

// Exact match on the "Interface::Method" name; an unknown name throws InvalidArgumentException
// before anything is armed.
Op find_op(const GenICam::gcstring& name) {
    for (size_t i = 0; i < std::size(kOps); ++i)
        if (name.str() == kOps[i].name) return static_cast<Op>(i);
    throw GenICam::InvalidArgumentException(("unknown engine operation '" + name.str() + "'").c_str(), __FILE__,
                                            __LINE__);
}

void arm(Op op, Armed armed) {
    Slots& s = g_slots.get();
    std::lock_guard<std::mutex> guard(s.m);
    Armed& slot = s.armed[static_cast<size_t>(op)];
    // The count is raised only when the slot was empty, so armed_count stays equal to the number
    // of non-empty slots when an armed slot is replaced.
    if (slot.kind == Kind::None) armed_count.fetch_add(1, std::memory_order_relaxed);
    slot = std::move(armed);
}

[[noreturn]] void throw_std(testing::StdFault kind, const std::string& what) {
    using testing::StdFault;
    switch (kind) {
        case StdFault::BadAlloc: throw std::bad_alloc();
        case StdFault::BadCast: throw std::bad_cast();
        case StdFault::BadTypeid: throw std::bad_typeid();
        case StdFault::DomainError: throw std::domain_error(what);
        case StdFault::InvalidArgument: throw std::invalid_argument(what);
        case StdFault::IosFailure: throw std::ios_base::failure(what);
        case StdFault::OutOfRange: throw std::out_of_range(what);
        case StdFault::OverflowError: throw std::overflow_error(what);
        case StdFault::RangeError: throw std::range_error(what);
        case StdFault::UnderflowError: throw std::underflow_error(what);
        case StdFault::RuntimeError: throw std::runtime_error(what);
        case StdFault::NonStandard: throw ForeignFailure{42};
    }
    // Reached only for a kind value outside the enumeration's cases.
    throw std::runtime_error(what);
}

}  // namespace

std::atomic<int> armed_count{0};

void fire(Op op) {
    Armed armed;
    {
        Slots& s = g_slots.get();
        std::lock_guard<std::mutex> guard(s.m);
        Armed& slot = s.armed[static_cast<size_t>(op)];
        // A raw result is left armed here so that the enumeration result filter can still take it.
        if (slot.kind == Kind::None || slot.kind == Kind::Raw) return;
        // The slot is emptied and the count lowered under the mutex; the throw happens after the
        // lock is released.
        armed = std::move(slot);
        slot = Armed{};
        armed_count.fetch_sub(1, std::memory_order_relaxed);
    }
    if (armed.kind == Kind::GenICam) throw GenICam::GenericException(armed.text.c_str(), __FILE__, __LINE__);
    throw_std(armed.std_kind, armed.text);
}

bool take_raw(Op op, int32_t& raw) {
    Slots& s = g_slots.get();
    std::lock_guard<std::mutex> guard(s.m);
    Armed& slot = s.armed[static_cast<size_t>(op)];
    // Only a Raw slot is consumed; any other armed kind stays for fire.
    if (slot.kind != Kind::Raw) return false;
    raw = slot.raw;
    slot = Armed{};
    armed_count.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

}  // namespace pelkora_sdk::genapi::fault

namespace GenApi::testing {

using genapi::fault::Armed;
using genapi::fault::Kind;

// Names come out in Op order, the same names find_op accepts.
gcstring_vector FaultOperations() {
    gcstring_vector names;
    for (const auto& op : genapi::fault::kOps) names.emplace_back(op.name);
    return names;
}

void FailNextWithGenICam(const gcstring& operation, const std::string& description) {
    genapi::fault::arm(genapi::fault::find_op(operation), Armed{Kind::GenICam, StdFault::RuntimeError, description, 0});
}

void FailNextWithStd(const gcstring& operation, StdFault kind, const std::string& what) {
    // Rejects kinds outside the enumeration before arming, so throw_std only sees known kinds.
    if (static_cast<int>(kind) < 0 || kind > StdFault::NonStandard)
        throw GenICam::InvalidArgumentException("unknown standard failure kind", __FILE__, __LINE__);
    genapi::fault::arm(genapi::fault::find_op(operation), Armed{Kind::Std, kind, what, 0});
}

void ReturnNextRaw(const gcstring& operation, int32_t raw) {
    genapi::Op op = genapi::fault::find_op(operation);
    // Raw results can be armed only on operations flagged as returning an enumeration, since only
    // those apply fault::result.
    if (!genapi::fault::kOps[static_cast<size_t>(op)].returns_enum)
        throw GenICam::InvalidArgumentException(("'" + operation.str() + "' does not return an enumeration").c_str(),
                                                __FILE__, __LINE__);
    genapi::fault::arm(op, Armed{Kind::Raw, StdFault::RuntimeError, {}, raw});
}

void ClearFaults() {
    genapi::fault::Slots& s = genapi::fault::g_slots.get();
    std::lock_guard<std::mutex> guard(s.m);
    // Everything is reset under the mutex, including Raw slots, and the count is set back to zero.
    for (auto& slot : s.armed) slot = Armed{};
    genapi::fault::armed_count.store(0, std::memory_order_relaxed);
}

}  // namespace GenApi::testing

namespace GenApi::detail {

void CheckElementAccess(ListKind kind, size_t index, size_t size) {
    // Indexed by ListKind, so this order must match that enumeration: node, value, int64, double.
    static constexpr genapi::Op kListOps[] = {genapi::Op::NodeVectorAt, genapi::Op::ValueVectorAt,
                                              genapi::Op::Int64VectorAt, genapi::Op::DoubleVectorAt};
    genapi::fault::check(kListOps[static_cast<size_t>(kind)]);
    // The armed failure fires before the bounds test; for example, index 3 with size 3 throws
    // std::out_of_range.
    if (index >= size)
        throw std::out_of_range("list index " + std::to_string(index) + " out of range (size " + std::to_string(size) +
                                ")");
}

}  // namespace GenApi::detail
