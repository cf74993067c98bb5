// world.h — the simulated hardware: the camera table, the cameras plugged in now (process-wide, shared by
// every system), their registers, their openers, and each camera's frame generator thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelkora_sdk {
template <class T>
class PerProcess;
}

namespace pelkora_sdk::tl {

class StreamEngine;
class Module;

struct CameraSpec {
    std::string serial, model, interface_id;
    std::vector<std::pair<std::string, uint32_t>> formats;  // name, PFNC value; the first is the default
    int64_t sensor_width, sensor_height;
    uint32_t streams;
    // IP configuration of a GigE Vision camera (0 for others), as 32-bit address, mask and 48-bit MAC.
    int64_t ip_address = 0, subnet_mask = 0, mac_address = 0;
    bool gige() const { return ip_address != 0; }
};
const std::vector<CameraSpec>& camera_table();

struct InterfaceSpec {
    std::string id, display_name, tl_type;
    int32_t type;  // EZtInterfaceType bit
};
const std::vector<InterfaceSpec>& interface_table();

// Camera registers, as the remote features show them.
struct CameraRegisters {
    int64_t width = 0, height = 0, offset_x = 0, offset_y = 0;
    uint32_t pixel_format = 0;
    bool reverse_x = false;
    int64_t test_pattern = 0;      // 0 Off, 1 GreyDiagonalRamp, 2 ColorBars
    int64_t acquisition_mode = 0;  // 0 Continuous, 1 SingleFrame, 2 MultiFrame
    int64_t frame_count = 1;
    bool frame_rate_enable = true;
    double frame_rate = 100.0;
    int64_t trigger_mode = 0;  // 0 Off, 1 On
    double exposure_time = 10000.0;
    double gain = 0.0;
    bool chunk_mode = false;
    int64_t chunk_selector = 0;
    uint32_t chunk_enable = 0x3F;  // bit per ChunkSelector entry
    int64_t tl_params_locked = 0;
    std::string user_id;
    uint8_t scratch[16] = {};
    int64_t user_value = 0;
    int64_t incomplete_every = 0;
    int64_t frame_delay_ms = 0;
};

// What one frame is made of, taken from the registers when the generator starts the frame.
struct FrameConfig {
    int64_t width = 0, height = 0, offset_x = 0, offset_y = 0;
    uint32_t pixel_format = 0;
    bool reverse_x = false;
    int64_t test_pattern = 0;
    bool chunk_mode = false;
    uint32_t chunk_enable = 0;
    double exposure_time = 0, gain = 0;
    int64_t incomplete_every = 0;
    bool operator==(const FrameConfig&) const = default;
};

// Bits per pixel of a camera format; line pitch without padding.
uint32_t format_bits(uint32_t pixel_format);
size_t line_pitch(int64_t width, uint32_t pixel_format);
constexpr size_t kChunkTrailer = 64;

class Camera : public std::enable_shared_from_this<Camera> {
public:
    explicit Camera(const CameraSpec& spec);
    ~Camera();
    const CameraSpec& spec;

    std::mutex m;
    std::condition_variable cv;  // the generator's wake-up: start, stop, trigger, a free buffer
    CameraRegisters regs;

    // Openers, for access rules and status: the system that opened, and the access flags.
    struct Opener {
        const void* system;
        int32_t flags;
        Module* device;
    };
    std::vector<Opener> openers;
    std::atomic<bool> lost{false};
    std::vector<std::shared_ptr<StreamEngine>> streams;  // per stream index; null while closed

    // Acquisition (camera side)
    bool transmitting = false;
    uint64_t frames_sent = 0;  // since AcquisitionStart, for SingleFrame and MultiFrame
    uint64_t triggers = 0;     // software triggers not yet served
    uint64_t free_epoch = 0;   // bumped when a stream gets a free buffer back

    int64_t payload_size() const;      // of the current registers; m held
    FrameConfig frame_config() const;  // m held

    // Executes AcquisitionStart/Stop (m not held). Start throws when lost.
    void acquisition_start(const char* where);
    void acquisition_stop();
    void trigger();
    // A stream got a buffer back: wakes a generator waiting for one (no lock of the caller held).
    void buffer_freed();
    // Stops and joins the generator (m not held); called when the last opener goes, on loss and on end.
    void stop_generator();
    // Makes the camera lost: the generator stops, every stream's blocked retrieve wakes with an error.
    void lose();
    // Tells the cameras' node maps of every opener that the streams set or cleared TLParamsLocked, so a
    // cached value of it goes. Call without holding m.
    void lock_flag_changed() noexcept;
    // Tells the node maps of the other openers that `by` wrote `feature` through its node map, so their
    // cached values of it, and of what it invalidates, go as of each map's next use (on the thread using
    // it). Neither waits for those maps nor runs their callbacks. Call without holding m.
    void feature_written(const Module* by, const std::string& feature) noexcept;

private:
    void run_generator();
    void ensure_generator();  // m held
    std::thread generator_;
    bool generator_stop_ = false;
};

// Process-wide hardware: which cameras and interfaces are plugged in now.
class World {
public:
    static World& get();
    std::mutex m;
    // The camera of each table row now plugged in (a new object per plug-in), or null.
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<bool> interfaces_plugged;
    uint64_t device_generation = 0;  // bumped by each plug and unplug
    uint64_t interface_generation = 0;

    void reset();  // default topology and registers; refused while a camera is open
    std::shared_ptr<Camera> find(const std::string& serial);  // m held; null when absent
    bool camera_visible(size_t row) const;                    // plugged, not lost, its interface plugged; m held

private:
    World();
    friend class PerProcess<World>;
};

// Keeps a camera object for the process's life, so that none is destroyed on one of its own threads.
void keep_camera(const std::shared_ptr<Camera>& camera);

}  // namespace pelkora_sdk::tl
