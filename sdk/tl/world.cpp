// world.cpp — the simulated hardware: tables, cameras, the frame generator thread, and the stream side of
// delivering a frame.
#include "tl/world.h"

#include <algorithm>
#include <chrono>

#include "common/errors.h"
#include "pelkora_sdk/fork.h"
#include "tl/modules.h"

namespace pelkora_sdk::tl {

namespace {

// The tables are made while the library loads, not by a first use that a fork() could land in the middle of
// (a function's static would leave its guard taken in the child), and never destroyed: a camera keeps its row.
const std::vector<CameraSpec>* const kCameraTable = new std::vector<CameraSpec>{
    {"SIM-0001",
     "SimCam-Mono",
     "SimGEV0",
     {{"Mono8", 0x01080001},
      {"Mono10", 0x01100003},
      {"Mono12", 0x01100005},
      {"Mono10p", 0x010A0046},
      {"Mono12p", 0x010C0047}},
     2048,
     2048,
     1,
     0xC0A80A0B,
     0xFFFFFF00,
     0x005043000001},
    {"SIM-0002",
     "SimCam-Color",
     "SimGEV0",
     {{"BayerRG8", 0x01080009}, {"BayerRG12p", 0x010C0059}, {"RGB8", 0x02180014}, {"BGR8", 0x02180015}},
     2448,
     2048,
     1,
     0xC0A80A0C,
     0xFFFFFF00,
     0x005043000002},
    {"SIM-0003",
     "SimCam-Dual",
     "SimU3V0",
     {{"Mono8", 0x01080001}, {"Mono16", 0x01100007}, {"YCbCr422_8", 0x0210003B}},
     640,
     480,
     2},
};

const std::vector<InterfaceSpec>* const kInterfaceTable = new std::vector<InterfaceSpec>{
    {"SimGEV0", "Pelkora simulated GigE Vision interface", "GEV", 2},
    {"SimU3V0", "Pelkora simulated USB3 Vision interface", "U3V", 1},
};

}  // namespace

const std::vector<CameraSpec>& camera_table() { return *kCameraTable; }

const std::vector<InterfaceSpec>& interface_table() { return *kInterfaceTable; }

uint32_t format_bits(uint32_t pixel_format) { return (pixel_format >> 16) & 0xFF; }

size_t line_pitch(int64_t width, uint32_t pixel_format) {
    return (static_cast<size_t>(width) * format_bits(pixel_format) + 7) / 8;
}

// ---- camera ----

Camera::Camera(const CameraSpec& s) : spec(s) {
    regs.width = s.sensor_width;
    regs.height = s.sensor_height;
    regs.pixel_format = s.formats.front().second;
}

Camera::~Camera() { stop_generator(); }

int64_t Camera::payload_size() const {
    return static_cast<int64_t>(line_pitch(regs.width, regs.pixel_format)) * regs.height +
           (regs.chunk_mode ? static_cast<int64_t>(kChunkTrailer) : 0);
}

FrameConfig Camera::frame_config() const {
    FrameConfig c;
    c.width = regs.width;
    c.height = regs.height;
    c.offset_x = regs.offset_x;
    c.offset_y = regs.offset_y;
    c.pixel_format = regs.pixel_format;
    c.reverse_x = regs.reverse_x;
    c.test_pattern = regs.test_pattern;
    c.chunk_mode = regs.chunk_mode;
    c.chunk_enable = regs.chunk_enable;
    c.exposure_time = regs.exposure_time;
    c.gain = regs.gain;
    c.incomplete_every = regs.incomplete_every;
    return c;
}

void Camera::acquisition_start(const char* where) {
    std::lock_guard<std::mutex> g(m);
    if (lost) fail(where, "device lost", GenTLCode::IO);
    transmitting = true;
    frames_sent = 0;
    triggers = 0;
    ensure_generator();
    cv.notify_all();
}

void Camera::acquisition_stop() {
    std::lock_guard<std::mutex> g(m);
    transmitting = false;
    triggers = 0;
    cv.notify_all();
}

void Camera::trigger() {
    std::lock_guard<std::mutex> g(m);
    if (transmitting && regs.trigger_mode == 1) ++triggers;
    cv.notify_all();
}

void Camera::buffer_freed() {
    {
        std::lock_guard<std::mutex> g(m);
        ++free_epoch;
    }
    cv.notify_all();
}

void Camera::ensure_generator() {
    if (generator_.joinable() || lost) return;
    generator_stop_ = false;
    generator_ = std::thread([this] { run_generator(); });
}

void Camera::stop_generator() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m);
        generator_stop_ = true;
        transmitting = false;
        t = std::move(generator_);
    }
    cv.notify_all();
    if (t.joinable()) t.join();
}

void Camera::lose() {
    lost = true;
    stop_generator();
    std::vector<std::shared_ptr<StreamEngine>> engines;
    std::vector<Module*> devices;
    {
        std::lock_guard<std::mutex> g(m);
        engines = streams;
        for (const auto& o : openers) devices.push_back(o.device);
    }
    for (const auto& e : engines) {
        if (!e) continue;
        {
            std::lock_guard<std::mutex> g(e->m);
            e->wake_epoch = next_wake_point();
            e->wake_reason = "device lost";
            e->wake_code = GenTLCode::IO;
        }
        e->cv.notify_all();
    }
    for (Module* d : devices) d->post(Tarvo::EZtCallbackType::GenTLDeviceError, -1010, "device lost");
}

