// Converters under concurrent use: node-map writes from another thread while Convert runs (the module calls
// node maps without the interpreter lock), and a Release that arrives while a conversion is in progress.
#include <atomic>
#include <thread>

#include "GenApi/GenApi.h"
#include "ip/object.h"
#include "ip_converter_test_util.h"

namespace {

using namespace conv_test;
using Tarvo::EZtConverterType_t;

// Each conversion copies the settings once when it starts: whatever the other thread writes, a result is
// wholly one destination format, never a mixture.
TEST(IpConverterThread, NodeMapWritesDuringConvert) {
    auto c = make_converter(EZtConverterType_t::PixelFormat);
    auto image = make_image(pf("BayerRG8"), 64, 48, random_samples(pf("BayerRG8"), 64, 48, 4));
    GenApi::CPointer<GenApi::IEnumeration> dest = c->GetINodeMap()->GetNode("DestinationPixelFormat");
    GenApi::CPointer<GenApi::IFloat> gamma = c->GetINodeMap()->GetNode("GammaValue");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            dest->FromString(i % 2 ? "Mono8" : "RGB16");
            gamma->SetValue(i % 3 ? 1.0 : 2.0);
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto out = convert(*c, image->GetIZtImage());
        const auto format = static_cast<uint32_t>(out->GetIZtImage()->GetImagePixelFormat());
        ASSERT_TRUE(format == pf("Mono8") || format == pf("RGB16") || format == pf("BGR8")) << name_of(format);
        ASSERT_EQ(out->GetIZtImage()->GetImageLinePitch(), px::line_pitch(*px::find_format(format), 64));
    }
    stop = true;
    writer.join();
}

// Release never waits: with an operation in progress on another thread it returns at once, the operation
// finishes on a live object, and the object goes when the operation leaves.
struct Counted : pelkora_sdk::ip::Object {
    explicit Counted(std::atomic<int>& deaths) : deaths_(deaths) {}
    ~Counted() override { ++deaths_; }
    void Release() { ReleaseObject(); }
    std::atomic<int>& deaths_;
};

TEST(IpConverterThread, ReleaseDuringAnOperation) {
    std::atomic<int> deaths{0};
    auto* o = new Counted(deaths);
    std::atomic<bool> inside{false}, released{false};
    std::thread worker([&] {
        pelkora_sdk::ip::Object::Call call(*o, "IZtThing::Work");
        inside = true;
        while (!released) std::this_thread::yield();
        EXPECT_EQ(deaths.load(), 0);  // still alive while the call is in progress
    });
    while (!inside) std::this_thread::yield();
    o->Release();  // returns without waiting for the worker
    released = true;
    worker.join();
    EXPECT_EQ(deaths.load(), 1);
}

}  // namespace
