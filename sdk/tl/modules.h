// modules.h — the concrete module objects of the simulated producer and the data-stream engine.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tarvo/IZtModules.h"
#include "Tarvo/TestSupport.h"
#include "image/image.h"
#include "pixel/block.h"
#include "tl/port.h"
#include "tl/session.h"
#include "tl/world.h"

namespace pelkora_sdk::tl {

class SystemImpl;
class InterfaceImpl;
class DeviceImpl;
class DataStreamImpl;
class StreamBufferImpl;

// Reads a module's own information values with the entry check and the test faults in one place.
template <class T>
T info_value(const Module* m, const char* op, T value) {
    m->enter_session(op);
    if constexpr (std::is_same_v<T, Tarvo::gcstring>) {
        if (auto t = take_text(op)) return Tarvo::gcstring(*t);
    } else {
        if (auto r = take_raw(op)) return static_cast<T>(*r);
    }
    return value;
}

// A borrowed pointer getter: the entry check, then the test fault that returns null, then the pointer.
template <class T>
T* borrowed(const Module* m, const char* op, T* p) {
    m->enter_session(op);
    if (take_null(op)) return nullptr;
    return p;
}

// ---- system ----

class SystemImpl final : public Tarvo::IZtSystemReleasable, public Module, public Tarvo::IZtSystemInfo {
public:
    explicit SystemImpl(int32_t interface_mask);
    // IZtSystem
    Tarvo::EZtSystemVendor_t GetSystemVendor() override;
    Tarvo::IZtPort* GetIZtPort() override;
    Tarvo::IZtSystemInfo* GetIZtSystemInfo() override;
    bool UpdateInterfaceList() override;
    uint32_t GetInterfaceCount() override;
    Tarvo::IZtInterface* GetIZtInterface(size_t index) override;
    Tarvo::IZtDeviceReleasable* CreateFirstIZtDevice(Tarvo::DEVICE_ACCESS_FLAGS flags) override;
    void Release() override;
    // IZtSystemInfo
    Tarvo::gcstring GetID() override;
    Tarvo::gcstring GetVendor() override;
    Tarvo::gcstring GetModel() override;
    Tarvo::gcstring GetVersion() override;
    Tarvo::gcstring GetTLType() override;
    Tarvo::gcstring GetName() override;
    Tarvo::gcstring GetPathName() override;
    Tarvo::gcstring GetDisplayName() override;
    int32_t GetCharEncoding() override;
    uint32_t GetGenTLVersionMajor() override;
    uint32_t GetGenTLVersionMinor() override;

    void on_session_end() override;
    int32_t mask() const { return mask_; }
    // The interface objects of this system for the rows of interface_table() in its mask (made once).
    InterfaceImpl* interface_for_row(size_t row);
    void restart();  // a released system reused by CreateIZtSystem

private:
    int32_t mask_;
    std::unique_ptr<Port> port_;
    std::mutex m_;
    std::vector<InterfaceImpl*> all_;     // by interface_table row; null when not in the mask
    std::vector<InterfaceImpl*> listed_;  // the current list
    bool listed_once_ = false;
};

// A released system of the current session with this interface mask, made live again; null when none.
SystemImpl* take_released_system(int32_t mask);

// ---- interface ----

class DeviceInfoImpl;

class InterfaceImpl final : public Tarvo::IZtInterface, public Module, public Tarvo::IZtInterfaceInfo {
public:
    InterfaceImpl(SystemImpl* system, size_t row);
    // IZtInterface
    Tarvo::IZtSystem* GetIZtSystem() override;
    Tarvo::IZtPort* GetIZtPort() override;
    Tarvo::IZtInterfaceInfo* GetIZtInterfaceInfo() override;
    bool UpdateDeviceList() override;
    uint64_t GetUpdateDeviceListTimeout() override;
    void SetUpdateDeviceListTimeout(uint64_t timeout_ms) override;
    uint32_t GetDeviceCount() override;
    Tarvo::IZtDeviceInfo* GetIZtDeviceInfo(size_t index) override;
    bool IsDeviceAvailable(size_t index, Tarvo::DEVICE_ACCESS_FLAGS flags) override;
    Tarvo::IZtDeviceReleasable* CreateIZtDeviceById(const Tarvo::gcstring& id,
                                                    Tarvo::DEVICE_ACCESS_FLAGS flags) override;
    Tarvo::IZtDeviceReleasable* CreateIZtDeviceByIndex(size_t index, Tarvo::DEVICE_ACCESS_FLAGS flags) override;
    Tarvo::IZtDeviceReleasable* CreateFirstIZtDevice(Tarvo::DEVICE_ACCESS_FLAGS flags) override;
    Tarvo::EZtInterfaceType_t GetInterfaceType() override;
    // IZtInterfaceInfo
    Tarvo::gcstring GetID() override;
    Tarvo::gcstring GetDisplayName() override;
    Tarvo::gcstring GetTLType() override;

