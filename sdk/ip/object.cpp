// object.cpp — the shared machinery of image-processing objects.
#include "ip/object.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "GenApi/NodeMapFactory.h"
#include "pelkora_sdk/lock_of.h"
#include "pelkora_sdk/parking.h"

namespace pelkora_sdk::ip {

using GenICam::InvalidArgumentException;
using GenICam::LogicalErrorException;
using GenICam::OutOfRangeException;

// Both bounds are inclusive and Fail does not return. For example, a value of 5 checked against 0
// and 3 is refused with "5 out of range [0, 3]".
void CheckRange(std::string_view where, int64_t value, int64_t lo, int64_t hi) {
    if (value < lo || value > hi)
        Fail<InvalidArgumentException>(
            where, std::to_string(value) + " out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
}

// This unsigned twin lets a uint64_t above the int64_t maximum compare as itself. Converting it to
// int64_t would turn it negative.
void CheckRangeU(std::string_view where, uint64_t value, uint64_t lo, uint64_t hi) {
    if (value < lo || value > hi)
        Fail<InvalidArgumentException>(
            where, std::to_string(value) + " out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
}

namespace {

// Shortest text that reads back as the same double, so a refusal shows exactly the value received.
std::string exact(double v) {
    char buf[64];
    // Without a format argument, to_chars writes the shortest round-tripping form, which needs far
    // fewer than 64 characters. The result is not null-terminated, so the string is built from buf
    // up to r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

void CheckFloat(std::string_view where, double value, double lo, double hi, bool lo_open) {
    // isfinite refuses NaN and both infinities even when hi is infinite. With lo_open and lo = 0,
    // a value of 0 is refused while 1e-300 passes.
    const bool ok = std::isfinite(value) && (lo_open ? value > lo : value >= lo) && value <= hi;
    if (!ok)
        Fail<InvalidArgumentException>(
            where, exact(value) + " out of range " + (lo_open ? "(" : "[") + exact(lo) + ", " + exact(hi) + "]");
}

void CheckNotNull(std::string_view where, const void* p, std::string_view what) {
    if (!p) Fail<InvalidArgumentException>(where, std::string(what) + " is null");
}

// ---- features ----

Feature IntFeature(std::string name, int64_t min, int64_t max, std::function<int64_t()> get,
                   std::function<void(int64_t)> set) {
    // This leaves kind at its default, Integer, so the XML gets the Min and Max taken from min and
    // max.
    Feature f;
    f.name = std::move(name);
    f.min = min;
    f.max = max;
    f.get_int = std::move(get);
    f.set_int = std::move(set);
    return f;
}

Feature FloatFeature(std::string name, double min, double max, std::function<double()> get,
                     std::function<void(double)> set) {
    Feature f;
    f.name = std::move(name);
    f.kind = Feature::Kind::Float;
    f.fmin = min;
    f.fmax = max;
    f.get_float = std::move(get);
    f.set_float = std::move(set);
    return f;
}

Feature BoolFeature(std::string name, std::function<bool()> get, std::function<void(bool)> set) {
    Feature f;
    f.name = std::move(name);
    f.kind = Feature::Kind::Boolean;
    // A bool reading is widened to 0 or 1. On writing, any nonzero register value means true.
    // Without a setter, set_int stays empty, which makes the feature read-only both in the XML and
    // in write().
    f.get_int = [get = std::move(get)] { return int64_t{get()}; };
    if (set) f.set_int = [set = std::move(set)](int64_t v) { set(v != 0); };
    return f;
}

Feature EnumFeature(std::string name, std::vector<Feature::Entry> entries, std::function<int64_t()> get,
                    std::function<void(int64_t)> set) {
    Feature f;
    f.name = std::move(name);
    f.kind = Feature::Kind::Enumeration;
    f.entries = std::move(entries);
    f.get_int = std::move(get);
    f.set_int = std::move(set);
    return f;
}

// ---- FeatureMap ----

namespace {

std::string number(double v) {
    char buf[40];
    // Seventeen significant digits are enough for any double to read back exactly from the XML Min
    // and Max.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Every register is 8 bytes at its own address, marked NoCache so each access reaches the port
// hooks. Only integer registers carry a Sign element.
void append_register(std::string& xml, const std::string& name, int64_t address, bool is_float, bool writable) {
    xml += is_float ? "  <FloatReg Name=\"" : "  <IntReg Name=\"";
    xml += name + "\">\n    <Visibility>Invisible</Visibility>\n    <Address>" + std::to_string(address) +
           "</Address>\n    <Length>8</Length>\n    <AccessMode>" + (writable ? "RW" : "RO") +
           "</AccessMode>\n    <pPort>Device</pPort>\n    <Cachable>NoCache</Cachable>\n";
    if (!is_float) xml += "    <Sign>Signed</Sign>\n";
    xml += "    <Endianess>LittleEndian</Endianess>\n";
    xml += is_float ? "  </FloatReg>\n" : "  </IntReg>\n";
}

const char* kind_tag(Feature::Kind kind) {
    switch (kind) {
        case Feature::Kind::Integer: return "Integer";
        case Feature::Kind::Float: return "Float";
        case Feature::Kind::Boolean: return "Boolean";
        case Feature::Kind::Enumeration: return "Enumeration";
    }
    // This is reached only for a Kind value outside the four enumerators.
    return "Integer";
}

}  // namespace

FeatureMap::FeatureMap(std::string iface, std::string model, std::vector<Feature> features,
                       pelkora_sdk::ForkKept* fork_owner)
    : iface_(std::move(iface)), features_(std::move(features)) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"" + model +
                      "\" VendorName=\"Pelkora\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\">\n"
                      "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
    // The Root category lists every feature in table order.
    for (const auto& f : features_) xml += "    <pFeature>" + f.name + "</pFeature>\n";
    xml += "  </Category>\n";
    for (const auto& f : features_) {
        const bool is_float = f.kind == Feature::Kind::Float;
        // A feature is writable exactly when its setter for its kind is present. write() applies
        // the same rule.
        const bool writable = is_float ? static_cast<bool>(f.set_float) : static_cast<bool>(f.set_int);
        const std::string tag = kind_tag(f.kind);
        xml += "  <" + tag + " Name=\"" + f.name + "\">\n";
        if (!f.tooltip.empty()) xml += "    <ToolTip>" + f.tooltip + "</ToolTip>\n";
        if (f.locked) xml += "    <pIsLocked>" + f.name + "LockReg</pIsLocked>\n";
        for (const auto& s : f.selected) xml += "    <pSelected>" + s + "</pSelected>\n";
        for (const auto& e : f.entries)
            xml += "    <EnumEntry Name=\"" + e.name + "\">\n      <Value>" + std::to_string(e.value) +
                   "</Value>\n    </EnumEntry>\n";
        xml += "    <Cachable>NoCache</Cachable>\n    <pValue>" + f.name + "Reg</pValue>\n";
        if (f.kind == Feature::Kind::Integer)
            xml += "    <Min>" + std::to_string(f.min) + "</Min>\n    <Max>" + std::to_string(f.max) + "</Max>\n";
        if (is_float) xml += "    <Min>" + number(f.fmin) + "</Min>\n    <Max>" + number(f.fmax) + "</Max>\n";
        if (f.kind == Feature::Kind::Boolean) xml += "    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n";
        xml += "  </" + tag + ">\n";
        // PortSize() is read before push_back, so each register's address is 8 times its index in
        // registers_. For example, features A and B (B locked) give A's register at 0, B's at 8
        // and B's lock register at 16, for a 24-byte port.
        append_register(xml, f.name + "Reg", PortSize(), is_float, writable);
        // This stores a pointer into features_, so features_ must never be resized or reassigned
        // after construction.
        registers_.push_back({&f, false});
        if (f.locked) {
            append_register(xml, f.name + "LockReg", PortSize(), false, false);
            registers_.push_back({&f, true});
        }
    }
    xml += "  <Port Name=\"Device\">\n    <Visibility>Invisible</Visibility>\n  </Port>\n</RegisterDescription>\n";
    // The text is kept as a member, which Xml() returns.
    xml_ = std::move(xml);

    GenApi::NodeMapOptions options;
    options.device_name = "Device";
    // The hooks capture this, so the map must not outlive the FeatureMap. Copying is deleted, so
    // the address cannot change under them.
    options.ports["Device"] = GenApi::PortHooks{
        [this](void* buffer, int64_t address, int64_t length) { read(buffer, address, length); },
        [this](const void* buffer, int64_t address, int64_t length) { write(buffer, address, length); }};
    map_ = GenApi::CreateNodeMap(xml_.data(), xml_.size(), options);
    // The map's lock is watched for forks only when an owner is given.
    if (fork_owner) watched_.emplace(*fork_owner, *pelkora_sdk::LockOf(map_));
}

FeatureMap::~FeatureMap() {
    try {
        GenApi::DestroyNodeMap(map_);
    } catch (...) {
        // The destructor must not throw, so the exception is passed on and then dropped.
        pelkora_sdk::PassOnForeignException();
        // Only a destruction from inside one of the map's own callbacks fails; the map is then left behind.
    }
}

const FeatureMap::Register& FeatureMap::reg_at(std::string_view op, int64_t address, int64_t length) const {
    // One whole register per access: the engine never asks for less, and a partial write has no meaning.
    if (address < 0 || length != 8 || address % 8 != 0 || address >= PortSize())
        Fail<OutOfRangeException>(iface_ + "::" + std::string(op),
                                  "address " + std::to_string(address) + " with length " + std::to_string(length) +
                                      " is not a register of the " + std::to_string(PortSize()) + "-byte port");
    // Dividing by 8 is exact here because the address was checked to be a multiple of 8 inside the
    // port.
    return registers_[static_cast<size_t>(address / 8)];
}

void FeatureMap::read(void* buffer, int64_t address, int64_t length) const {
    const Register& r = reg_at("PortRead", address, length);
    const Feature& f = *r.feature;
    if (r.lock_register) {
        // A lock register exists only when locked was set, so calling it here has a target. It
        // reads as 1 while the feature is locked.
        const int64_t v = f.locked() ? 1 : 0;
        std::memcpy(buffer, &v, 8);
    } else if (f.kind == Feature::Kind::Float) {
        const double v = f.get_float();
        // The double is copied as its raw 8 bytes, so a value written and read back is bit for bit
        // the same.
        std::memcpy(buffer, &v, 8);
    } else {
        const int64_t v = f.get_int();
        std::memcpy(buffer, &v, 8);
    }
}

void FeatureMap::write(const void* buffer, int64_t address, int64_t length) {
    const Register& r = reg_at("PortWrite", address, length);
    const Feature& f = *r.feature;
    const bool writable =
        f.kind == Feature::Kind::Float ? static_cast<bool>(f.set_float) : static_cast<bool>(f.set_int);
    // A lock register is always refused, and so is any feature without a setter of its kind, with
    // an AccessException.
    if (r.lock_register || !writable)
        Fail<GenICam::AccessException>(iface_ + "::PortWrite",
                                       "register at " + std::to_string(address) + " is read-only");
    if (f.kind == Feature::Kind::Float) {
        double v;
        std::memcpy(&v, buffer, 8);
        f.set_float(v);
    } else {
        int64_t v;
        std::memcpy(&v, buffer, 8);
        f.set_int(v);
    }
}

// ---- Object ----

Object::Call::Call(Object& object, std::string_view where) : object_(object) {
    // The reference is taken before checking the flag. Otherwise a release between the check and
    // the increment could free the object while the call goes on.
    object_.refs_.fetch_add(1, std::memory_order_acq_rel);
    if (object_.IsReleased()) {
        const std::string message = std::string(where) + ": object released";
        object_.unref();  // may free the object: nothing of it is used afterwards
        throw LogicalErrorException(message.c_str(), __FILE__, __LINE__);
    }
}

// Dropping the call's reference frees the object if it was released and this was the last call in
// progress.
Object::Call::~Call() { object_.unref(); }

void Object::ReleaseObject() noexcept {
    // The exchange lets only the first release drop the owner's reference. For example, refs is 1,
    // a call makes it 2, release makes it 1, and the call ending makes it 0 and deletes the
    // object.
    if (!released_.exchange(true, std::memory_order_acq_rel)) unref();
}

void Object::unref() noexcept {
    // fetch_sub returns the previous count, so 1 means this was the last reference. The object
    // must therefore have been created with new.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace pelkora_sdk::ip
