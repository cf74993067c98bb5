// device.cpp — an opened camera: its local (TLDevice) and remote (Device) ports, data streams and the
// acquisition commands.
#include <algorithm>
#include <cstring>

#include "common/operation.h"
#include "tl/modules.h"

namespace pelkora_sdk::tl {

namespace {

// Used by every lock-bound setter while tl_params_locked is set; it throws AccessException and
// never returns.
[[noreturn]] void locked(const char* feature) {
    fail_as<GenICam::AccessException>(feature, "locked while the camera's transport-layer parameters are locked");
}

[[noreturn]] void out_of_range(const char* feature, int64_t v) {
    fail_as<GenICam::OutOfRangeException>(feature, std::to_string(v) + " is not a valid value");
}

// An entry's value is both its ChunkSelector value and its bit in chunk_enable: FrameID (1) is bit
// 1. ChunkSelector accepts exactly these six values, 0 to 5.
const std::vector<std::pair<std::string, int64_t>> kChunkEntries = {
    {"Timestamp", 0}, {"FrameID", 1}, {"Width", 2}, {"Height", 3}, {"PixelFormat", 4}, {"ExposureTime", 5}};

}  // namespace

// The local port serves TLDevice features; the remote port serves the camera's cached Device
// features and refuses writes on a read-only opening.
DeviceImpl::DeviceImpl(InterfaceImpl* iface, std::shared_ptr<Camera> camera, int32_t flags, DeviceInfoImpl* info)
    : Module("device", camera->spec.serial), iface_(iface), camera_(std::move(camera)), flags_(flags), info_(info) {
    const std::string tl = iface_->spec().tl_type;
    Port::Identity local{id(), tl, "TLDevice", id()};
    local.error_event = 2;
    local_ = std::make_unique<Port>(this, local, local_features());
    Port::Identity remote{id(), tl, "Device", "Device"};
    remote.error_event = 2;
    remote.remote = true;
    remote.refuse_writes = flags == ZtGenTL_1_5::DEVICE_ACCESS_READONLY;
    auto cam = camera_;
    // The port receives a predicate that reads the camera's lost flag; it holds its own shared_ptr
    // copy of the camera.
    remote_ = std::make_unique<Port>(this, remote, remote_features(), [cam] { return cam->lost.load(); });
    // Each feature name written through the remote port is passed to the camera together with this
    // device.
    remote_->on_written([this](const std::string& feature) { camera_->feature_written(this, feature); });
    register_module(this);
}

FeatureTable DeviceImpl::local_features() {
    FeatureTable t{"TLDevice", {}};
    const CameraSpec& s = camera_->spec;
    // The helper adds a fixed string feature to t; each value is copied into its getter.
    auto text = [&](const char* name, std::string v) {
        Feature f(name, Feature::Kind::String);
        f.length = 64;
        f.get_text = [v] { return v; };
        t.features.push_back(f);
    };
    text("DeviceID", s.serial);
    text("DeviceVendorName", "Pelkora");
    text("DeviceModelName", s.model);
    text("DeviceSerialNumber", s.serial);
    text("DeviceType", iface_->spec().tl_type);
    // The three GigE address features exist only for GigE cameras.
    if (s.gige()) {
        for (const auto& [name, value] : {std::pair<const char*, int64_t>{"GevDeviceIPAddress", s.ip_address},
                                          {"GevDeviceSubnetMask", s.subnet_mask},
                                          {"GevDeviceMACAddress", s.mac_address}}) {
            Feature f(name, Feature::Kind::Int);
            f.get_int = [v = value] { return v; };
            t.features.push_back(f);
        }
    }
    Feature status("DeviceAccessStatus", Feature::Kind::Int);
    // Read through info_ on every get.
    status.get_int = [this] { return static_cast<int64_t>(info_->status()); };
    t.features.push_back(status);
    Feature sel("StreamSelector", Feature::Kind::Int, true);
    sel.min = 0;
    // Selects one of spec.streams streams: with 2 streams the range is 0 to 1.
    sel.max = static_cast<int64_t>(s.streams) - 1;
    sel.selected = "StreamID";
    sel.get_int = [this] { return stream_selector_; };
    // The maximum is captured by value, so the setter checks against the range fixed here.
    sel.set_int = [this, max = sel.max](int64_t v) {
        if (v < 0 || v > max) out_of_range("StreamSelector", v);
        stream_selector_ = v;
    };
    t.features.push_back(sel);
    Feature sid("StreamID", Feature::Kind::String);
    sid.length = 16;
    // Gives the same name the stream with that index uses as its id, "Stream" followed by the
    // index.
    sid.get_text = [this] { return "Stream" + std::to_string(stream_selector_); };
    t.features.push_back(sid);
    Feature lost("SimDeviceLost", Feature::Kind::Command, true);
    lost.execute = [cam = camera_] { cam->lose(); };
    t.features.push_back(lost);
    return t;
}

// Described as a real camera is: values are cached, and what a write changes elsewhere is wired as an
// invalidator of it; only what changes by itself is read from the camera every time.
FeatureTable DeviceImpl::remote_features() {
    // The remote features are cached: a value is read again only after a write to one of its
    // invalidated_by features drops it, unless the feature changes by itself.
    FeatureTable t{"Device", {}, /*cached=*/true};
    auto cam = camera_;
    const CameraSpec& s = cam->spec;
    using K = Feature::Kind;
    auto add = [&](Feature f) { t.features.push_back(std::move(f)); };
    // Int register of the camera: get under its lock, set checked under its lock.
    auto int_reg = [&](const char* name, bool writable, std::function<int64_t(CameraRegisters&)> get,
                       std::function<void(CameraRegisters&, int64_t)> set = {}) {
        Feature f(name, K::Int, writable);
        f.get_int = [cam, get] {
            std::lock_guard<std::mutex> g(cam->m);
            return get(cam->regs);
        };
        if (set)
            f.set_int = [cam, set](int64_t v) {
                std::lock_guard<std::mutex> g(cam->m);
                set(cam->regs, v);
            };
        return f;
    };
    auto text = [&](const char* name, std::string v) {
        Feature f(name, K::String);
        f.length = 64;
        f.get_text = [v] { return v; };
        add(f);
    };
    text("DeviceVendorName", "Pelkora");
    text("DeviceModelName", s.model);
    text("DeviceSerialNumber", s.serial);
    text("DeviceVersion", "1.0.0");
    {
        Feature f("DeviceUserID", K::String, true);
        f.length = 16;
        f.streamable = true;
        f.get_text = [cam] {
            std::lock_guard<std::mutex> g(cam->m);
            return cam->regs.user_id;
        };
        f.set_text = [cam](const std::string& v) {
            std::lock_guard<std::mutex> g(cam->m);
            // Values longer than 16 characters are cut: a 20-character id keeps its first 16.
            cam->regs.user_id = v.substr(0, 16);
        };
        add(f);
    }
    if (s.gige()) {
        for (const auto& [name, value] : {std::pair<const char*, int64_t>{"GevCurrentIPAddress", s.ip_address},
                                          {"GevCurrentSubnetMask", s.subnet_mask},
                                          {"GevMACAddress", s.mac_address}}) {
            Feature f(name, K::Int);
            f.get_int = [v = value] { return v; };
            add(f);
        }
    }
    const int64_t sw = s.sensor_width, sh = s.sensor_height;
    add(int_reg("SensorWidth", false, [sw](CameraRegisters&) { return sw; }));
    add(int_reg("SensorHeight", false, [sh](CameraRegisters&) { return sh; }));
    add(int_reg("WidthMax", false, [sw](CameraRegisters&) { return sw; }));
    add(int_reg("HeightMax", false, [sh](CameraRegisters&) { return sh; }));
    // A geometry setter refuses a write while the parameters are locked; otherwise the value must
    // lie between min and a maximum set by its partner register and step by inc from min. Width
    // (min 4, inc 4) with a sensor 1920 wide and OffsetX 100 has a maximum of 1820: 1816 passes,
    // 1818 fails because (1818 - 4) % 4 = 2.
    auto geometry = [&](const char* name, int64_t inc, int64_t min, const char* pmax,
                        std::function<int64_t&(CameraRegisters&)> field, std::function<int64_t(CameraRegisters&)> max) {
        Feature f = int_reg(
            name, true, [field](CameraRegisters& r) { return field(r); },
            [name, inc, min, field, max](CameraRegisters& r, int64_t v) {
                // The lock check runs under the camera lock, and StartAcquisition sets the flag
                // under that same lock, so no write can slip between the payload size and the
                // lock.
                if (r.tl_params_locked) locked(name);
                if (v < min || v > max(r) || (v - min) % inc != 0) out_of_range(name, v);
                field(r) = v;
            });
        f.min = min;
        f.inc = inc;
        // pmax names a hidden limit feature defined at the end, which computes the same bound as
        // the setter.
        f.pmax = pmax;
        f.streamable = true;
        f.locked_by = "TLParamsLocked";
        add(f);
    };
    geometry(
        "Width", 4, 4, "WidthLimit", [](CameraRegisters& r) -> int64_t& { return r.width; },
        [sw](CameraRegisters& r) { return sw - r.offset_x; });
    geometry(
        "Height", 2, 2, "HeightLimit", [](CameraRegisters& r) -> int64_t& { return r.height; },
        [sh](CameraRegisters& r) { return sh - r.offset_y; });
    geometry(
        "OffsetX", 4, 0, "OffsetXLimit", [](CameraRegisters& r) -> int64_t& { return r.offset_x; },
        [sw](CameraRegisters& r) { return sw - r.width; });
    geometry(
        "OffsetY", 2, 0, "OffsetYLimit", [](CameraRegisters& r) -> int64_t& { return r.offset_y; },
        [sh](CameraRegisters& r) { return sh - r.height; });
    {
        Feature f = int_reg(
            "PixelFormat", true, [](CameraRegisters& r) { return static_cast<int64_t>(r.pixel_format); },
            [&s](CameraRegisters& r, int64_t v) {
                if (r.tl_params_locked) locked("PixelFormat");
                // Only values listed in spec.formats are accepted; any other value ends in
                // out_of_range.
                for (const auto& [name, value] : s.formats)
                    if (value == v) {
                        r.pixel_format = value;
                        return;
                    }
                out_of_range("PixelFormat", v);
            });
        f.kind = K::Enum;
        f.streamable = true;
        f.locked_by = "TLParamsLocked";
        for (const auto& [name, value] : s.formats) f.entries.emplace_back(name, value);
        add(f);
    }
    {
        Feature f = int_reg("PayloadSize", false, [cam](CameraRegisters&) { return cam->payload_size(); });
        // The cached payload size is dropped whenever any of these four features is written.
        f.invalidated_by = {"Width", "Height", "PixelFormat", "ChunkModeActive"};
        add(f);
    }
    auto flag = [&](const char* name, bool streamable, std::function<bool&(CameraRegisters&)> field,
                    const char* lock = "") {
        Feature f = int_reg(
            name, true, [field](CameraRegisters& r) { return static_cast<int64_t>(field(r)); },
            [name, field, lock = std::string(lock)](CameraRegisters& r, int64_t v) {
                // Only a flag given a lock name is refused while the parameters are locked; of the
                // flags below, only ChunkModeActive is.
                if (!lock.empty() && r.tl_params_locked) locked(name);
                if (v != 0 && v != 1) out_of_range(name, v);
                field(r) = v != 0;
            });
        f.kind = K::Bool;
        f.streamable = streamable;
        f.locked_by = lock;
        add(f);
    };
    auto choice = [&](const char* name, bool streamable, std::vector<std::pair<std::string, int64_t>> entries,
                      std::function<int64_t&(CameraRegisters&)> field) {
        const int64_t count = static_cast<int64_t>(entries.size());
        Feature f = int_reg(
            name, true, [field](CameraRegisters& r) { return field(r); },
            [name, field, count](CameraRegisters& r, int64_t v) {
                // Values must lie between 0 and the number of entries minus one: TestPattern
                // accepts 0, 1 and 2.
                if (v < 0 || v >= count) out_of_range(name, v);
                field(r) = v;
            });
        f.kind = K::Enum;
        f.streamable = streamable;
        f.entries = std::move(entries);
        add(f);
    };
    // An integer register with a fixed range.
    auto bounded = [&](const char* name, int64_t min, int64_t max, std::function<int64_t&(CameraRegisters&)> field) {
        Feature f = int_reg(
            name, true, [field](CameraRegisters& r) { return field(r); },
            [name, min, max, field](CameraRegisters& r, int64_t v) {
                if (v < min || v > max) out_of_range(name, v);
                field(r) = v;
            });
        f.min = min;
        f.max = max;
        add(f);
    };
    flag("ReverseX", true, [](CameraRegisters& r) -> bool& { return r.reverse_x; });
    choice("TestPattern", false, {{"Off", 0}, {"GreyDiagonalRamp", 1}, {"ColorBars", 2}},
           [](CameraRegisters& r) -> int64_t& { return r.test_pattern; });
    choice("AcquisitionMode", true, {{"Continuous", 0}, {"SingleFrame", 1}, {"MultiFrame", 2}},
           [](CameraRegisters& r) -> int64_t& { return r.acquisition_mode; });
    bounded("AcquisitionFrameCount", 1, 65535, [](CameraRegisters& r) -> int64_t& { return r.frame_count; });
    flag("AcquisitionFrameRateEnable", true, [](CameraRegisters& r) -> bool& { return r.frame_rate_enable; });
    auto real = [&](const char* name, double min, double max, const char* unit,
                    std::function<double&(CameraRegisters&)> field) {
        Feature f(name, K::Float, true);
        f.fmin = min;
        f.fmax = max;
        f.unit = unit;
        f.streamable = true;
        f.get_float = [cam, field] {
            std::lock_guard<std::mutex> g(cam->m);
            return field(cam->regs);
        };
        f.set_float = [cam, field, name, min, max](double v) {
            // Written this way, the comparison also refuses NaN, for which both tests are false.
            if (!(v >= min && v <= max))
                fail_as<GenICam::OutOfRangeException>(name, std::to_string(v) + " is not a valid value");
            std::lock_guard<std::mutex> g(cam->m);
            field(cam->regs) = v;
            // Wakes whatever waits on the camera's condition variable, so it sees the new value.
            cam->cv.notify_all();
        };
        add(f);
    };
    real("AcquisitionFrameRate", 1, 10000, "Hz", [](CameraRegisters& r) -> double& { return r.frame_rate; });
    auto command = [&](const char* name, std::function<void()> run) {
        Feature f(name, K::Command, true);
        f.execute = std::move(run);
        add(f);
    };
    command("AcquisitionStart", [cam] { cam->acquisition_start("AcquisitionStart"); });
    command("AcquisitionStop", [cam] { cam->acquisition_stop(); });
    choice("TriggerMode", true, {{"Off", 0}, {"On", 1}}, [](CameraRegisters& r) -> int64_t& { return r.trigger_mode; });
    {
        Feature f("TriggerSource", K::Enum, true);
        f.entries = {{"Software", 0}};
        f.get_int = [] { return 0; };
        // Software (0) is the only source, so every other value is refused and nothing is stored.
        f.set_int = [](int64_t v) {
            if (v != 0) out_of_range("TriggerSource", v);
        };
        add(f);
    }
    command("TriggerSoftware", [cam] { cam->trigger(); });
    real("ExposureTime", 10, 1000000, "us", [](CameraRegisters& r) -> double& { return r.exposure_time; });
    real("Gain", 0, 24, "dB", [](CameraRegisters& r) -> double& { return r.gain; });
    flag(
        "ChunkModeActive", true, [](CameraRegisters& r) -> bool& { return r.chunk_mode; }, "TLParamsLocked");
    {
        Feature sel = int_reg(
            "ChunkSelector", true, [](CameraRegisters& r) { return r.chunk_selector; },
            [](CameraRegisters& r, int64_t v) {
                if (v < 0 || v > 5) out_of_range("ChunkSelector", v);
                r.chunk_selector = v;
            });
        sel.kind = K::Enum;
        sel.entries = kChunkEntries;
        sel.selected = "ChunkEnable";
        add(sel);
        Feature en = int_reg(
            "ChunkEnable", true,
            [](CameraRegisters& r) { return static_cast<int64_t>(r.chunk_enable >> r.chunk_selector & 1); },
            [](CameraRegisters& r, int64_t v) {
                if (v != 0 && v != 1) out_of_range("ChunkEnable", v);
                const uint32_t bit = 1u << r.chunk_selector;
                r.chunk_enable = v ? (r.chunk_enable | bit) : (r.chunk_enable & ~bit);
            });
        en.kind = K::Bool;
        // The value depends on the selector, so writing the selector drops its cached value.
        en.invalidated_by = {"ChunkSelector"};
        add(en);
    }
    // Set and cleared by the streams as they start and stop, which drop its cached value themselves
    // (Camera::lock_flag_changed), as a producer writing it through the node map would: every geometry read
    // asks it whether the geometry is locked, so it stays cached.
    add(int_reg(
        "TLParamsLocked", true, [](CameraRegisters& r) { return r.tl_params_locked; },
        [](CameraRegisters& r, int64_t v) { r.tl_params_locked = v; }));
    {
        Feature f("DeviceScratch", K::Register, true);
        f.length = 16;
        f.get_text = [cam] {
            std::lock_guard<std::mutex> g(cam->m);
            return std::string(reinterpret_cast<const char*>(cam->regs.scratch), 16);
        };
        f.set_text = [cam](const std::string& v) {
            std::lock_guard<std::mutex> g(cam->m);
            // At most 16 bytes are copied; a shorter write changes only the leading bytes and
            // leaves the rest as they were.
            std::memcpy(cam->regs.scratch, v.data(), std::min<size_t>(16, v.size()));
        };
        add(f);
    }
    add(int_reg(
        "UserValue", true, [](CameraRegisters& r) { return r.user_value; },
        [](CameraRegisters& r, int64_t v) { r.user_value = v; }));
    bounded("SimIncompleteEveryN", 0, 1000000, [](CameraRegisters& r) -> int64_t& { return r.incomplete_every; });
    bounded("SimFrameDelayMs", 0, 10000, [](CameraRegisters& r) -> int64_t& { return r.frame_delay_ms; });
    {
        Feature a("SimAcquisitionActive", K::Bool);
        a.changes_by_itself = true;  // ends with the last frame of a single or multi-frame acquisition
        a.get_int = [cam] {
            std::lock_guard<std::mutex> g(cam->m);
            return static_cast<int64_t>(cam->transmitting);
        };
        add(a);
    }
    // The limits the geometry features' pMax read.
    auto limit = [&](const char* name, const char* by, std::function<int64_t(CameraRegisters&)> get) {
        Feature f = int_reg(name, false, std::move(get));
        f.hidden = true;
        f.invalidated_by = {by};
        add(f);
    };
    limit("WidthLimit", "OffsetX", [sw](CameraRegisters& r) { return sw - r.offset_x; });
    limit("HeightLimit", "OffsetY", [sh](CameraRegisters& r) { return sh - r.offset_y; });
    limit("OffsetXLimit", "Width", [sw](CameraRegisters& r) { return sw - r.width; });
    limit("OffsetYLimit", "Height", [sh](CameraRegisters& r) { return sh - r.height; });
    return t;
}

Tarvo::IZtInterface* DeviceImpl::GetIZtInterface() {
    enter(PELKORA_OP(IZtDevice, GetIZtInterface));
    return iface_;
}

Tarvo::IZtPort* DeviceImpl::GetLocalIZtPort() {
    return borrowed(this, PELKORA_OP(IZtDevice, GetLocalIZtPort), local_.get());
}

Tarvo::IZtDeviceInfo* DeviceImpl::GetIZtDeviceInfo() {
    return borrowed(this, PELKORA_OP(IZtDevice, GetIZtDeviceInfo), info_);
}

Tarvo::IZtPort* DeviceImpl::GetRemoteIZtPort() {
    return borrowed(this, PELKORA_OP(IZtDevice, GetRemoteIZtPort), remote_.get());
}

uint32_t DeviceImpl::GetDataStreamCount() {
    return info_value(this, PELKORA_OP(IZtDevice, GetDataStreamCount), camera_->spec.streams);
}

Tarvo::IZtDataStreamReleasable* DeviceImpl::CreateIZtDataStream(size_t index, uint32_t reserved) {
    constexpr const char* op = PELKORA_OP(IZtDevice, CreateIZtDataStream);
    enter(op);
    if (take_null(op)) return nullptr;
    if (reserved != 0)
        fail(op, "reserved argument " + std::to_string(reserved) + " is not 0", GenTLCode::InvalidParameter);
    // The reserved argument and the index are checked before any lookup.
    check_index(op, index, camera_->spec.streams);
    // A released stream object of this index is opened again rather than a new one made (with its engine
    // and buffer objects), so that open-close loops do not grow.
    DataStreamImpl* reused = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        // A released stream object with this index is looked for under the device lock; it brings
        // back its engine and buffer objects.
        for (DataStreamImpl* s : streams_)
            if (s->engine()->index == index && s->released()) reused = s;
    }
    std::shared_ptr<StreamEngine> engine =
        reused ? reused->engine() : std::make_shared<StreamEngine>(camera_, static_cast<uint32_t>(index));
    {
        std::lock_guard<std::mutex> g(camera_->m);
        // The slot table is grown to the stream count on first use.
        if (camera_->streams.size() < camera_->spec.streams) camera_->streams.resize(camera_->spec.streams);
        // A slot is taken while any stream object holds it, including one opened by another device
        // on the same camera.
        if (camera_->streams[index])
            fail(op, "stream " + std::to_string(index) + " of camera " + id() + " is open", GenTLCode::ResourceInUse);
        camera_->streams[index] = engine;
    }
    if (reused) {
        reused->reopen();
        return reused;
    }
    // A new stream is built outside the camera lock and then recorded under the device lock.
    auto* s = new DataStreamImpl(this, engine);
    std::lock_guard<std::mutex> g(m_);
    streams_.push_back(s);
    return s;
}

