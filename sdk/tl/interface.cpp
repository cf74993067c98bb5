// interface.cpp — interfaces of the simulated producer: device lists, device information, opening cameras.
#include <algorithm>
#include <utility>

#include "common/operation.h"
#include "tl/modules.h"

namespace pelkora_sdk::tl {

namespace {

// Whether a camera may be opened with flags now; the camera's m held.
bool access_allowed(const Camera& c, int32_t flags) {
    // Each existing opener is checked in turn. An exclusive opener blocks every request, an
    // exclusive request is blocked by any opener, and two control openers conflict. So a camera
    // with no openers allows every flag, and a read-only request fails only against an exclusive
    // opener.
    for (const auto& o : c.openers) {
        if (o.flags == ZtGenTL_1_5::DEVICE_ACCESS_EXCLUSIVE) return false;
        if (flags == ZtGenTL_1_5::DEVICE_ACCESS_EXCLUSIVE) return false;
        if (flags == ZtGenTL_1_5::DEVICE_ACCESS_CONTROL && o.flags == ZtGenTL_1_5::DEVICE_ACCESS_CONTROL) return false;
    }
    return true;
}

// Flags outside 2 to 4 are refused here, before any list or camera is consulted.
void check_flags(const char* op, int32_t flags) { check_range(op, flags, 2, 4); }

}  // namespace

// ---- device information ----

DeviceInfoImpl::DeviceInfoImpl(const Module* owner, const CameraSpec& spec, const InterfaceSpec& iface,
                               const void* system)
    : owner_(owner), spec_(spec), iface_(iface), system_(system) {}

// The status is derived in steps. It is NOACCESS when the camera is unknown or hidden, READWRITE
// when nobody holds it, and BUSY as soon as one opener belongs to another system. Otherwise it is
// OPEN_READWRITE when any own opener is not read-only, else OPEN_READONLY. Example: this system
// holds it once READONLY and once CONTROL, which gives OPEN_READWRITE.
int32_t DeviceInfoImpl::status() const {
    std::shared_ptr<Camera> c;
    bool visible = false;
    {
        // The world lock covers both the lookup and the visibility check and is released before
        // the camera lock is taken, so the two are never held together here.
        std::lock_guard<std::mutex> g(World::get().m);
        c = World::get().find(spec_.serial);
        // Visibility is found by searching the camera table for the serial; if a serial appeared
        // in several rows, the last one would decide.
        for (size_t row = 0; row < camera_table().size(); ++row)
            if (camera_table()[row].serial == spec_.serial) visible = World::get().camera_visible(row);
    }
    if (!c || !visible) return ZtGenTL_1_5::DEVICE_ACCESS_STATUS_NOACCESS;
    std::lock_guard<std::mutex> g(c->m);
    if (c->openers.empty()) return ZtGenTL_1_5::DEVICE_ACCESS_STATUS_READWRITE;
    bool here_rw = false, here_ro = false;
    for (const auto& o : c->openers) {
        // One foreign opener makes the camera BUSY no matter what this system holds.
        if (o.system != system_) return ZtGenTL_1_5::DEVICE_ACCESS_STATUS_BUSY;
        (o.flags == ZtGenTL_1_5::DEVICE_ACCESS_READONLY ? here_ro : here_rw) = true;
    }
    return here_rw ? ZtGenTL_1_5::DEVICE_ACCESS_STATUS_OPEN_READWRITE : ZtGenTL_1_5::DEVICE_ACCESS_STATUS_OPEN_READONLY;
}

// Each getter computes its default and passes it through info_value, which checks the session and
// lets a test fault replace the value.
Tarvo::gcstring DeviceInfoImpl::GetID() {
    return info_value(owner_, PELKORA_OP(IZtDeviceInfo, GetID), Tarvo::gcstring(spec_.serial));
}
Tarvo::gcstring DeviceInfoImpl::GetVendor() {
    return info_value<Tarvo::gcstring>(owner_, PELKORA_OP(IZtDeviceInfo, GetVendor), "Pelkora");
}
Tarvo::gcstring DeviceInfoImpl::GetModel() {
    return info_value(owner_, PELKORA_OP(IZtDeviceInfo, GetModel), Tarvo::gcstring(spec_.model));
}
Tarvo::gcstring DeviceInfoImpl::GetTLType() {
    return info_value(owner_, PELKORA_OP(IZtDeviceInfo, GetTLType), Tarvo::gcstring(iface_.tl_type));
}
Tarvo::gcstring DeviceInfoImpl::GetDisplayName() {
    return info_value(owner_, PELKORA_OP(IZtDeviceInfo, GetDisplayName),
                      Tarvo::gcstring("Pelkora " + spec_.model + " (" + spec_.serial + ")"));
}
// status() runs before info_value, so its locks are taken even when a test override replaces the
// result.
int32_t DeviceInfoImpl::GetAccessStatus() {
    return info_value(owner_, PELKORA_OP(IZtDeviceInfo, GetAccessStatus), status());
}
// The user name comes from the camera's registers, read under the camera lock after the world lock
// is released; it is empty when the camera can no longer be found.
Tarvo::gcstring DeviceInfoImpl::GetUserDefinedName() {
    std::string name;
    std::shared_ptr<Camera> c;
    {
        std::lock_guard<std::mutex> g(World::get().m);
        c = World::get().find(spec_.serial);
    }
    if (c) {
        std::lock_guard<std::mutex> g(c->m);
        name = c->regs.user_id;
    }
    return info_value(owner_, PELKORA_OP(IZtDeviceInfo, GetUserDefinedName), Tarvo::gcstring(name));
}
Tarvo::gcstring DeviceInfoImpl::GetSerialNumber() {
    return info_value(owner_, PELKORA_OP(IZtDeviceInfo, GetSerialNumber), Tarvo::gcstring(spec_.serial));
}
Tarvo::gcstring DeviceInfoImpl::GetVersion() {
    return info_value<Tarvo::gcstring>(owner_, PELKORA_OP(IZtDeviceInfo, GetVersion), "1.0.0");
}
// 1000000000 ticks per second is one tick per nanosecond.
uint64_t DeviceInfoImpl::GetTimestampFrequency() {
    return info_value<uint64_t>(owner_, PELKORA_OP(IZtDeviceInfo, GetTimestampFrequency), 1000000000ull);
}

// ---- interface ----

InterfaceImpl::InterfaceImpl(SystemImpl* system, size_t row)
    : Module("interface", interface_table()[row].id), system_(system), row_(row) {
    // s refers into interface_table(); the lambdas below capture a copy of it with [s].
    const InterfaceSpec& s = spec();
    // The feature table is filled here and moved into the port at the end of the constructor.
    FeatureTable t{"TLInterface", {}};
    {
        Feature id("InterfaceID", Feature::Kind::String);
        id.length = 64;
        id.get_text = [s] { return s.id; };
        t.features.push_back(id);
        Feature type("InterfaceType", Feature::Kind::String);
        type.length = 16;
        type.get_text = [s] { return s.tl_type; };
        t.features.push_back(type);
        Feature upd("DeviceUpdateList", Feature::Kind::Command, true);
        // The command goes through UpdateDeviceList, so it gets the same usability check and
        // device-list event as a direct call.
        upd.execute = [this] { UpdateDeviceList(); };
        t.features.push_back(upd);
        // The selector's range of 0 to 255 is not tied to the list size; a value past the current
        // list just makes the selected features read empty or 0.
        Feature sel("DeviceSelector", Feature::Kind::Int, true);
        sel.min = 0;
        sel.max = 255;
        sel.selected = "DeviceID";
        sel.get_int = [this] { return selector_; };
        sel.set_int = [this](int64_t v) { selector_ = v; };
        t.features.push_back(sel);
        // The lambda reads listed_ under m_ and returns a pointer into camera_table() rather than
        // a copy. It returns null when the selector is negative or past the list, e.g. selector 3
        // with two listed cameras.
        auto selected = [this]() -> const CameraSpec* {
            std::lock_guard<std::mutex> g(m_);
            if (selector_ < 0 || static_cast<size_t>(selector_) >= listed_.size()) return nullptr;
            return &camera_table()[listed_[static_cast<size_t>(selector_)]];
        };
        // The helper captures t by reference, so it may only be called while the constructor is
        // running.
        auto text = [&](const char* name, std::function<std::string(const CameraSpec&)> get) {
            Feature f(name, Feature::Kind::String);
            f.length = 64;
            f.get_text = [selected, get] {
                const CameraSpec* c = selected();
                return c ? get(*c) : std::string();
            };
            t.features.push_back(f);
        };
        text("DeviceID", [](const CameraSpec& c) { return c.serial; });
        text("DeviceVendorName", [](const CameraSpec&) { return std::string("Pelkora"); });
        text("DeviceModelName", [](const CameraSpec& c) { return c.model; });
        text("DeviceSerialNumber", [](const CameraSpec& c) { return c.serial; });
        // Only interfaces whose spec type is 2 get the three address features.
        if (s.type == 2) {
            // Reads an int64_t member through a pointer-to-member; 0 when no device is selected.
            auto number = [&](const char* name, int64_t CameraSpec::*field) {
                Feature f(name, Feature::Kind::Int);
                f.get_int = [selected, field] {
                    const CameraSpec* c = selected();
                    return c ? c->*field : 0;
                };
                t.features.push_back(f);
            };
            number("GevDeviceIPAddress", &CameraSpec::ip_address);
            number("GevDeviceSubnetMask", &CameraSpec::subnet_mask);
            number("GevDeviceMACAddress", &CameraSpec::mac_address);
        }
        Feature status("DeviceAccessStatus", Feature::Kind::Int);
        status.get_int = [this, selected]() -> int64_t {
            const CameraSpec* c = selected();
            if (!c) return 0;
            // selected() yields only the spec pointer, so the row is recovered by comparing
            // addresses within camera_table().
            for (size_t r = 0; r < camera_table().size(); ++r)
                if (&camera_table()[r] == c) {
                    DeviceInfoImpl* info;
                    {
                        std::lock_guard<std::mutex> g(m_);
                        // info_for_row may insert into infos_, hence m_.
                        info = info_for_row(r);
                    }
                    return info->status();  // takes the world's lock: not under ours
                }
            return 0;
        };
        t.features.push_back(status);
        // The string and its mutex live in shared_ptrs so that all feature lambdas share one
        // value, independent of this object.
        auto serial = std::make_shared<std::string>();
        auto serial_m = std::make_shared<std::mutex>();
        Feature ser("SimDeviceSerial", Feature::Kind::String, true);
        ser.length = 32;
        ser.get_text = [serial, serial_m] {
            std::lock_guard<std::mutex> g(*serial_m);
            return *serial;
        };
        ser.set_text = [serial, serial_m](const std::string& v) {
            std::lock_guard<std::mutex> g(*serial_m);
            *serial = v;
        };
        t.features.push_back(ser);
        // The commands act on the serial as written last; the copy is taken before acting, not under the lock.
        for (auto [name, act] : {std::pair{"SimPlugDevice", &Tarvo::testing::PlugDevice},
                                 std::pair{"SimUnplugDevice", &Tarvo::testing::UnplugDevice}}) {
            Feature command(name, Feature::Kind::Command, true);
            // act = act re-captures the structured binding, which C++17 lambdas cannot capture
            // directly.
            command.execute = [serial, serial_m, act = act] {
                std::string copy;
                {
                    std::lock_guard<std::mutex> g(*serial_m);
                    copy = *serial;
                }
                act(Tarvo::gcstring(copy));
            };
            t.features.push_back(command);
        }
    }
    Port::Identity ident{s.id, s.tl_type, "TLInterface", s.id};
    ident.error_event = 1;
    // The port takes the finished table; all lambdas capturing this are built by now.
    port_ = std::make_unique<Port>(this, ident, std::move(t));
    register_module(this);
}

const InterfaceSpec& InterfaceImpl::spec() const { return interface_table()[row_]; }

// A dropped interface keeps no released devices; dropped_ is atomic, so it is read before taking
// m_.
void InterfaceImpl::recycle(DeviceImpl* device) {
    if (dropped_) return;
    std::lock_guard<std::mutex> g(m_);
    released_devices_.push_back(device);
}

// Only the list state and the port are reset; infos_ and released_devices_ stay. With listed_once_
// false, the next UpdateDeviceList reports a change and the next CreateFirst/ById fills the list.
void InterfaceImpl::restart() {
    std::lock_guard<std::mutex> g(m_);
    listed_.clear();
    listed_once_ = false;
    list_timeout_ = 1000;
    selector_ = 0;
    port_->reset(false);
    revive();  // the system may come from an ended session
}

// The session check comes first, then a released system, then a dropped interface, each failing
// with InvalidHandle.
void InterfaceImpl::enter_usable(const char* op) const {
    enter_session(op);
    if (system_->released()) fail(op, "object used after release (system PelkoraSim)", GenTLCode::InvalidHandle);
    if (dropped_) fail(op, "object used after release (interface " + id() + ")", GenTLCode::InvalidHandle);
}

Tarvo::IZtSystem* InterfaceImpl::GetIZtSystem() {
    enter_usable(PELKORA_OP(IZtInterface, GetIZtSystem));
    return system_;
}

Tarvo::IZtPort* InterfaceImpl::GetIZtPort() {
    enter_usable(PELKORA_OP(IZtInterface, GetIZtPort));
    return borrowed(this, PELKORA_OP(IZtInterface, GetIZtPort), port_.get());
}

Tarvo::IZtInterfaceInfo* InterfaceImpl::GetIZtInterfaceInfo() {
    enter_usable(PELKORA_OP(IZtInterface, GetIZtInterfaceInfo));
    return borrowed(this, PELKORA_OP(IZtInterface, GetIZtInterfaceInfo), this);
}

// Rows come in table order, filtered by interface ID and current visibility; callers hold the
// world lock.
std::vector<size_t> InterfaceImpl::scan() const {
    std::vector<size_t> rows;
    const World& w = World::get();
    for (size_t r = 0; r < camera_table().size(); ++r)
        if (camera_table()[r].interface_id == spec().id && w.camera_visible(r)) rows.push_back(r);
    return rows;
}

// The caller holds m_. An info is made once per row and then cached, so repeated calls return the
// same pointer.
DeviceInfoImpl* InterfaceImpl::info_for_row(size_t row) {
    auto it = infos_.find(row);
    if (it != infos_.end()) return it->second;
    auto* info = new DeviceInfoImpl(this, camera_table()[row], spec(), system_);
    infos_[row] = info;
    return info;
}

bool InterfaceImpl::UpdateDeviceList() {
    enter_usable(PELKORA_OP(IZtInterface, UpdateDeviceList));
    bool changed;
    {
        // Locks are taken world first, then m_, the same order as in open and fill_list_silently.
        std::lock_guard<std::mutex> g(World::get().m);
        std::lock_guard<std::mutex> h(m_);
        auto now = scan();
        // The first update always counts as a change, even when it finds no camera. Example:
        // listed [0,2] and scan [0,2] gives false and no event.
        changed = !listed_once_ || now != listed_;
        listed_ = std::move(now);
        listed_once_ = true;
        for (size_t r : listed_) info_for_row(r);
    }
    // The event is posted after both locks are released.
    if (changed) post(Tarvo::EZtCallbackType::GenTLDeviceListUpdated);
    return changed;
}

void InterfaceImpl::fill_list_silently() {
    // World m held.
    std::lock_guard<std::mutex> h(m_);
    // A list already filled, by either path, is left as it is, and no event is posted.
    if (listed_once_) return;
    listed_ = scan();
    listed_once_ = true;
    for (size_t r : listed_) info_for_row(r);
}

uint64_t InterfaceImpl::GetUpdateDeviceListTimeout() {
    enter_usable(PELKORA_OP(IZtInterface, GetUpdateDeviceListTimeout));
    std::lock_guard<std::mutex> g(m_);
    return list_timeout_;
}

void InterfaceImpl::SetUpdateDeviceListTimeout(uint64_t timeout_ms) {
    constexpr const char* op = PELKORA_OP(IZtInterface, SetUpdateDeviceListTimeout);
    enter_usable(op);
    // Up to 3600000 ms, one hour.
    check_range_u(op, timeout_ms, 0, 3600000);
    std::lock_guard<std::mutex> g(m_);
    list_timeout_ = timeout_ms;
}

uint32_t InterfaceImpl::GetDeviceCount() {
    enter_usable(PELKORA_OP(IZtInterface, GetDeviceCount));
    std::lock_guard<std::mutex> g(m_);
    return static_cast<uint32_t>(listed_.size());
}

Tarvo::IZtDeviceInfo* InterfaceImpl::GetIZtDeviceInfo(size_t index) {
    constexpr const char* op = PELKORA_OP(IZtInterface, GetIZtDeviceInfo);
    enter_usable(op);
    // The test null fault is checked before the list is locked.
    if (take_null(op)) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    check_index(op, index, listed_.size());
    return info_for_row(listed_[index]);
}

// The index is resolved under m_, then visibility under the world lock, then access under the
// camera lock, each released before the next. A hidden camera gives false rather than an error,
// and the answer can change before an open.
bool InterfaceImpl::IsDeviceAvailable(size_t index, Tarvo::DEVICE_ACCESS_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(IZtInterface, IsDeviceAvailable);
    enter_usable(op);
    check_flags(op, flags);
    size_t row;
    {
        std::lock_guard<std::mutex> g(m_);
        check_index(op, index, listed_.size());
        row = listed_[index];
    }
    std::shared_ptr<Camera> c;
    {
        std::lock_guard<std::mutex> g(World::get().m);
        if (!World::get().camera_visible(row)) return false;
        c = World::get().cameras[row];
    }
    std::lock_guard<std::mutex> g(c->m);
    return access_allowed(*c, flags);
}

Tarvo::IZtDeviceReleasable* InterfaceImpl::open(const char* op, size_t row, int32_t flags) {
    std::shared_ptr<Camera> c;
    DeviceInfoImpl* info;
    {
        std::lock_guard<std::mutex> g(World::get().m);
        if (!World::get().camera_visible(row))
            fail(op, "camera " + camera_table()[row].serial + " is not available", GenTLCode::NotAvailable);
        c = World::get().cameras[row];
        // m_ is taken inside the world lock, in the usual order.
        std::lock_guard<std::mutex> h(m_);
        info = info_for_row(row);
    }
    {
        std::lock_guard<std::mutex> g(c->m);
        if (!access_allowed(*c, flags)) fail(op, "camera " + c->spec.serial + " is in use", GenTLCode::ResourceInUse);
        // The opener record is reserved with no device before the device is built, so a concurrent
        // open already sees the camera as held.
        c->openers.push_back({system_, flags, nullptr});
    }
    try {
        DeviceImpl* d = nullptr;
        {
            std::lock_guard<std::mutex> g(m_);
            // A released device of the same camera is reused instead of allocating a new one.
            for (auto it = released_devices_.begin(); it != released_devices_.end(); ++it)
                if ((*it)->camera() == c) {
                    d = *it;
                    released_devices_.erase(it);
                    break;
                }
        }
        if (d) {
            d->reopen(flags);
        } else {
            d = new DeviceImpl(this, c, flags, info);
        }
        std::lock_guard<std::mutex> g(c->m);
        // The device is attached to the first record of this system with these flags that has none
        // yet.
        for (auto& o : c->openers)
            if (o.system == system_ && !o.device && o.flags == flags) {
                o.device = d;
                break;
            }
        return d;
    } catch (...) {
        std::lock_guard<std::mutex> g(c->m);
        for (auto it = c->openers.begin(); it != c->openers.end(); ++it)
            if (!it->device) {
                c->openers.erase(it);
                break;
            }
        throw;
    }
}

// Cameras are tried in table order. Each is checked without a reservation, then opened; losing a
// race moves on to the next row.
DeviceImpl* InterfaceImpl::open_first(const char* op, int32_t flags, bool throw_when_none) {
    std::vector<size_t> rows;
    {
        std::lock_guard<std::mutex> g(World::get().m);
        fill_list_silently();
        rows = scan();
    }
    for (size_t r : rows) {
        std::shared_ptr<Camera> c;
        {
            std::lock_guard<std::mutex> g(World::get().m);
            // cameras[r] is read under the world lock; the camera lock is taken only after it is
            // released.
            c = World::get().cameras[r];
        }
        bool allowed;
        {
            std::lock_guard<std::mutex> g(c->m);
            allowed = access_allowed(*c, flags);
        }
        if (!allowed) continue;
        try {
            return static_cast<DeviceImpl*>(open(op, r, flags));
        } catch (const GenICam::RuntimeException&) {
            // Taken between the check and the open: try the next camera.
        }
    }
    // nullptr is returned only when throw_when_none is false.
    if (throw_when_none) fail(op, "no device found", GenTLCode::NotAvailable);
    return nullptr;
}

// The ID is matched against the whole camera table on this interface, not against the listed
// devices. A camera not yet listed can therefore be opened, and a hidden one fails inside open
// with NotAvailable.
Tarvo::IZtDeviceReleasable* InterfaceImpl::CreateIZtDeviceById(const Tarvo::gcstring& id,
                                                               Tarvo::DEVICE_ACCESS_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(IZtInterface, CreateIZtDeviceById);
    enter_usable(op);
    if (take_null(op)) return nullptr;
    check_flags(op, flags);
    // The gcstring is copied with its explicit size.
    const std::string wanted(id.c_str(), id.size());
    {
        std::lock_guard<std::mutex> g(World::get().m);
        fill_list_silently();
    }
    for (size_t r = 0; r < camera_table().size(); ++r)
        if (camera_table()[r].serial == wanted && camera_table()[r].interface_id == spec().id)
            return open(op, r, flags);
    fail(op, "no device with ID '" + wanted + "'", GenTLCode::NotAvailable);
}

// The index refers to the list as last updated; if the camera has vanished since, open reports it.
Tarvo::IZtDeviceReleasable* InterfaceImpl::CreateIZtDeviceByIndex(size_t index, Tarvo::DEVICE_ACCESS_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(IZtInterface, CreateIZtDeviceByIndex);
    enter_usable(op);
    if (take_null(op)) return nullptr;
    check_flags(op, flags);
    size_t row;
    {
        std::lock_guard<std::mutex> g(m_);
        check_index(op, index, listed_.size());
        row = listed_[index];
    }
    return open(op, row, flags);
}

Tarvo::IZtDeviceReleasable* InterfaceImpl::CreateFirstIZtDevice(Tarvo::DEVICE_ACCESS_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(IZtInterface, CreateFirstIZtDevice);
    enter_usable(op);
    if (take_null(op)) return nullptr;
    check_flags(op, flags);
    return open_first(op, flags, true);
}

Tarvo::EZtInterfaceType_t InterfaceImpl::GetInterfaceType() {
    enter_usable(PELKORA_OP(IZtInterface, GetInterfaceType));
    // A raw test value replaces the spec's type.
    if (auto r = take_raw(PELKORA_OP(IZtInterface, GetInterfaceType)))
        return static_cast<Tarvo::EZtInterfaceType_t>(*r);
    return static_cast<Tarvo::EZtInterfaceType_t>(spec().type);
}

Tarvo::gcstring InterfaceImpl::GetID() {
    return info_value(this, PELKORA_OP(IZtInterfaceInfo, GetID), Tarvo::gcstring(spec().id));
}
Tarvo::gcstring InterfaceImpl::GetDisplayName() {
    return info_value(this, PELKORA_OP(IZtInterfaceInfo, GetDisplayName), Tarvo::gcstring(spec().display_name));
}
Tarvo::gcstring InterfaceImpl::GetTLType() {
    return info_value(this, PELKORA_OP(IZtInterfaceInfo, GetTLType), Tarvo::gcstring(spec().tl_type));
}

}  // namespace pelkora_sdk::tl
