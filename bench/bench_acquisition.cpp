// bench_acquisition — frames per second of the simulated camera and the stream engine at 2048 × 2048 Mono8
// with a consumer that only retrieves and requeues, against memcpy of the same frames in the same run;
// and the retrieve-and-requeue round trip at 64 × 64.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"
#include "Tarvo/Tarvo_TL.h"

using namespace Tarvo;
using clock_type = std::chrono::steady_clock;

namespace {

// Writes any feature from its text form, so integers, enumerations and booleans share one path;
// the named node has to implement IValue.
void set(GenApi::INodeMap* map, const char* name, const char* value) {
    dynamic_cast<GenApi::IValue*>(map->GetNode(name))->FromString(value);
}

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// The three handles come from open and are given up by close in the reverse order of their
// creation.
struct Camera {
    IZtSystemReleasable* sys;
    IZtDeviceReleasable* dev;
    IZtDataStreamReleasable* stream;
};

// The interface list is updated before interface 0 is asked for the device. Width, height and
// format are set before the stream is created and acquisition starts; frame-rate limiting is
// turned off so frames come as fast as the generator makes them.
Camera open(const char* width, const char* height) {
    Camera c{};
    c.sys = CreateIZtSystem(EZtSystemVendor_t::Default, EZtInterfaceType_t::All);
    c.sys->UpdateInterfaceList();
    c.dev = c.sys->GetIZtInterface(0)->CreateIZtDeviceById("SIM-0001", ZtGenTL_1_5::DEVICE_ACCESS_CONTROL);
    GenApi::INodeMap* remote = c.dev->GetRemoteIZtPort()->GetINodeMap();
    set(remote, "Width", width);
    set(remote, "Height", height);
    set(remote, "PixelFormat", "Mono8");
    set(remote, "AcquisitionFrameRateEnable", "0");
    c.stream = c.dev->CreateIZtDataStream(0, 0);
    // UINT64_MAX asks the stream for no frame limit.
    c.stream->StartAcquisition(UINT64_MAX, 0);
    c.dev->AcquisitionStart();
    return c;
}

// The device stops before the stream, then stream, device and system are released: the reverse of
// open.
void close(Camera& c) {
    c.dev->AcquisitionStop();
    c.stream->StopAcquisition(0);
    c.stream->Release();
    c.dev->Release();
    c.sys->Release();
}

}  // namespace

int main(int argc, char** argv) {
    // std::atof gives 0 for text that is not a number, and then both timed loops end at once.
    const double run_seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    InitializeLibrary(0x01020002);

    // Full frames: engine and generator against memcpy.
    Camera big = open("2048", "2048");
    uint64_t frames = 0;
    auto t0 = clock_type::now();
    while (seconds_since(t0) < run_seconds) {
        // Each pass takes one filled buffer, waiting at most 5000 ms and throwing on timeout;
        // Release hands it back for refilling.
        IZtStreamBufferReleasable* b = big.stream->RetrieveBuffer(5000, EZtTimeoutHandling_t::ThrowException);
        b->Release();
        ++frames;
    }
    // Dividing by a fresh elapsed time counts the last pass's overshoot past run_seconds.
    const double engine_fps = static_cast<double>(frames) / seconds_since(t0);
    // Read before close, since close releases the stream.
    const uint64_t underrun = big.stream->GetIZtDataStreamInfo()->GetNumUnderrun();
    close(big);

    // 2048 × 2048 = 4,194,304 bytes, one Mono8 frame without padding.
    const size_t bytes = size_t(2048) * 2048;
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    uint64_t copies = 0;
    t0 = clock_type::now();
    while (seconds_since(t0) < run_seconds) {
        // src[0] is written only when copies is a multiple of 4,194,304, whose low byte is 0, so
        // the printed check is 0.
        src[copies % bytes] = static_cast<uint8_t>(copies);
        std::memcpy(dst.data(), src.data(), bytes);
        ++copies;
    }
    const double memcpy_fps = static_cast<double>(copies) / seconds_since(t0);
    std::printf("2048x2048 Mono8: engine %.0f frames/s, memcpy %.0f frames/s, ratio %.2f (underrun %llu, check %u)\n",
                engine_fps, memcpy_fps, engine_fps / memcpy_fps, static_cast<unsigned long long>(underrun), dst[0]);

    // Small frames: the round trip of one retrieve and one requeue.
    Camera small = open("64", "64");
    std::vector<double> us;
    // 1000 untimed round trips come first, so the timed samples start in a steady state.
    for (int i = 0; i < 1000; ++i) small.stream->RetrieveBuffer(5000, EZtTimeoutHandling_t::ThrowException)->Release();
    for (int i = 0; i < 20000; ++i) {
        const auto t = clock_type::now();
        IZtStreamBufferReleasable* b = small.stream->RetrieveBuffer(5000, EZtTimeoutHandling_t::ThrowException);
        b->Release();
        us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t).count());
    }
    close(small);
    // Sorting gives the percentiles by index: of 20000 samples the median is us[10000], p99
    // us[19800], the maximum the last.
    std::sort(us.begin(), us.end());
    std::printf("64x64 Mono8 retrieve+requeue: median %.2f us, p99 %.2f us, max %.2f us\n", us[us.size() / 2],
                us[us.size() * 99 / 100], us.back());
    // Both cameras are closed before the library is terminated.
    TerminateLibrary();
    return 0;
}