void Camera::lock_flag_changed() noexcept { feature_written(nullptr, "TLParamsLocked"); }

void Camera::feature_written(const Module* by, const std::string& feature) noexcept {
    // Marking runs no callback and waits for no node-map lock, so it is done in place: each other opener's
    // port is held only to read its map (Port::m_, which a first GetINodeMap keeps while it parses the XML,
    // a bounded wait), and the feature's name is copied into a heap string to find its node. The write that
    // called this has taken effect and is not reported failed: running out of memory there ends the process.
    std::lock_guard<std::mutex> g(m);
    for (const auto& o : openers)
        if (o.device && o.device != by) static_cast<DeviceImpl*>(o.device)->remote_port().invalidate(feature);
}

void Camera::run_generator() {
    using clock = std::chrono::steady_clock;
    FrameWriter writer;
    std::vector<std::pair<std::shared_ptr<StreamEngine>, StreamEngine::Claim>> claims;
    std::unique_lock<std::mutex> g(m);
    auto next = clock::now();
    while (!generator_stop_) {
        if (!transmitting) {
            cv.wait(g);
            next = clock::now();
            continue;
        }
        if (regs.trigger_mode == 1) {
            if (triggers == 0) {
                cv.wait(g);
                continue;
            }
            --triggers;
        } else if (regs.frame_rate_enable) {
            const auto now = clock::now();
            if (now < next) {
                cv.wait_until(g, next);
                continue;
            }
            const auto period = std::chrono::duration_cast<clock::duration>(
                std::chrono::duration<double>(1.0 / std::max(regs.frame_rate, 1.0)));
            next += period;
            if (next < now) next = now;  // after a stall, no burst of catch-up frames
        } else {
            // Free run: the next frame starts as soon as a grabbing stream has a free buffer.
            bool wanted = false;
            for (const auto& s : streams)
                if (s && s->wants_frame()) wanted = true;
            if (!wanted) {
                const uint64_t epoch = free_epoch;
                cv.wait(g, [&] { return generator_stop_ || !transmitting || free_epoch != epoch; });
                continue;
            }
        }
        if (regs.frame_delay_ms > 0) {
            cv.wait_for(g, std::chrono::milliseconds(regs.frame_delay_ms), [&] { return generator_stop_; });
            if (generator_stop_) break;
        }
        // Each stream's frame is claimed for its current run together with the configuration, under this
        // lock, as a start takes its buffers' size under it: a run never gets a frame made before it began.
        const FrameConfig config = frame_config();
        for (const auto& s : streams) {
            StreamEngine::Claim c;
            if (s && s->claim(c)) claims.emplace_back(s, std::move(c));
        }
        g.unlock();
        for (auto& [s, c] : claims) s->produce(config, writer, c);
        claims.clear();
        g.lock();
        ++frames_sent;
        if ((regs.acquisition_mode == 1 && frames_sent >= 1) ||
            (regs.acquisition_mode == 2 && frames_sent >= static_cast<uint64_t>(regs.frame_count)))
            transmitting = false;
    }
}

// ---- world ----

World::World() { reset(); }

namespace {
// Each process's own hardware: a child made by fork() plugs in cameras of its own, never touching those
// the parent's threads were using.
PerProcess<World> g_world;

// Every camera object ever plugged in; kept so that no camera is destroyed on one of its own threads.
struct KeptCameras {
    std::mutex m;
    std::vector<std::shared_ptr<Camera>> all;
};
PerProcess<KeptCameras> g_kept;
}  // namespace

World& World::get() { return g_world.get(); }

void World::reset() {
    for (const auto& c : cameras) {
        if (!c) continue;
        std::lock_guard<std::mutex> g(c->m);
        if (!c->openers.empty())
            fail_as<GenICam::LogicalErrorException>("testing::ResetWorld", "camera " + c->spec.serial + " is open");
    }
    for (const auto& c : cameras)
        if (c) c->stop_generator();
    cameras.clear();
    for (const auto& spec : camera_table()) {
        cameras.push_back(std::make_shared<Camera>(spec));
        keep_camera(cameras.back());
    }
    interfaces_plugged.assign(interface_table().size(), true);
    ++device_generation;
    ++interface_generation;
}

std::shared_ptr<Camera> World::find(const std::string& serial) {
    for (const auto& c : cameras)
        if (c && c->spec.serial == serial) return c;
    return nullptr;
}

bool World::camera_visible(size_t row) const {
    const auto& c = cameras[row];
    if (!c || c->lost) return false;
    for (size_t i = 0; i < interface_table().size(); ++i)
        if (interface_table()[i].id == c->spec.interface_id) return interfaces_plugged[i];
    return false;
}

void keep_camera(const std::shared_ptr<Camera>& camera) {
    KeptCameras& k = g_kept.get();
    std::lock_guard<std::mutex> g(k.m);
    k.all.push_back(camera);
}

}  // namespace pelkora_sdk::tl
