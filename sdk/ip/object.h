// object.h — what every image-processing object shares: failures in one message form, range checks that
// name the value received, settings guarded by a mutex, a node map whose features are registers behind
// port hooks calling the object's own typed getters and setters, and a release that never waits.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "GCBase/exceptions.h"
#include "GenApi/Synch.h"
#include "common/errors.h"
#include "pelkora_sdk/fork.h"

namespace GenApi {
class INodeMap;
}

// Marks a hot row loop to be built twice, for baseline x86-64 and for AVX2, the better one picked once at
// load time; elsewhere it is an ordinary function.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define PELKORA_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define PELKORA_ROW_KERNEL
#endif

namespace pelkora_sdk::ip {

// "<iface>::<op>: <what>", the one form of every failure of the library. Each check takes the whole name
// of the operation that refuses, "<iface>::<op>", as PELKORA_OP gives it (common/operation.h).
template <class E>
[[noreturn]] void Fail(std::string_view where, std::string_view what,
                       std::source_location at = std::source_location::current()) {
    fail_as<E>(where, what, at);
}

// Refuses `value` outside [lo, hi] with InvalidArgumentException "<value> out of range [lo, hi]".
void CheckRange(std::string_view where, int64_t value, int64_t lo, int64_t hi);
void CheckRangeU(std::string_view where, uint64_t value, uint64_t lo, uint64_t hi);
// Refuses a non-finite value and one outside [lo, hi] (or (lo, hi] when `lo_open`).
void CheckFloat(std::string_view where, double value, double lo, double hi, bool lo_open = false);

// Refuses an enumeration value outside its members 0 .. Count - 1.
template <class E>
void CheckMember(std::string_view where, E value) {
    CheckRange(where, static_cast<int64_t>(value), 0, static_cast<int64_t>(E::Count) - 1);
}

// Refuses a null pointer argument naming it: "<what> is null".
void CheckNotNull(std::string_view where, const void* p, std::string_view what);

// A value object guarded by a mutex: setters validate first, then store; an operation copies the whole
// set once when it starts, so a node-map write on another thread never tears what it works with. Its mutex
// is one of `owner`'s, the object a forked child may go on using.
template <class S>
class Settings {
public:
    explicit Settings(pelkora_sdk::ForkKept& owner) : mutex_(owner) {}
    S Copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void Assign(const S& s) {
        std::lock_guard lock(mutex_);
        value_ = s;
    }
    template <class F>
    auto Read(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    template <class F>
    void Update(F&& f) {
        std::lock_guard lock(mutex_);
        f(value_);
    }

private:
    mutable pelkora_sdk::ForkFresh<std::mutex> mutex_;
    S value_{};
};

// One feature of an object's node map: a 64-bit register whose reads and writes call the getter and setter
// (a float as the double's bits, so a value reads back bit for bit).
struct Feature {
    enum class Kind { Integer, Float, Boolean, Enumeration };
    struct Entry {
        std::string name;
        int64_t value;
    };
    std::string name;
    Kind kind = Kind::Integer;
    std::string tooltip;
    int64_t min = 0, max = 0;               // Integer
    double fmin = 0, fmax = 0;              // Float
    std::vector<Entry> entries;             // Enumeration
    std::vector<std::string> selected;      // features this one selects (pSelected)
    std::function<int64_t()> get_int;       // Integer, Boolean (0 / 1), Enumeration
    std::function<void(int64_t)> set_int;   // null: read-only
    std::function<double()> get_float;      // Float
    std::function<void(double)> set_float;  // null: read-only
    std::function<bool()> locked;           // when it returns true the feature is read-only
};

// Feature makers for the common shapes; a null setter makes the feature read-only.
Feature IntFeature(std::string name, int64_t min, int64_t max, std::function<int64_t()> get,
                   std::function<void(int64_t)> set);
Feature FloatFeature(std::string name, double min, double max, std::function<double()> get,
                     std::function<void(double)> set);
Feature BoolFeature(std::string name, std::function<bool()> get, std::function<void(bool)> set);
Feature EnumFeature(std::string name, std::vector<Feature::Entry> entries, std::function<int64_t()> get,
                    std::function<void(int64_t)> set);

// The node map of one object, built by the GenApi engine from XML generated out of the feature table, so
// the description and the hooks that serve it cannot drift apart. Destroyed with its object.
class FeatureMap {
public:
    // `iface` names the object in the port's messages. `fork_owner`, the object when a forked child may go
    // on using it: a thread of the parent holding the map's lock at the fork (between writes it makes one
    // change) closes the object there.
    FeatureMap(std::string iface, std::string model, std::vector<Feature> features,
               pelkora_sdk::ForkKept* fork_owner = nullptr);
    ~FeatureMap();
    FeatureMap(const FeatureMap&) = delete;
    FeatureMap& operator=(const FeatureMap&) = delete;

    GenApi::INodeMap* Get() const { return map_; }
    const std::string& Xml() const { return xml_; }
    int64_t PortSize() const { return static_cast<int64_t>(registers_.size()) * 8; }

private:
    struct Register {
        const Feature* feature;
        bool lock_register;  // the hidden register behind a feature's pIsLocked
    };
    void read(void* buffer, int64_t address, int64_t length) const;
    void write(const void* buffer, int64_t address, int64_t length);
    const Register& reg_at(std::string_view op, int64_t address, int64_t length) const;

    std::string iface_;
    std::vector<Feature> features_;
    std::vector<Register> registers_;
    std::string xml_;
    GenApi::INodeMap* map_ = nullptr;
    std::optional<pelkora_sdk::ForkWatched<GenApi::CLock>> watched_;  // the map's lock, with fork_owner
};

// Life of a library object: calls in progress are counted, Release marks the object released without
// waiting, and whichever of the two leaves last frees it.
class Object {
public:
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Held for the length of one operation; refuses an object already released.
    class Call {
    public:
        // `where`: the whole name of the operation, "<iface>::<op>".
        Call(Object& object, std::string_view where);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        Object& object_;
    };

    bool IsReleased() const { return released_.load(std::memory_order_acquire); }

protected:
    Object() = default;
    // Marks the object released (a second call does nothing) and frees it unless a call is in progress.
    void ReleaseObject() noexcept;

private:
    void unref() noexcept;
    std::atomic<uint32_t> refs_{1};  // the owner's reference plus one per call in progress
    std::atomic<bool> released_{false};
};

}  // namespace pelkora_sdk::ip
