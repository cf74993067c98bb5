// The acquisition engine: frames against the camera rule, buffer information, counters and limits,
// underrun, NewestOnly, time-outs, wake-ups, device loss, two streams and the stream array, chunks.
#include <cstring>
#include <set>

#include "Tarvo/IZtImage.h"
#include "pelkora_sdk/waits.h"
#include "tl_util.h"

namespace {

using namespace tltest;

// The default region is 20 × 6 pixels at (248, 2), not reversed. Several tests check buffer
// information against exactly these numbers.
struct Geometry {
    int64_t width = 20, height = 6, offset_x = 248, offset_y = 2;
    bool reverse = false;
};

// The camera's frame rule, written out pixel by pixel.
std::vector<uint8_t> expected_frame(const std::string& pf, const Geometry& g, uint64_t n) {
    // Width and height become unsigned sizes for the loops. The offsets stay signed in the
    // Geometry and are widened only when a coordinate is built.
    const size_t w = static_cast<size_t>(g.width), h = static_cast<size_t>(g.height);
    std::vector<uint8_t> out;
    // x_of gives the sensor column for output column col. With ReverseX the order runs backwards,
    // so with the default geometry col 0 maps to 248 + 19 = 267 and col 19 maps to 248.
    auto x_of = [&](size_t col) { return static_cast<uint64_t>(g.offset_x) + (g.reverse ? w - 1 - col : col); };
    // The packed formats fill lines bit by bit below. The others emit whole bytes per pixel or per
    // channel.
    const bool packed = pf == "Mono10p" || pf == "Mono12p" || pf == "BayerRG12p";
    for (size_t row = 0; row < h; ++row) {
        const uint64_t y = static_cast<uint64_t>(g.offset_y) + row;
        std::vector<uint8_t> line;
        if (pf == "RGB8" || pf == "BGR8") {
            for (size_t c = 0; c < w; ++c) {
                // Each RGB channel keeps only the low 8 bits. R is the sensor column, G the sensor
                // row and B the frame number. BGR8 swaps only the order of R and B.
                const uint8_t r = x_of(c) & 255, gr = y & 255, b = n & 255;
                if (pf == "RGB8")
                    line.insert(line.end(), {r, gr, b});
                else
                    line.insert(line.end(), {b, gr, r});
            }
        } else if (pf == "YCbCr422_8") {
            // YCbCr422_8 gives two bytes per pixel: the rule value (x + y + n) mod 256, then a
            // constant 128.
            for (size_t c = 0; c < w; ++c)
                line.insert(line.end(), {static_cast<uint8_t>((x_of(c) + y + n) & 255), 128});
        } else {
            // Any name not listed, including Mono8 and BayerRG8, falls through to 8 bits.
            const uint32_t bits = pf == "Mono10" || pf == "Mono10p"                         ? 10
                                  : pf == "Mono12" || pf == "Mono12p" || pf == "BayerRG12p" ? 12
                                  : pf == "Mono16"                                          ? 16
                                                                                            : 8;
            // mod wraps the rule value to the format's bit depth. For example, Mono10 at column 0,
            // row 0, frame 1 with default geometry gives (248 + 2 + 1) mod 1024 = 251.
            const uint64_t mod = uint64_t(1) << bits;
            if (packed) {
                // A packed line is rounded up to whole bytes. For example, 20 pixels of 10 bits
                // are 200 bits, which is 25 bytes, and 20 pixels of 12 bits are 30 bytes.
                line.assign((w * bits + 7) / 8, 0);
                for (size_t c = 0; c < w; ++c) {
                    const uint64_t v = (x_of(c) + y + n) % mod;
                    // Bits go least significant first. Bit b of pixel c lands in byte (c*bits +
                    // b)/8 at position (c*bits + b)%8, so for 10-bit pixels, pixel 1 starts at bit
                    // 2 of byte 1.
                    for (uint32_t b = 0; b < bits; ++b)
                        if (v >> b & 1) line[(c * bits + b) / 8] |= static_cast<uint8_t>(1u << ((c * bits + b) % 8));
                }
            } else {
                for (size_t c = 0; c < w; ++c) {
                    // Unpacked formats above 8 bits take two bytes per pixel, low byte first.
                    // Mono8 and BayerRG8 take one byte.
                    const uint64_t v = (x_of(c) + y + n) % mod;
                    line.push_back(static_cast<uint8_t>(v));
                    if (bits > 8) line.push_back(static_cast<uint8_t>(v >> 8));
                }
            }
        }
        // Lines are joined with no padding, so the expected frame has no row gap.
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

// The fixture keeps one system, device and stream open across a test. open_camera fills them, and
// TearDown releases them stream first, then device, then system.
class TLAcquisition : public TLTest {
public:
    Owned<IZtSystemReleasable> sys;
    Owned<IZtDeviceReleasable> dev;
    Owned<IZtDataStreamReleasable> stream;
    // This node map is fetched from the device's remote port in open_camera. The fixture does not
    // own it.
    GenApi::INodeMap* remote = nullptr;

    // Opens serial with a small region, software triggered unless free_run.
    void open_camera(const std::string& serial, const std::string& pf, const Geometry& g = {}, bool free_run = false) {
        // In loops, the tests release stream and dev themselves before calling this again with the
        // next camera.
        sys.reset(system());
        dev.reset(open(sys.get(), serial));
        remote = dev->GetRemoteIZtPort()->GetINodeMap();
        set(remote, "Width", std::to_string(g.width));
        set(remote, "Height", std::to_string(g.height));
        set(remote, "OffsetX", std::to_string(g.offset_x));
        set(remote, "OffsetY", std::to_string(g.offset_y));
        set(remote, "PixelFormat", pf);
        set(remote, "ReverseX", g.reverse ? "1" : "0");
        // In free run, only the frame rate enable is cleared and TriggerMode is left as the camera
        // has it. Otherwise trigger mode is switched on, so frames follow trigger() calls.
        if (free_run) {
            set(remote, "AcquisitionFrameRateEnable", "0");
        } else {
            set(remote, "TriggerMode", "On");
        }
        // Stream 0 is created only after the region and pixel format are set.
        stream.reset(dev->CreateIZtDataStream(0, 0));
    }
    // The stream starts before the camera, so it is already grabbing when frames begin. The
    // default count of UINT64_MAX is the top of the accepted range [1, 2^64-1].
    void start(uint64_t count = UINT64_MAX) {
        stream->StartAcquisition(count, 0);
        dev->AcquisitionStart();
    }
    void trigger(int times = 1) {
        for (int i = 0; i < times; ++i) execute(remote, "TriggerSoftware");
    }
    // Waits until the stream has delivered count frames in all (no timing in the assertions).
    void wait_delivered(uint64_t count) {
        // This polls every 10 ms, up to 500 times (about 5 s). Lost frames count as well as
        // delivered ones, so a test expecting underruns still returns. It never fails on its own;
        // the assertions after it do.
        for (int i = 0; i < 500 && stream->GetIZtDataStreamInfo()->GetNumDelivered() +
                                           stream->GetIZtDataStreamInfo()->GetNumUnderrun() <
                                       count;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // retrieve throws on time-out rather than returning null. The 5 s default leaves room for a
    // slow simulator.
    IZtStreamBufferReleasable* retrieve(uint32_t ms = 5000) {
        return stream->RetrieveBuffer(ms, EZtTimeoutHandling_t::ThrowException);
    }

protected:
    // Releasing in reverse order of creation means the stream goes before the device that created
    // it.
    void TearDown() override {
        stream.reset();
        dev.reset();
        sys.reset();
        TLTest::TearDown();
    }
};

// The copy takes the explicit size, so any embedded NUL is kept.
std::string text_of(const gcstring& s) { return std::string(s.c_str(), s.size()); }

std::vector<uint8_t> image_bytes(IZtStreamBuffer* b) {
    IZtImage* img = b->GetIZtImage();
    const auto* p = static_cast<const uint8_t*>(img->GetImageBuffer());
    // This copies line pitch × height bytes. A comparison against expected_frame therefore also
    // checks that the pitch equals the unpadded line length, for example 25 bytes per line for
    // Mono10p at width 20.
    return std::vector<uint8_t>(p, p + img->GetImageLinePitch() * img->GetImageHeight());
}

TEST_F(TLAcquisition, TLFramesFollowTheCameraRule) {
    struct Case {
        const char* serial;
        const char* pf;
        uint64_t pfnc;
        bool reverse;
    };
    // The numeric pixel format in each case must match both the buffer information and the image's
    // own pixel format.
    const Case cases[] = {
        {"SIM-0001", "Mono8", 0x01080001, false},      {"SIM-0001", "Mono8", 0x01080001, true},
        {"SIM-0001", "Mono12", 0x01100005, false},     {"SIM-0001", "Mono10p", 0x010A0046, false},
        {"SIM-0001", "Mono12p", 0x010C0047, true},     {"SIM-0002", "BayerRG8", 0x01080009, false},
        {"SIM-0002", "BayerRG12p", 0x010C0059, false}, {"SIM-0002", "RGB8", 0x02180014, false},
        {"SIM-0002", "BGR8", 0x02180015, true},        {"SIM-0003", "Mono16", 0x01100007, false},
        {"SIM-0003", "YCbCr422_8", 0x0210003B, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " " + c.pf + (c.reverse ? " reversed" : ""));
        Geometry g;
        g.reverse = c.reverse;
        // Each case gets a fresh camera with the default region, reversed or not.
        open_camera(c.serial, c.pf, g);
        start();
        trigger(2);
        // Frame IDs on a freshly opened camera start at 1, and the frame number n in the rule
        // equals the ID.
        for (uint64_t n = 1; n <= 2; ++n) {
            Owned<IZtStreamBufferReleasable> b(retrieve());
            IZtStreamBufferInfo* info = b->GetIZtStreamBufferInfo();
            const auto want = expected_frame(c.pf, g, n);
            EXPECT_EQ(info->GetFrameID(), n);
            EXPECT_EQ(info->GetWidth(), 20u);
            EXPECT_EQ(info->GetHeight(), 6u);
            EXPECT_EQ(info->GetXOffset(), 248u);
            EXPECT_EQ(info->GetYOffset(), 2u);
            EXPECT_EQ(info->GetPixelFormat(), c.pfnc);
            EXPECT_EQ(info->GetPixelFormatNamespace(), 4u);
            EXPECT_EQ(info->GetPayloadType(), 1u);
            // Filled size and size both equal the rule's byte count. For example, Mono12 gives 20
            // × 2 × 6 = 240 bytes and Mono10p gives 25 × 6 = 150 bytes.
            EXPECT_EQ(info->GetSizeFilled(), want.size());
            EXPECT_EQ(info->GetSize(), want.size());
            EXPECT_FALSE(info->IsIncomplete());
            EXPECT_TRUE(info->IsNewData());
            EXPECT_EQ(info->GetDeliveredImageHeight(), 6u);
            EXPECT_GT(info->GetTimestampNS(), 0u);
            EXPECT_EQ(static_cast<uint32_t>(b->GetIZtImage()->GetImagePixelFormat()), c.pfnc);
            EXPECT_EQ(image_bytes(b.get()), want);
        }
        // Both handles are released before the next case. Otherwise the next
        // CreateIZtDataStream(0) would meet stream 0 still open, which the frame-limit test shows
        // is refused.
        dev->AcquisitionStop();
        stream->StopAcquisition(0);
        stream.reset();
        dev.reset();
    }
}

TEST_F(TLAcquisition, TLColorBarsAndGreyRamp) {
    // The grey ramp is the rule with n = 0; colour bars are eight bars of W / 8 columns.
    open_camera("SIM-0002", "RGB8", Geometry{32, 2, 0, 0, false});
    set(remote, "TestPattern", "GreyDiagonalRamp");
    start();
    trigger();
    {
        Owned<IZtStreamBufferReleasable> b(retrieve());
        // Even with the ramp selected, RGB8 output here matches the rule for frame 1.
        EXPECT_EQ(image_bytes(b.get()), expected_frame("RGB8", Geometry{32, 2, 0, 0, false}, 1));  // RGB's B is n&255
    }
    dev->AcquisitionStop();
    stream->StopAcquisition(0);
    set(remote, "PixelFormat", "BayerRG8");
    set(remote, "TestPattern", "GreyDiagonalRamp");
    start();
    trigger();
    {
        Owned<IZtStreamBufferReleasable> b(retrieve());
        // In the 8-bit Bayer format, the ramp is the rule with the frame term left at 0.
        EXPECT_EQ(image_bytes(b.get()), expected_frame("BayerRG8", Geometry{32, 2, 0, 0, false}, 0));
    }
    dev->AcquisitionStop();
    stream->StopAcquisition(0);
    set(remote, "PixelFormat", "RGB8");
    set(remote, "TestPattern", "ColorBars");
    start();
    trigger();
    Owned<IZtStreamBufferReleasable> b(retrieve());
    const auto bytes = image_bytes(b.get());
    // The bars run left to right in this order, each as R, G, B.
    const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    // This checks row 1, which starts 32 pixels × 3 bytes in. col / 4 picks the bar, so for
    // example column 9 must hold bar 2, {0, 255, 255}.
    for (size_t col = 0; col < 32; ++col) EXPECT_EQ(0, std::memcmp(&bytes[(32 + col) * 3], bars[col / 4], 3)) << col;
}

TEST_F(TLAcquisition, TLFrameLimitCountersAndTimeouts) {
    open_camera("SIM-0001", "Mono8", Geometry{}, true);
    // The stream takes only three frames even though the free-running camera keeps going.
    start(3);
    for (uint64_t n = 1; n <= 3; ++n) {
        Owned<IZtStreamBufferReleasable> b(retrieve());
        EXPECT_EQ(b->GetIZtStreamBufferInfo()->GetFrameID(), n);
    }
    // After the limit, a Return-mode wait times out with null instead of throwing.
    EXPECT_EQ(stream->RetrieveBuffer(30, EZtTimeoutHandling_t::Return), nullptr);
    EXPECT_EQ(thrown([&] { stream->RetrieveBuffer(30, EZtTimeoutHandling_t::ThrowException); }),
              "TimeoutException: IZtDataStream::RetrieveBuffer: timeout after 30 ms [ErrTimeout -1011]");
    // Time-out handling accepts only 0 and 1. The cast forces an out-of-range value through.
    EXPECT_EQ(thrown([&] { stream->RetrieveBuffer(30, static_cast<EZtTimeoutHandling_t>(2)); }),
              "InvalidArgumentException: IZtDataStream::RetrieveBuffer: time-out handling 2 out of range [0, 1] "
              "[ErrInvalidParameter -1009]");
    IZtDataStreamInfo* info = stream->GetIZtDataStreamInfo();
    EXPECT_EQ(info->GetNumDelivered(), 3u);
    EXPECT_EQ(info->GetNumStarted(), 3u);
    EXPECT_EQ(info->GetNumUnderrun(), 0u);
    // Eight buffers are announced by default. All eight are queued again once the three retrieved
    // buffers are released by their Owned wrappers.
    EXPECT_EQ(info->GetNumAnnounced(), 8u);
    EXPECT_EQ(info->GetNumQueued(), 8u);
    EXPECT_TRUE(stream->IsGrabbing());  // stays grabbing after the limit until stopped
    // The buffer count is locked while grabbing, even after the frame limit is reached.
    EXPECT_EQ(thrown([&] { stream->SetNumBuffers(4); }),
              "RuntimeException: IZtDataStream::SetNumBuffers: the buffer count cannot change while the stream grabs "
              "[ErrResourceInUse -1004]");
    EXPECT_EQ(
        thrown([&] { stream->StartAcquisition(1, 0); }),
        "RuntimeException: IZtDataStream::StartAcquisition: acquisition already running [ErrResourceInUse -1004]");
    // Geometry is locked while the stream grabs.
    EXPECT_FALSE(thrown([&] { set(remote, "Width", "40"); }).empty());
    stream->StopAcquisition(0);
    // Stopping the stream releases the lock on transport-layer parameters.
    EXPECT_EQ(get(remote, "TLParamsLocked"), "0");
    EXPECT_EQ(
        thrown([&] { stream->SetNumBuffers(0); }),
        "InvalidArgumentException: IZtDataStream::SetNumBuffers: 0 out of range [1, 1024] [ErrInvalidParameter -1009]");
    // A count of 0 is refused. The upper bound printed is UINT64_MAX.
    EXPECT_EQ(thrown([&] { stream->StartAcquisition(0, 0); }),
              "InvalidArgumentException: IZtDataStream::StartAcquisition: 0 out of range [1, 18446744073709551615] "
              "[ErrInvalidParameter -1009]");
    // While this stream is held, a second stream 0 on the same device is refused.
    EXPECT_EQ(
        thrown([&] { dev->CreateIZtDataStream(0, 0); }),
        "RuntimeException: IZtDevice::CreateIZtDataStream: stream 0 of camera SIM-0001 is open [ErrResourceInUse -1004]");
    // The index range [0, 1) shows that SIM-0001 offers only stream 0.
    EXPECT_EQ(
        thrown([&] { dev->CreateIZtDataStream(1, 0); }),
        "OutOfRangeException: IZtDevice::CreateIZtDataStream: index 1 out of range [0, 1) [ErrInvalidIndex -1017]");
}

TEST_F(TLAcquisition, TLUnderrunLosesFramesAndSaysSo) {
    open_camera("SIM-0001", "Mono8");
    // A single buffer makes the second and third frames find no free buffer while the first is
    // held.
    stream->SetNumBuffers(1);
    Recorder errors;
    // The callback is registered and event acquisition started before start(), so the errors from
    // the first frames are recorded.
    const ZtCallbackHandle h = stream->RegisterCallback(&errors);
    dynamic_cast<IZtEventAcquisition*>(stream.get())->StartEventAcquisition();
    start();
    trigger();
    // This waits for frame 1 to be delivered before taking it.
    wait_delivered(1);
    Owned<IZtStreamBufferReleasable> held(retrieve());
    trigger(2);  // no free buffer: both lost
    // One delivered plus two underruns makes the awaited total of 3.
    wait_delivered(3);
    EXPECT_EQ(stream->GetIZtDataStreamInfo()->GetNumUnderrun(), 2u);
    // Releasing the held buffer returns the only buffer, so frame 4 can be filled.
    held.reset();
    trigger();
    Owned<IZtStreamBufferReleasable> next(retrieve());
    EXPECT_EQ(next->GetIZtStreamBufferInfo()->GetFrameID(), 4u);  // the gap shows the loss
    EXPECT_TRUE(errors.wait_for(4));                              // two new buffers, two underruns
    dynamic_cast<IZtEventAcquisition*>(stream.get())->StopEventAcquisition();
    stream->DeregisterCallback(h);
    int underruns = 0;
    // Only stream-error callbacks are counted. The new-buffer callbacks that the recorder also saw
    // are ignored.
    for (auto t : errors.types) underruns += t == EZtCallbackType::GenTLDataStreamError;
    EXPECT_EQ(underruns, 2);
    // -1020 is the code the error table maps to ErrResourceExhausted.
    EXPECT_EQ(errors.code, -1020);
}

TEST_F(TLAcquisition, TLNewestOnlyHandsOverTheLatestFrame) {
    open_camera("SIM-0001", "Mono8");
    set(stream->GetIZtPort()->GetINodeMap(), "StreamBufferHandlingMode", "NewestOnly");
    start();
    // All three frames arrive before any retrieve, so frames 1 and 2 are overtaken.
    trigger(3);
    wait_delivered(3);
    Owned<IZtStreamBufferReleasable> b(retrieve());
    EXPECT_EQ(b->GetIZtStreamBufferInfo()->GetFrameID(), 3u);
    EXPECT_EQ(stream->GetIZtDataStreamInfo()->GetNumAwaitDelivery(), 0u);
    // Seven of the eight buffers are queued: every one except the buffer held by b, including
    // those that carried frames 1 and 2.
    EXPECT_EQ(stream->GetIZtDataStreamInfo()->GetNumQueued(), 7u);
    // The handling mode is locked while the stream grabs.
    EXPECT_FALSE(
        thrown([&] { set(stream->GetIZtPort()->GetINodeMap(), "StreamBufferHandlingMode", "OldestFirst"); }).empty());
}

TEST_F(TLAcquisition, TLNewestOnlyLosesNoFrameWhileBuffersCycle) {
    // Why: older frames stayed in the output until a retrieve, so the buffers ran out and frames were lost
    // while the program held none.
    open_camera("SIM-0001", "Mono8");
    // Two buffers: one can wait for output while the other is filled.
    stream->SetNumBuffers(2);
    set(stream->GetIZtPort()->GetINodeMap(), "StreamBufferHandlingMode", "NewestOnly");
    start();
    auto* info = stream->GetIZtDataStreamInfo();
    trigger(5);
    wait_delivered(5);
    EXPECT_EQ(info->GetNumUnderrun(), 0u);
    EXPECT_EQ(info->GetNumAwaitDelivery(), 1u);  // only the newest waits
    // Of the two buffers, one holds the newest frame and the other is queued for filling.
    EXPECT_EQ(info->GetNumQueued(), 1u);
    Owned<IZtStreamBufferReleasable> first(retrieve());
    // Frames 1 to 4 were overwritten in turn, yet none counts as an underrun.
    EXPECT_EQ(first->GetIZtStreamBufferInfo()->GetFrameID(), 5u);
    trigger(3);  // one buffer left, filled again and again
    wait_delivered(8);
    EXPECT_EQ(info->GetNumUnderrun(), 0u);
    Owned<IZtStreamBufferReleasable> second(retrieve());
    // Frames 6 and 7 were replaced in the one remaining buffer, and frame 8 is the one handed
    // over.
    EXPECT_EQ(second->GetIZtStreamBufferInfo()->GetFrameID(), 8u);
    trigger();  // every buffer held by the program: now a frame is lost
    wait_delivered(9);
    EXPECT_EQ(info->GetNumUnderrun(), 1u);
}

TEST_F(TLAcquisition, TLStopKeepsTheQueuedOutputInEveryMode) {
    // Why: with NewestOnly and one free buffer, the frame waiting for output was being filled again when a
    // stop landed, and the stop discarded the new frame and, with it, the one that had been waiting.
    // Free run with big frames keeps the camera filling a buffer nearly all the time.
    open_camera("SIM-0001", "Mono8", Geometry{2048, 2048, 0, 0}, /*free_run=*/true);
    auto* info = stream->GetIZtDataStreamInfo();
    // Each mode is tried with one and with two buffers, 20 runs each.
    for (const char* mode : {"OldestFirst", "NewestOnly"}) {
        for (size_t buffers : {1, 2}) {
            set(stream->GetIZtPort()->GetINodeMap(), "StreamBufferHandlingMode", mode);
            stream->SetNumBuffers(buffers);
            for (int run = 0; run < 20; ++run) {
                SCOPED_TRACE(std::string(mode) + ", " + std::to_string(buffers) + " buffers, run " +
                             std::to_string(run));
                start();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                // This spins until at least one frame is delivered, bounded at 30 s. The ASSERT
                // then ends the test if none came.
                while (info->GetNumDelivered() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                ASSERT_GE(info->GetNumDelivered(), 1u);
                // The stream is stopped while the camera is still running and probably filling a
                // buffer.
                stream->StopAcquisition(0);
                IZtStreamBufferReleasable* got = nullptr;
                // A frame delivered before the stop must still be retrievable: with
                // ThrowException, an empty message means a buffer came back.
                EXPECT_EQ(thrown([&] { got = retrieve(0); }), "");
                if (got) {
                    Owned<IZtStreamBufferReleasable> b(got);
                    // A whole frame of its own: nothing wrote into it after it was queued.
                    const uint64_t n = b->GetIZtStreamBufferInfo()->GetFrameID();
                    const auto* p = static_cast<const uint8_t*>(b->GetIZtImage()->GetImageBuffer());
                    // The rule at (0, 0) gives n, and at (2047, 2047) it gives 4094 + n, each mod
                    // 256. For example, frame 3 needs p[0] = 3 and a last byte of 4097 & 255 = 1.
                    EXPECT_EQ(p[0], n & 255);
                    EXPECT_EQ(p[2048 * 2048 - 1], (4094 + n) & 255);
                }
                // The camera is stopped after the stream on every run, so the next start() begins
                // from a stopped camera.
                dev->AcquisitionStop();
            }
        }
    }
}

TEST_F(TLAcquisition, TLIncompleteFramesAndChunks) {
    open_camera("SIM-0001", "Mono8");
    set(remote, "SimIncompleteEveryN", "2");
    set(remote, "ChunkModeActive", "1");
    EXPECT_FALSE(thrown([&] { set(remote, "ChunkSelector", "Gain"); }).empty());  // no such chunk
    set(remote, "ChunkSelector", "Width");
    set(remote, "ChunkEnable", "0");
    set(remote, "ExposureTime", "2500");
    // The payload is the 20 × 6 image plus 64 chunk bytes, which is 184.
    EXPECT_EQ(get(remote, "PayloadSize"), std::to_string(20 * 6 + 64));
    start();
    trigger(2);
    for (uint64_t n = 1; n <= 2; ++n) {
        Owned<IZtStreamBufferReleasable> b(retrieve());
        IZtStreamBufferInfo* info = b->GetIZtStreamBufferInfo();
        EXPECT_TRUE(info->ContainsChunkData());
        EXPECT_EQ(info->GetPayloadType(), 4u);
        EXPECT_EQ(info->GetDeliveredChunkPayloadSize(), 64u);
        // Frame 2 is incomplete and delivers only 3 of its 6 rows.
        EXPECT_EQ(info->IsIncomplete(), n == 2);
        EXPECT_EQ(info->GetDeliveredImageHeight(), n == 2 ? 3u : 6u);
        GenApi::INodeMap* chunks = b->GetChunkINodeMap();
        EXPECT_EQ(b->GetChunkINodeMap(), chunks);  // one chunk map per buffer
        EXPECT_EQ(get(chunks, "ChunkFrameID"), std::to_string(n));
        EXPECT_EQ(get(chunks, "ChunkHeight"), "6");
        EXPECT_EQ(get(chunks, "ChunkPixelFormat"), std::to_string(0x01080001));
        EXPECT_EQ(std::stod(get(chunks, "ChunkExposureTime")), 2500.0);
        EXPECT_EQ(get(chunks, "ChunkTimestamp"), std::to_string(info->GetTimestampNS()));
        EXPECT_FALSE(thrown([&] { get(chunks, "ChunkWidth"); }).empty());  // not enabled
        const auto bytes = image_bytes(b.get());
        auto want = expected_frame("Mono8", Geometry{}, n);
        // Rows 3 to 5 of the incomplete frame read as zero: 3 × 20 = 60 bytes onward.
        if (n == 2) std::fill(want.begin() + 3 * 20, want.end(), 0);
        EXPECT_EQ(bytes, want);
    }
    dev->AcquisitionStop();
    stream->StopAcquisition(0);
    set(remote, "ChunkModeActive", "0");
    start();
    trigger();
    Owned<IZtStreamBufferReleasable> b(retrieve());
    // With chunk mode off, asking for the chunk map is refused with an access error.
    EXPECT_EQ(
        thrown([&] { b->GetChunkINodeMap(); }),
        "AccessException: IZtStreamBuffer::GetChunkINodeMap: buffer contains no chunk data [ErrAccessDenied -1005]");
}

TEST_F(TLAcquisition, TLThreadBlockedRetrieveWakesWithAnError) {
    struct Case {
        const char* what;
        std::function<void(TLAcquisition&)> act;
        std::string message;
    };
    // Each case is one way to end a RetrieveBuffer that is blocked in another thread, paired with
    // the exact message the waiter must get.
    const Case cases[] = {
        {"stop", [](TLAcquisition& t) { t.stream->StopAcquisition(0); },
         "RuntimeException: IZtDataStream::RetrieveBuffer: aborted: acquisition stopped [ErrAbort -1012]"},
        {"release", [](TLAcquisition& t) { t.stream->Release(); },
         "RuntimeException: IZtDataStream::RetrieveBuffer: aborted: object released [ErrAbort -1012]"},
        {"loss", [](TLAcquisition&) { sim::LoseDevice("SIM-0001"); },
         "RuntimeException: IZtDataStream::RetrieveBuffer: device lost [ErrIO -1010]"},
        {"terminate",
         [](TLAcquisition&) {
             // The library is initialised again at once, so the next case and TearDown find it
             // running.
             TerminateLibrary();
             InitializeLibrary(0x01020002);
         },
         "RuntimeException: IZtDataStream::RetrieveBuffer: aborted: library terminated [ErrAbort -1012]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The simulator is reset each case, so a device lost in one case is present again in the
        // next.
        sim::ResetWorld();
        open_camera("SIM-0001", "Mono8");
        start();
        std::string message;
        // entered only shows that the thread began. The extra 20 ms makes it likely that the wait
        // has started before c.act runs.
        std::atomic<bool> entered{false};
        std::thread waiter([&] {
            entered = true;
            // The 20 s time-out is far longer than the test needs, so only the action should end
            // the wait.
            message = thrown([&] { stream->RetrieveBuffer(20000, EZtTimeoutHandling_t::ThrowException); });
        });
        while (!entered) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.act(*this);
        waiter.join();
        EXPECT_EQ(message, c.message);
        // Handles are dropped in reverse order before the next case reopens the camera.
        stream.reset();
        dev.reset();
        sys.reset();
    }
}

// A host waiting in slices takes its starting point once: a wake-up that came after it, even between two
// slices, ends the next one; a wait begun after the wake-up does not see it.
TEST_F(TLAcquisition, AWaitFromAnEarlierPointSeesTheWakeUpsSinceThen) {
    open_camera("SIM-0001", "Mono8");
    CIZtDataStreamPtrArray array;
    array.Register(stream.get());
    start();
    // The point is taken before the stop, so the stop counts as a wake-up after it.
    uint64_t since = pelkora_sdk::WakePoint();
    stream->StopAcquisition(0);
    EXPECT_EQ(thrown([&] {
                  // The single-stream and array forms both end at once with the stop, despite
                  // their 20 s time-outs.
                  pelkora_sdk::RetrieveBufferSince(stream.get(), since, 20000, EZtTimeoutHandling_t::ThrowException);
              }),
              "RuntimeException: IZtDataStream::RetrieveBuffer: aborted: acquisition stopped [ErrAbort -1012]");
    EXPECT_EQ(
        thrown([&] { pelkora_sdk::RetrieveBufferSince(array, since, 20000, EZtTimeoutHandling_t::ThrowException); }),
        "RuntimeException: CIZtDataStreamPtrArray::RetrieveBuffer: aborted: acquisition stopped [ErrAbort -1012]");
    // A wait begun after the stop finds a stream that no frame will fill: it ends at once, whatever its
    // time-out, until the next start.
    EXPECT_EQ(thrown([&] { stream->RetrieveBuffer(20000, EZtTimeoutHandling_t::Return); }),
              "RuntimeException: IZtDataStream::RetrieveBuffer: aborted: acquisition stopped [ErrAbort -1012]");
    EXPECT_EQ(
        thrown([&] { array.RetrieveBuffer(20000, EZtTimeoutHandling_t::Return); }),
        "RuntimeException: CIZtDataStreamPtrArray::RetrieveBuffer: aborted: acquisition stopped [ErrAbort -1012]");
    // After a restart with a fresh point, no wake-up has happened yet. A zero time-out in Return
    // mode therefore yields null instead of an abort.
    start();
    since = pelkora_sdk::WakePoint();
    EXPECT_EQ(pelkora_sdk::RetrieveBufferSince(stream.get(), since, 0, EZtTimeoutHandling_t::Return), nullptr);
}

TEST_F(TLAcquisition, TLThreadCallbackRetrievesInsideItsOwnDelivery) {
    open_camera("SIM-0001", "Mono8");
    std::atomic<uint64_t> seen{0};
    Recorder r;
    // The callback retrieves inside its own new-buffer delivery. A zero time-out in Return mode
    // means it never blocks there.
    r.also = [&](IZtCallbackParamBase* p) {
        if (p->GetCallbackType() != EZtCallbackType::GenTLDataStreamNewBuffer) return;
        IZtStreamBufferReleasable* b = stream->RetrieveBuffer(0, EZtTimeoutHandling_t::Return);
        if (!b) return;
        seen = b->GetIZtStreamBufferInfo()->GetFrameID();
        // Releasing the buffer inside the callback hands it back for later frames.
        b->Release();
    };
    const ZtCallbackHandle h = stream->RegisterCallback(&r);
    dynamic_cast<IZtEventAcquisition*>(stream.get())->StartEventAcquisition();
    start();
    trigger(3);
    EXPECT_TRUE(r.wait_for(3));
    dynamic_cast<IZtEventAcquisition*>(stream.get())->StopEventAcquisition();
    stream->DeregisterCallback(h);
    // The last callback to retrieve a buffer saw frame 3.
    EXPECT_EQ(seen.load(), 3u);
}

TEST_F(TLAcquisition, TLThreadFreeRunKeepsUpWithAPromptConsumer) {
    open_camera("SIM-0001", "Mono8", Geometry{}, true);
    start();
    // ASSERT stops at the first gap, since a lost frame would make every later ID differ.
    for (uint64_t n = 1; n <= 200; ++n) {
        Owned<IZtStreamBufferReleasable> b(retrieve());
        ASSERT_EQ(b->GetIZtStreamBufferInfo()->GetFrameID(), n);
    }
    EXPECT_EQ(stream->GetIZtDataStreamInfo()->GetNumUnderrun(), 0u);
    // A frame rate is measured once frames have been delivered.
    EXPECT_GT(stream->GetCurrentFPS(), 0.0);
    dev->AcquisitionStop();
    stream->StopAcquisition(0);
}

TEST_F(TLAcquisition, TLThreadTwoStreamsThroughOneArray) {
    open_camera("SIM-0003", "Mono8");
    // SIM-0003 offers a second stream on the same device.
    Owned<IZtDataStreamReleasable> second(dev->CreateIZtDataStream(1, 0));
    CIZtDataStreamPtrArray array;
    array.Register(stream.get());
    array.Register(second.get());
    // -1 cast to size_t is printed as 2^64-1 against the two registered entries.
    EXPECT_EQ(thrown([&] { array.Deregister(static_cast<size_t>(-1)); }),
              "OutOfRangeException: CIZtDataStreamPtrArray::Deregister: index 18446744073709551615 out of range [0, 2) "
              "[ErrInvalidIndex -1017]");
    EXPECT_FALSE(array.IsGrabbingAny());
    // Both streams start through the array before the camera starts.
    array.StartAcquisition(UINT64_MAX, 0);
    EXPECT_TRUE(array.IsGrabbingAll());
    dev->AcquisitionStart();
    trigger(2);
    std::vector<std::pair<IZtDataStream*, uint64_t>> got;
    for (int i = 0; i < 4; ++i) {
        Owned<IZtStreamBufferReleasable> b(array.RetrieveBuffer(5000, EZtTimeoutHandling_t::ThrowException));
        got.emplace_back(b->GetIZtDataStream(), b->GetIZtStreamBufferInfo()->GetFrameID());
    }
    // Queue order across the streams: each frame reaches stream 0 first, then stream 1.
    const std::vector<std::pair<IZtDataStream*, uint64_t>> want = {
        {stream.get(), 1}, {second.get(), 1}, {stream.get(), 2}, {second.get(), 2}};
    EXPECT_EQ(got, want);
    // Four frames were taken: two triggers times two streams. Nothing is left.
    EXPECT_EQ(array.RetrieveBuffer(20, EZtTimeoutHandling_t::Return), nullptr);
    second.reset();
    // The array keeps its pointer to the released stream and reports it by index.
    EXPECT_EQ(thrown([&] { array.IsGrabbingAny(); }),
              "LogicalErrorException: CIZtDataStreamPtrArray::IsGrabbingAny: stream at index 1 was released "
              "[ErrInvalidHandle -1006]");
    trigger();
    Owned<IZtStreamBufferReleasable> b(array.RetrieveBuffer(5000, EZtTimeoutHandling_t::ThrowException));
    EXPECT_EQ(b->GetIZtDataStream(), stream.get());  // the released stream is skipped
    // Index 1 is removed before the array stop, so only stream 0 remains.
    array.Deregister(1);
    array.StopAcquisition(0);
}

TEST_F(TLAcquisition, TLBufferMemoryOutlivesItsStreamWhileRetained) {
    // A view kept past the stream's release holds the block; the buffer's own image refuses access.
    open_camera("SIM-0001", "Mono8");
    start();
    trigger();
    IZtStreamBufferReleasable* b = retrieve();
    // RetainMemory returns a holder that keeps the image memory alive on its own.
    IZtReleasable* hold = b->GetIZtImage()->RetainMemory();
    ASSERT_NE(hold, nullptr);
    // The bytes are copied while the stream still exists. The comparison at the end uses this
    // copy.
    const auto before = image_bytes(b);
    stream.reset();
    b->Release();  // retired: its memory goes back to nobody but the hold
    // After its retirement release, the same buffer refuses a second release.
    EXPECT_EQ(
        thrown([&] { b->Release(); }),
        "LogicalErrorException: IZtStreamBuffer::Release: buffer is not held by the program [ErrInvalidHandle -1006]");
    // The buffer's own image refuses access once the buffer is retired, even though the hold still
    // keeps the memory.
    EXPECT_FALSE(thrown([&] { b->GetIZtImage()->GetImageBuffer(); }).empty());
    hold->Release();
    EXPECT_EQ(before, expected_frame("Mono8", Geometry{}, 1));
}

}  // namespace

namespace {

TEST_F(TLTest, TLReleasedDeviceGivesItsStreamsBack) {
    // A camera shared by two openers: the streams of the one released must not stay "open".
    Owned<IZtSystemReleasable> sys(system());
    // The same camera is opened twice through one system, with the numbers given to the helper's
    // open.
    Owned<IZtDeviceReleasable> reader(open(sys.get(), "SIM-0003", 2));
    Owned<IZtDeviceReleasable> controller(open(sys.get(), "SIM-0003", 3));
    Owned<IZtDataStreamReleasable> first(controller->CreateIZtDataStream(1, 0));
    // Releasing the controller must also give back stream 1, which it had created.
    controller.reset();
    // The reader can create stream 1 again, which would be refused if the stream still counted as
    // open.
    Owned<IZtDataStreamReleasable> again(reader->CreateIZtDataStream(1, 0));
    EXPECT_EQ(text_of(again->GetIZtDataStreamInfo()->GetID()), "Stream1");
}

}  // namespace

namespace {

TEST_F(TLAcquisition, TLAcquisitionModesStopTheCamera) {
    // SingleFrame stops after one frame, and MultiFrame after AcquisitionFrameCount frames, here
    // 3.
    const std::pair<const char*, uint64_t> cases[] = {{"SingleFrame", 1}, {"MultiFrame", 3}};
    for (const auto& [mode, frames] : cases) {
        SCOPED_TRACE(mode);
        open_camera("SIM-0001", "Mono8", Geometry{}, true);
        set(remote, "AcquisitionMode", mode);
        set(remote, "AcquisitionFrameCount", "3");
        start();
        for (uint64_t n = 1; n <= frames; ++n) Owned<IZtStreamBufferReleasable> b(retrieve());
        // After the last frame no more arrive, even though the stream has no frame limit.
        EXPECT_EQ(stream->RetrieveBuffer(50, EZtTimeoutHandling_t::Return), nullptr);
        // The simulator reports that the camera itself stopped acquiring.
        EXPECT_EQ(get(remote, "SimAcquisitionActive"), "0");
        stream->StopAcquisition(0);
        stream.reset();
        dev.reset();
    }
}

TEST_F(TLAcquisition, TLBufferErrorEventFromItsOwnMap) {
    open_camera("SIM-0001", "Mono8");
    start();
    trigger();
    Owned<IZtStreamBufferReleasable> b(retrieve());
    Recorder r;
    // The recorder is registered on the buffer itself, not on the stream.
    const ZtCallbackHandle h = b->RegisterCallback(&r);
    dynamic_cast<IZtEventAcquisition*>(b.get())->StartEventAcquisition();
    GenApi::INodeMap* map = b->GetIZtPort()->GetINodeMap();
    EXPECT_EQ(get(map, "BufferFrameID"), "1");
    set(map, "SimErrorCode", "-1013");
    execute(map, "SimFireError");
    EXPECT_TRUE(r.wait_for(1));
    dynamic_cast<IZtEventAcquisition*>(b.get())->StopEventAcquisition();
    b->DeregisterCallback(h);
    EXPECT_EQ(r.types.at(0), EZtCallbackType::GenTLStreamBufferError);
    EXPECT_EQ(r.code, -1013);
    // The buffer's port reports no write access.
    EXPECT_FALSE(b->GetIZtPort()->GetIZtPortInfo()->IsAccessWrite());
}

}  // namespace

namespace {

TEST_F(TLAcquisition, TLRestartsWithOtherSizesReuseBufferObjects) {
    // A loop of restarts with changing sizes must not pile up buffer objects.
    open_camera("SIM-0001", "Mono8");
    std::set<IZtStreamBuffer*> seen;
    for (int round = 0; round < 4; ++round) {
        set(remote, "Height", std::to_string(2 + 2 * round));
        start();
        trigger(8);
        for (int i = 0; i < 8; ++i) {
            Owned<IZtStreamBufferReleasable> b(retrieve());
            // Pointers are collected to count distinct buffer objects across all rounds.
            seen.insert(b.get());
            EXPECT_EQ(b->GetIZtStreamBufferInfo()->GetHeight(), static_cast<size_t>(2 + 2 * round));
        }
        dev->AcquisitionStop();
        stream->StopAcquisition(0);
    }
    // Thirty-two retrievals over four sizes used only eight buffer objects, the default count.
    EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