void DeviceImpl::AcquisitionStart() {
    constexpr const char* op = PELKORA_OP(IZtDevice, AcquisitionStart);
    enter(op);
    if (flags_ == ZtGenTL_1_5::DEVICE_ACCESS_READONLY) fail(op, "device opened read-only", GenTLCode::AccessDenied);
    camera_->acquisition_start(op);
}

void DeviceImpl::AcquisitionStop() {
    constexpr const char* op = PELKORA_OP(IZtDevice, AcquisitionStop);
    enter(op);
    if (flags_ == ZtGenTL_1_5::DEVICE_ACCESS_READONLY) fail(op, "device opened read-only", GenTLCode::AccessDenied);
    camera_->acquisition_stop();
}

bool DeviceImpl::IsDeviceLost() {
    enter(PELKORA_OP(IZtDevice, IsDeviceLost));
    // When take_raw yields a value, that value decides the result instead of the camera's flag.
    if (auto r = take_raw(PELKORA_OP(IZtDevice, IsDeviceLost))) return *r != 0;
    return camera_->lost.load();
}

void DeviceImpl::close(const std::string& reason) {
    // Runs once per opening: the exchange makes later calls return at once, and reopen clears the
    // flag.
    if (closed_.exchange(true)) return;
    std::vector<DataStreamImpl*> streams;
    {
        std::lock_guard<std::mutex> g(m_);
        // The list is copied so that stop runs without the device lock; stop takes the engine and
        // camera locks itself.
        streams = streams_;
    }
    for (DataStreamImpl* s : streams) s->stop(reason);
    bool last;
    {
        std::lock_guard<std::mutex> g(camera_->m);
        auto& o = camera_->openers;
        o.erase(std::remove_if(o.begin(), o.end(), [&](const Camera::Opener& x) { return x.device == this; }), o.end());
        last = o.empty();
        // When this device was the last opener, the transport-layer lock is cleared whatever the
        // streams' state.
        if (last) camera_->regs.tl_params_locked = 0;
        // This device's streams give their slots back, so another opener may open them.
        for (DataStreamImpl* s : streams)
            for (auto& e : camera_->streams)
                if (e == s->engine()) e.reset();
    }
    // The generator is stopped only for the last opener, after the camera lock is released.
    if (last) camera_->stop_generator();
}

void DeviceImpl::Release() {
    bump(Counter::Release);
    if (!mark_released()) return;
    close("aborted: object released");
    // The interface gets this object back after close, once it is marked released.
    iface_->recycle(this);
}

void DeviceImpl::reopen(int32_t flags) {
    flags_ = flags;
    stream_selector_ = 0;
    local_->reset(false);
    // The remote port refuses writes again only if the new opening is read-only.
    remote_->reset(flags == ZtGenTL_1_5::DEVICE_ACCESS_READONLY);
    closed_ = false;
    // Advances the opening count that each stream records through opening() when it is made or
    // reopened.
    ++opening_;
    revive();
}

void DeviceImpl::on_session_end() {
    Module::on_session_end();
    // The base class runs first; close then stops the streams with the "library terminated"
    // reason.
    close("aborted: library terminated");
}

}  // namespace pelkora_sdk::tl