    // Usable: the system is not released and the interface was not dropped after an unplug.
    void enter_usable(const char* op) const;
    SystemImpl* system() const { return system_; }
    const InterfaceSpec& spec() const;
    size_t row() const { return row_; }
    // Opens a camera of this interface (by table row) for flags, or throws.
    Tarvo::IZtDeviceReleasable* open(const char* op, size_t camera_row, int32_t flags);
    // The first camera in table order that flags allow, or throws "no device found"; false when none.
    DeviceImpl* open_first(const char* op, int32_t flags, bool throw_when_none);
    void fill_list_silently();  // the first scan by CreateFirst/ById: fills a never-filled list
    void mark_dropped() { dropped_ = true; }
    void recycle(DeviceImpl* device);  // a released device, for the next open of its camera
    void restart();                    // the system was reused: lists start empty again
    bool dropped() const { return dropped_; }

private:
    std::vector<size_t> scan() const;  // camera rows visible now
    DeviceInfoImpl* info_for_row(size_t row);

    SystemImpl* system_;
    size_t row_;
    std::unique_ptr<Port> port_;
    std::mutex m_;
    std::vector<size_t> listed_;  // camera rows
    bool listed_once_ = false;
    uint64_t list_timeout_ = 1000;
    std::map<size_t, DeviceInfoImpl*> infos_;  // one per device ID for the system's life
    std::atomic<bool> dropped_{false};
    int64_t selector_ = 0;
    std::vector<DeviceImpl*> released_devices_;
};

// Device information, with a live access status.
class DeviceInfoImpl final : public Tarvo::IZtDeviceInfo {
public:
    DeviceInfoImpl(const Module* owner, const CameraSpec& spec, const InterfaceSpec& iface, const void* system);
    Tarvo::gcstring GetID() override;
    Tarvo::gcstring GetVendor() override;
    Tarvo::gcstring GetModel() override;
    Tarvo::gcstring GetTLType() override;
    Tarvo::gcstring GetDisplayName() override;
    int32_t GetAccessStatus() override;
    Tarvo::gcstring GetUserDefinedName() override;
    Tarvo::gcstring GetSerialNumber() override;
    Tarvo::gcstring GetVersion() override;
    uint64_t GetTimestampFrequency() override;
    int32_t status() const;

private:
    const Module* owner_;
    const CameraSpec& spec_;
    const InterfaceSpec& iface_;
    const void* system_;
};

// ---- device ----

class DeviceImpl final : public Tarvo::IZtDeviceReleasable, public Module {
public:
    DeviceImpl(InterfaceImpl* iface, std::shared_ptr<Camera> camera, int32_t flags, DeviceInfoImpl* info);
    Tarvo::IZtInterface* GetIZtInterface() override;
    Tarvo::IZtPort* GetLocalIZtPort() override;
    Tarvo::IZtDeviceInfo* GetIZtDeviceInfo() override;
    Tarvo::IZtPort* GetRemoteIZtPort() override;
    uint32_t GetDataStreamCount() override;
    Tarvo::IZtDataStreamReleasable* CreateIZtDataStream(size_t index, uint32_t reserved) override;
    void AcquisitionStart() override;
    void AcquisitionStop() override;
    bool IsDeviceLost() override;
    void Release() override;
    void on_session_end() override;

    const std::shared_ptr<Camera>& camera() const { return camera_; }
    Port& remote_port() { return *remote_; }
    void reopen(int32_t flags);  // a released device of the same camera, opened again
    // Bumped by each reopen: a stream of an earlier opening stays refused.
    uint64_t opening() const { return opening_.load(); }
    InterfaceImpl* iface() const { return iface_; }
    // Gives the camera back: streams stop (blocked retrieves wake with reason), the generator stops when
    // nobody is left.
    void close(const std::string& reason);

private:
    FeatureTable remote_features();
    FeatureTable local_features();
    InterfaceImpl* iface_;
    std::shared_ptr<Camera> camera_;
    int32_t flags_;
    DeviceInfoImpl* info_;
    std::unique_ptr<Port> local_, remote_;
    std::mutex m_;
    std::vector<DataStreamImpl*> streams_;  // every stream object opened through this device (reused)
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> opening_{0};
    int64_t stream_selector_ = 0;
};

// ---- data stream engine ----

class ArrayState;
// Wakes an array's waiting RetrieveBuffer (no stream lock held by the caller).
void notify_array(const std::shared_ptr<ArrayState>& array);
// The library-wide order in which buffers reach output queues.
uint64_t next_output_sequence();
// Stamps a wake-up of a stream's waiters: later than every wake-up point taken so far (pelkora_sdk/waits.h).
uint64_t next_wake_point();

// One delivered frame's values, kept with its buffer.
struct FrameInfo {
    uint64_t frame_id = 0, timestamp_ns = 0;
    size_t width = 0, height = 0, x_offset = 0, y_offset = 0;
    uint32_t pixel_format = 0;
    size_t size_filled = 0, delivered_height = 0, image_bytes = 0;
    bool incomplete = false, chunks = false;
    bool larger_than_buffer = false;  // the frame's image did not fit the buffer
};

class StreamEngine {
public:
    StreamEngine(std::shared_ptr<Camera> cam, uint32_t stream_index) : camera(std::move(cam)), index(stream_index) {}
    std::shared_ptr<Camera> camera;
    const uint32_t index;
    DataStreamImpl* owner = nullptr;

