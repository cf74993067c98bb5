// system.cpp — the simulated producer's system module: its information, interface list and port.
#include <dlfcn.h>

#include "common/operation.h"
#include "pelkora_sdk/fork.h"
#include "tl/modules.h"

namespace pelkora_sdk::tl {

namespace {

// Released systems for reuse; a child made by fork() reuses none of the parent's.
struct Pool {
    // m guards released, which holds the systems that Release parked for take_released_system to
    // hand out again.
    std::mutex m;
    std::vector<SystemImpl*> released;
};
PerProcess<Pool> g_pool;
// Both accessors go through g_pool.get() on each call, so each process works on its own pool.
std::mutex& pool_mutex() { return g_pool.get().m; }
std::vector<SystemImpl*>& released_systems() { return g_pool.get().released; }

// The stand-in library's own file, found from one of its functions.
std::string library_path() {
    Dl_info info{};
    // Given the address of a function in this library, dladdr reports the file the code was loaded
    // from. When it fails or gives no file name, the fixed name is used instead.
    if (dladdr(reinterpret_cast<void*>(&library_path), &info) && info.dli_fname) return info.dli_fname;
    return "libpelkora_sdk.so";
}

// Returns what follows the last '/', or the whole path when there is none: "a/b/libx.so" gives
// "libx.so".
std::string file_part(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// all_ gets one empty slot per interface table row, filled lazily by interface_for_row. The port
// exposes fixed text and version features, a command that runs UpdateInterfaceList, and an
// InterfaceSelector whose value picks which listed interface InterfaceID and InterfaceType
// describe.
SystemImpl::SystemImpl(int32_t interface_mask) : Module("system", "PelkoraSim"), mask_(interface_mask) {
    all_.assign(interface_table().size(), nullptr);
    FeatureTable t{"TLSystem", {}};
    // The lambda holds t by reference and is used only during construction; each value is copied
    // into its getter.
    auto text = [&](const char* name, std::string value) {
        Feature f(name, Feature::Kind::String);
        f.length = 128;
        f.get_text = [value] { return value; };
        t.features.push_back(f);
    };
    text("TLVendorName", "Pelkora");
    text("TLModelName", "Sim");
    text("TLID", "PelkoraSim");
    text("TLVersion", "1.2.2");
    text("TLType", "Mixed");
    text("TLPath", library_path());
    {
        Feature f("GenTLVersionMajor", Feature::Kind::Int);
        f.get_int = [] { return 1; };
        t.features.push_back(f);
        Feature g("GenTLVersionMinor", Feature::Kind::Int);
        g.get_int = [] { return 5; };
        t.features.push_back(g);
    }
    {
        Feature f("InterfaceUpdateList", Feature::Kind::Command, true);
        f.execute = [this] { UpdateInterfaceList(); };
        t.features.push_back(f);
        Feature sel("InterfaceSelector", Feature::Kind::Int, true);
        sel.min = 0;
        sel.max = 255;
        sel.selected = "InterfaceID";
        // The selector value lives in a shared atomic, so the getter, the setter and the selected
        // lambda all share it after the constructor returns.
        auto selector = std::make_shared<std::atomic<int64_t>>(0);
        sel.get_int = [selector] { return selector->load(); };
        sel.set_int = [selector](int64_t v) { selector->store(v); };
        t.features.push_back(sel);
        // Maps the selector to listed_ under m_. An index past the list, such as 3 with two
        // interfaces listed, gives null, and the two features then read as empty strings.
        auto selected = [this, selector]() -> InterfaceImpl* {
            std::lock_guard<std::mutex> g(m_);
            const int64_t i = selector->load();
            return i >= 0 && static_cast<size_t>(i) < listed_.size() ? listed_[static_cast<size_t>(i)] : nullptr;
        };
        Feature id("InterfaceID", Feature::Kind::String);
        id.length = 64;
        id.get_text = [selected] {
            auto* i = selected();
            return i ? i->spec().id : std::string();
        };
        t.features.push_back(id);
        Feature type("InterfaceType", Feature::Kind::String);
        type.length = 16;
        type.get_text = [selected] {
            auto* i = selected();
            return i ? i->spec().tl_type : std::string();
        };
        t.features.push_back(type);
    }
    Port::Identity ident{"PelkoraSim", "Mixed", "TLSystem", "PelkoraSim"};
    ident.error_event = 0;
    port_ = std::make_unique<Port>(this, ident, std::move(t));
    register_module(this);
}

Tarvo::EZtSystemVendor_t SystemImpl::GetSystemVendor() {
    return info_value(this, PELKORA_OP(IZtSystem, GetSystemVendor), Tarvo::EZtSystemVendor_t::Default);
}

Tarvo::IZtPort* SystemImpl::GetIZtPort() { return borrowed(this, PELKORA_OP(IZtSystem, GetIZtPort), port_.get()); }

Tarvo::IZtSystemInfo* SystemImpl::GetIZtSystemInfo() {
    return borrowed(this, PELKORA_OP(IZtSystem, GetIZtSystemInfo), this);
}

// The caller holds m_. A row's interface object is reused until it is marked dropped; after that a
// new one takes the slot, so a replugged interface is a new object.
InterfaceImpl* SystemImpl::interface_for_row(size_t row) {
    // m_ held
    InterfaceImpl*& slot = all_[row];
    if (!slot || slot->dropped()) slot = new InterfaceImpl(this, row);
    return slot;
}

// Rebuilds listed_ from the rows that pass the mask and are plugged, locking World before m_.
// Interfaces that left the list get a closing event and are marked dropped, and a list-updated
// event follows when anything changed. All events are posted after both locks are released.
// Example: listed {A, B} with B unplugged gives now {A}, closing {B} and a result of true.
bool SystemImpl::UpdateInterfaceList() {
    enter(PELKORA_OP(IZtSystem, UpdateInterfaceList));
    std::vector<InterfaceImpl*> closing;
    bool changed;
    {
        std::lock_guard<std::mutex> g(World::get().m);
        std::lock_guard<std::mutex> h(m_);
        std::vector<InterfaceImpl*> now;
        for (size_t row = 0; row < interface_table().size(); ++row) {
            // A mask of -1 takes every row; any other mask keeps a row only when its type shares a
            // bit with the mask.
            const bool in_mask = mask_ == -1 || (mask_ & interface_table()[row].type);
            if (!in_mask || !World::get().interfaces_plugged[row]) continue;
            now.push_back(interface_for_row(row));
        }
        for (InterfaceImpl* old : listed_)
            if (std::find(now.begin(), now.end(), old) == now.end()) closing.push_back(old);
        // The first listing reports a change even when it is empty, and the vector comparison also
        // counts a change of order as a change.
        changed = !listed_once_ || now != listed_;
        listed_ = std::move(now);
        listed_once_ = true;
    }
    for (InterfaceImpl* i : closing) {
        i->post(Tarvo::EZtCallbackType::GenTLInterfaceClosing);
        i->mark_dropped();
    }
    if (changed) post(Tarvo::EZtCallbackType::GenTLInterfaceListUpdated);
    return changed;
}

uint32_t SystemImpl::GetInterfaceCount() {
    enter(PELKORA_OP(IZtSystem, GetInterfaceCount));
    std::lock_guard<std::mutex> g(m_);
    return static_cast<uint32_t>(listed_.size());
}

Tarvo::IZtInterface* SystemImpl::GetIZtInterface(size_t index) {
    enter(PELKORA_OP(IZtSystem, GetIZtInterface));
    if (take_null(PELKORA_OP(IZtSystem, GetIZtInterface))) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    // The armed-null check comes before the index check, so an armed null is returned even for a
    // bad index.
    check_index(PELKORA_OP(IZtSystem, GetIZtInterface), index, listed_.size());
    return listed_[index];
}

// If no listing has been made yet, lists the interfaces once without posting events. It then asks
// each listed interface in order for its first device, and the first one returned wins; with none,
// the call fails with NotAvailable. The list is copied so that open_first runs with neither lock
// held.
Tarvo::IZtDeviceReleasable* SystemImpl::CreateFirstIZtDevice(Tarvo::DEVICE_ACCESS_FLAGS flags) {
    constexpr const char* op = PELKORA_OP(IZtSystem, CreateFirstIZtDevice);
    enter(op);
    if (take_null(op)) return nullptr;
    check_range(op, flags, 2, 4);
    std::vector<InterfaceImpl*> candidates;
    {
        std::lock_guard<std::mutex> g(World::get().m);
        std::lock_guard<std::mutex> h(m_);
        if (!listed_once_) {
            for (size_t row = 0; row < interface_table().size(); ++row) {
                const bool in_mask = mask_ == -1 || (mask_ & interface_table()[row].type);
                if (in_mask && World::get().interfaces_plugged[row]) listed_.push_back(interface_for_row(row));
            }
            listed_once_ = true;
        }
        candidates = listed_;
    }
    for (InterfaceImpl* i : candidates)
        if (DeviceImpl* d = i->open_first(op, flags, false)) return d;
    fail(op, "no device found", GenTLCode::NotAvailable);
}

// Counted on every call, but only a call for which mark_released returns true abandons the
// system's interfaces and parks the system in the pool. Interfaces are collected under m_ and
// abandoned after that lock is released.
void SystemImpl::Release() {
    bump(Counter::Release);
    if (!mark_released()) return;
    std::vector<InterfaceImpl*> all;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto* i : all_)
            if (i) all.push_back(i);
    }
    for (auto* i : all) i->Abandon();
    // Also a system of an ended session: nothing reaches it once released, and a later session reuses it.
    std::lock_guard<std::mutex> g(pool_mutex());
    released_systems().push_back(this);
}

// Takes the first parked system with the same mask out of the pool and restarts it outside the
// pool lock; returns null when none matches.
SystemImpl* take_released_system(int32_t mask) {
    SystemImpl* s = nullptr;
    {
        std::lock_guard<std::mutex> g(pool_mutex());
        auto& pool = released_systems();
        for (auto it = pool.begin(); it != pool.end(); ++it)
            if ((*it)->mask() == mask) {
                s = *it;
                pool.erase(it);
                break;
            }
    }
    if (s) s->restart();
    return s;
}

void SystemImpl::on_session_end() { Module::on_session_end(); }

// Clears the listing so the next UpdateInterfaceList reports a change, restarts every interface
// object ever made for this system, resets the port and revives the module. all_ is kept, so the
// same interface objects come back unless they were marked dropped.
void SystemImpl::restart() {
    std::vector<InterfaceImpl*> all;
    {
        std::lock_guard<std::mutex> g(m_);
        listed_.clear();
        listed_once_ = false;
        for (auto* i : all_)
            if (i) all.push_back(i);
    }
    for (auto* i : all) i->restart();
    port_->reset(false);
    revive();
}

// The info getters return the same constants that the TLSystem features show.
Tarvo::gcstring SystemImpl::GetID() {
    return info_value<Tarvo::gcstring>(this, PELKORA_OP(IZtSystemInfo, GetID), "PelkoraSim");
}
Tarvo::gcstring SystemImpl::GetVendor() {
    return info_value<Tarvo::gcstring>(this, PELKORA_OP(IZtSystemInfo, GetVendor), "Pelkora");
}
Tarvo::gcstring SystemImpl::GetModel() {
    return info_value<Tarvo::gcstring>(this, PELKORA_OP(IZtSystemInfo, GetModel), "Sim");
}
Tarvo::gcstring SystemImpl::GetVersion() {
    return info_value<Tarvo::gcstring>(this, PELKORA_OP(IZtSystemInfo, GetVersion), "1.2.2");
}
Tarvo::gcstring SystemImpl::GetTLType() {
    return info_value<Tarvo::gcstring>(this, PELKORA_OP(IZtSystemInfo, GetTLType), "Mixed");
}
// The name is the library's file name without its directory.
Tarvo::gcstring SystemImpl::GetName() {
    return info_value(this, PELKORA_OP(IZtSystemInfo, GetName), Tarvo::gcstring(file_part(library_path())));
}
Tarvo::gcstring SystemImpl::GetPathName() {
    return info_value(this, PELKORA_OP(IZtSystemInfo, GetPathName), Tarvo::gcstring(library_path()));
}
Tarvo::gcstring SystemImpl::GetDisplayName() {
    return info_value<Tarvo::gcstring>(this, PELKORA_OP(IZtSystemInfo, GetDisplayName), "Pelkora Simulated Producer");
}
int32_t SystemImpl::GetCharEncoding() {
    return info_value<int32_t>(this, PELKORA_OP(IZtSystemInfo, GetCharEncoding), 1);
}
uint32_t SystemImpl::GetGenTLVersionMajor() {
    return info_value<uint32_t>(this, PELKORA_OP(IZtSystemInfo, GetGenTLVersionMajor), 1);
}
uint32_t SystemImpl::GetGenTLVersionMinor() {
    return info_value<uint32_t>(this, PELKORA_OP(IZtSystemInfo, GetGenTLVersionMinor), 5);
}

}  // namespace pelkora_sdk::tl