    std::mutex m;
    std::condition_variable cv;  // consumers: output queued, stop, release, loss
    size_t num_buffers = 8;
    std::vector<StreamBufferImpl*> buffers;  // announced now
    std::vector<StreamBufferImpl*> made;     // every buffer object of this stream; retired ones are reused
    std::deque<StreamBufferImpl*> input, output;
    bool grabbing = false, closed = false;
    uint64_t acquisition = 0;  // bumped by each start and stop: a frame being filled across one is dropped
    uint64_t limit = 0, produced = 0, delivered = 0, underrun = 0, started = 0;
    uint64_t wake_epoch = 0;  // stamped by stop, release and loss: waits begun before wake with an error
    bool stopped = false;     // stopped since its last start: no frame is to come, a wait ends at once
    std::string wake_reason;
    GenTLCode wake_code = GenTLCode::Abort;
    bool newest_only = false;
    // NewestOnly: the block a frame is written into while the only free buffer is the one waiting for output,
    // so that the waiting frame stays whole and retrievable until the new one takes its place.
    pixel::BlockRef spare_block;
    std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>> recent;  // deliveries of the last second
    std::vector<std::weak_ptr<ArrayState>> arrays;

    // A frame the generator claimed for one run of this stream, and the memory it is written into.
    struct Claim {
        uint64_t n = 0, run = 0;
        StreamBufferImpl* buffer = nullptr;  // null: written into the spare block (or lost, when no block)
        pixel::BlockRef block;
        size_t capacity = 0;
    };
    // The generator's side, under the camera's lock (taken by the caller) with the frame's configuration:
    // claims the next frame of the current run. False when the stream takes no frame now.
    bool claim(Claim& c);
    // The generator's side, no lock held: writes the claimed frame and delivers it, unless its run has ended.
    void produce(const FrameConfig& config, class FrameWriter& writer, Claim& c);
    // True when this stream would take a frame now and has a free buffer; m not held.
    bool wants_frame();
};

// ---- data stream ----

class DataStreamImpl final : public Tarvo::IZtDataStreamReleasable, public Module, public Tarvo::IZtDataStreamInfo {
public:
    DataStreamImpl(DeviceImpl* device, std::shared_ptr<StreamEngine> engine);
    // IZtDataStream
    Tarvo::IZtDevice* GetIZtDevice() override;
    Tarvo::IZtPort* GetIZtPort() override;
    Tarvo::IZtDataStreamInfo* GetIZtDataStreamInfo() override;
    size_t GetNumBuffers() override;
    void SetNumBuffers(size_t count) override;
    Tarvo::IZtStreamBufferReleasable* RetrieveBuffer(uint32_t timeout_ms,
                                                     Tarvo::EZtTimeoutHandling_t handling) override;
    // RetrieveBuffer for a wait that began at the wake-up point `since`.
    Tarvo::IZtStreamBufferReleasable* retrieve_since(uint64_t since, uint32_t timeout_ms,
                                                     Tarvo::EZtTimeoutHandling_t handling);
    void StartAcquisition(uint64_t num_to_acquire, ZtGenTL_1_5::ACQ_START_FLAGS flags) override;
    void StopAcquisition(ZtGenTL_1_5::ACQ_STOP_FLAGS flags) override;
    bool IsGrabbing() override;
    double GetCurrentFPS() override;
    double GetCurrentBPS() override;
    void Release() override;
    // IZtDataStreamInfo
    Tarvo::gcstring GetID() override;
    uint64_t GetNumDelivered() override;
    uint64_t GetNumUnderrun() override;
    size_t GetNumAnnounced() override;
    size_t GetNumQueued() override;
    size_t GetNumAwaitDelivery() override;
    uint64_t GetNumStarted() override;
    size_t GetPayloadSize() override;
    bool DefinesPayloadSize() override;
    Tarvo::gcstring GetTLType() override;
    size_t GetNumChunksMax() override;
    size_t GetBufAnnounceMin() override;
    size_t GetBufAlignment() override;

    void on_session_end() override;
    const std::shared_ptr<StreamEngine>& engine() const { return engine_; }
    DeviceImpl* device() const { return device_; }
    // Stops the engine (stream side); wakes blocked retrieves with reason when not empty.
    void stop(const std::string& reason);
    // Hands over one output buffer, or null when none; m of the engine held.
    StreamBufferImpl* take_output_locked();
    // A released stream opened again: a fresh engine state on the same engine and buffer objects.
    void reopen();
    // Takes a buffer back from a consumer (its Release).
    void give_back(StreamBufferImpl* buffer);
    // The device that opened this stream was released (and may have been opened again since).
    bool orphaned() const { return device_->released() || device_->opening() != device_opening_; }

private:
    std::pair<double, double> rates();
    DeviceImpl* device_;
    uint64_t device_opening_;
    std::shared_ptr<StreamEngine> engine_;
    std::unique_ptr<Port> port_;
};

// ---- stream buffer ----

class StreamBufferImpl final : public Tarvo::IZtStreamBufferReleasable,
                               public Module,
                               public Tarvo::IZtStreamBufferInfo {
public:
    StreamBufferImpl(DataStreamImpl* stream, size_t number);
    // IZtStreamBuffer
    Tarvo::IZtDataStream* GetIZtDataStream() override;
    Tarvo::IZtPort* GetIZtPort() override;
    Tarvo::IZtStreamBufferInfo* GetIZtStreamBufferInfo() override;
    Tarvo::IZtImage* GetIZtImage() override;
    GenApi::INodeMap* GetChunkINodeMap() override;
    void Release() override;
    // IZtStreamBufferInfo
    void* GetBase() override;
    size_t GetSize() override;
    void* GetUserPtr() override;
    uint64_t GetTimestamp() override;
    bool IsNewData() override;
    bool IsQueued() override;
    bool IsAcquiring() override;
    bool IsIncomplete() override;
    Tarvo::gcstring GetTLType() override;
    size_t GetSizeFilled() override;
    size_t GetWidth() override;
    size_t GetHeight() override;
    size_t GetXOffset() override;
    size_t GetYOffset() override;
    size_t GetXPadding() override;
    size_t GetYPadding() override;
    uint64_t GetFrameID() override;
    bool IsImagePresent() override;
    size_t GetImageOffset() override;
    size_t GetPayloadType() override;
    uint64_t GetPixelFormat() override;
    uint64_t GetPixelFormatNamespace() override;
    size_t GetDeliveredImageHeight() override;
    size_t GetDeliveredChunkPayloadSize() override;
    uint64_t GetChunkLayoutID() override;
    Tarvo::gcstring GetFileName() override;
    int32_t GetPixelEndianness() override;
    size_t GetDataSize() override;
    uint64_t GetTimestampNS() override;
    bool IsDataLargerThanBuffer() override;
    bool ContainsChunkData() override;

    // Engine state, guarded by the engine's m.
    enum class State { Input, Filling, Output, Held, Retired };
    State state = State::Input;
    pixel::BlockRef block;
    size_t size = 0;
    FrameInfo frame;
    uint64_t sequence = 0;           // library-wide order of queuing to output
    bool retire_on_release = false;  // announced anew while held: its Release frees it instead of queuing

    // Points the image at the frame just delivered (engine m held).
    void show_frame();
    // Drops the memory (a retired buffer): the image then refuses access.
    void retire();
    DataStreamImpl* stream() const { return stream_; }

private:
    template <class T>
    T frame_value(const char* op, T FrameInfo::*field);
    DataStreamImpl* stream_;
    std::unique_ptr<Port> port_;
    image::Image image_;
    std::unique_ptr<Port> chunk_port_;
    GenApi::INodeMap* chunk_map_ = nullptr;
    std::mutex chunk_m_;
};

// ---- frames ----

// Writes frames of one configuration at memory speed: each line is a copy from precomputed lines.
class FrameWriter {
public:
    // Writes frame n into dst (at least image bytes + spare); returns the bytes written.
    size_t write(const FrameConfig& config, uint64_t n, uint8_t* dst, size_t capacity, FrameInfo& info);

private:
    void prepare(const FrameConfig& config);
    FrameConfig config_{};
    bool ready_ = false;
    uint32_t bits_ = 8;
    size_t pitch_ = 0;
    uint32_t mod_ = 256;                       // 2^N of the mono rule
    uint32_t phases_ = 1;                      // packed formats: bit phases of the line start
    size_t phase_bytes_ = 0;                   // bytes of `phases_` packed pixels
    std::vector<std::vector<uint8_t>> ramps_;  // per phase: the packed ramp
    std::vector<uint8_t> bars_[2];             // colour bars, for even and odd rows
    enum class Kind { Mono, Rgb, Bgr, YCbCr, Bars } kind_ = Kind::Mono;
};

}  // namespace pelkora_sdk::tl
