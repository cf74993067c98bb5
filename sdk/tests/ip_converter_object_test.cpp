// The shared object machinery: generated node maps over port hooks, range messages, release.
#include <gtest/gtest.h>

#include <cstring>

#include "GenApi/GenApi.h"
#include "ip/object.h"

namespace {

using namespace pelkora_sdk::ip;

// The defaults the test starts from; Count reads 3 and Mode reads 1 until something writes them.
struct Values {
    int64_t count = 3;
    double gain = 1.0;
    bool flag = false;
    int64_t mode = 1;
    bool lock = false;
};

// What holds the values, as a converter holds its settings.
struct Thing : pelkora_sdk::ForkKept {
    // The settings are constructed with the object that holds them.
    Settings<Values> s{*this};
};

// Builds one feature of each kind. Every hook captures s by reference, so a map built from them
// must not outlive s; the tests ensure this by declaring thing before the map. Only Count's setter
// checks a range. Flag goes through the integer hooks as 0 or nonzero, and Mode's locked hook
// decides its access mode.
std::vector<Feature> features(Settings<Values>& s) {
    std::vector<Feature> f(4);
    f[0].name = "Count";
    f[0].min = 1;
    f[0].max = 10;
    f[0].get_int = [&] { return s.Read([](const Values& v) { return v.count; }); };
    f[0].set_int = [&](int64_t x) {
        CheckRange("IZtThing::SetCount", x, 1, 10);
        s.Update([&](Values& v) { v.count = x; });
    };
    f[1].name = "Gain";
    f[1].kind = Feature::Kind::Float;
    f[1].fmin = 0;
    f[1].fmax = 16;
    f[1].get_float = [&] { return s.Read([](const Values& v) { return v.gain; }); };
    f[1].set_float = [&](double x) { s.Update([&](Values& v) { v.gain = x; }); };
    f[2].name = "Flag";
    f[2].kind = Feature::Kind::Boolean;
    f[2].get_int = [&] { return int64_t{s.Read([](const Values& v) { return v.flag; })}; };
    f[2].set_int = [&](int64_t x) { s.Update([&](Values& v) { v.flag = x != 0; }); };
    f[3].name = "Mode";
    f[3].kind = Feature::Kind::Enumeration;
    f[3].entries = {{"Off", 0}, {"On", 1}};
    f[3].get_int = [&] { return s.Read([](const Values& v) { return v.mode; }); };
    f[3].set_int = [&](int64_t x) { s.Update([&](Values& v) { v.mode = x; }); };
    f[3].locked = [&] { return s.Read([](const Values& v) { return v.lock; }); };
    return f;
}

TEST(IpConverterObject, FeaturesReachTheTypedValues) {
    Thing thing;
    Settings<Values>& s = thing.s;
    // The map takes the interface name, the object name and the features; it offers a node per
    // feature plus a port named Device.
    FeatureMap map("IZtThing", "Thing", features(s));
    GenApi::CPointer<GenApi::IInteger> count = map.Get()->GetNode("Count");
    GenApi::CPointer<GenApi::IFloat> gain = map.Get()->GetNode("Gain");
    GenApi::CPointer<GenApi::IBoolean> flag = map.Get()->GetNode("Flag");
    GenApi::CPointer<GenApi::IEnumeration> mode = map.Get()->GetNode("Mode");
    ASSERT_TRUE(count && gain && flag && mode);
    EXPECT_EQ(count->GetValue(), 3);
    count->SetValue(7);
    EXPECT_EQ(s.Copy().count, 7);
    s.Update([](Values& v) { v.count = 9; });  // no cache between the typed side and the node
    EXPECT_EQ(count->GetValue(), 9);
    // This is the float 1.1f widened to double; the node must hand it on without rounding it
    // again.
    gain->SetValue(1.100000023841858);
    EXPECT_EQ(s.Copy().gain, 1.100000023841858);
    flag->SetValue(true);
    EXPECT_TRUE(s.Copy().flag);
    mode->FromString("Off");
    EXPECT_EQ(s.Copy().mode, 0);
    EXPECT_EQ(mode->GetAccessMode(), GenApi::EAccessMode::RW);
    s.Update([](Values& v) { v.lock = true; });
    // Setting lock through the typed side turns the node read-only at once.
    EXPECT_EQ(mode->GetAccessMode(), GenApi::EAccessMode::RO);
}

// Messages read "name: value out of range" followed by the interval as checked. CheckFloat's last
// argument excludes the lower end, shown as (0, 1].
TEST(IpConverterObject, RangeMessagesNameTheValue) {
    try {
        CheckRange("IZtChromaSuppressionFilter::SetThresholdValue", 300, 0, 255);
        FAIL();
    } catch (const GenICam::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetDescription(), "IZtChromaSuppressionFilter::SetThresholdValue: 300 out of range [0, 255]");
    }
    try {
        CheckFloat("IZtX::SetGammaValue", 1.1f, 0, 1, true);
        FAIL();
    } catch (const GenICam::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetDescription(), "IZtX::SetGammaValue: 1.100000023841858 out of range (0, 1]");
    }
}

TEST(IpConverterObject, PortRefusesAnythingButWholeRegisters) {
    Thing thing;
    Settings<Values>& s = thing.s;
    FeatureMap map("IZtThing", "Thing", features(s));
    GenApi::CPointer<GenApi::IPort> port = map.Get()->GetNode("Device");
    ASSERT_TRUE(port);
    int64_t v = 0;
    // Register 0 holds Count as an 8-byte integer.
    port->Read(&v, 0, 8);
    EXPECT_EQ(v, 3);
    // Negative, misaligned, short, long and one-past-the-end accesses; each must be refused on
    // both read and write.
    const struct { int64_t address, length; } bad[] = {{-8, 8}, {4, 8}, {0, 4}, {0, 16}, {map.PortSize(), 8}};
    for (const auto& b : bad) {
        char buf[16] = {};
        EXPECT_THROW(port->Read(buf, b.address, b.length), GenICam::OutOfRangeException)
            << b.address << " " << b.length;
        EXPECT_THROW(port->Write(buf, b.address, b.length), GenICam::OutOfRangeException)
            << b.address << " " << b.length;
    }
}

// Counts destructor runs, so the test sees exactly when the object is freed.
struct Counted : Object {
    explicit Counted(int& deaths) : deaths_(deaths) {}
    ~Counted() override { ++deaths_; }
    void Release() { ReleaseObject(); }
    int& deaths_;
};

// The destructor runs only when the call that was open at the release ends, at the close of the
// inner block.
TEST(IpConverterObject, ReleaseWaitsForNoCallButTheLastFrees) {
    int deaths = 0;
    auto* o = new Counted(deaths);
    {
        Object::Call call(*o, "IZtThing::Work");
        o->Release();
        EXPECT_EQ(deaths, 0);
        // A call after the release is refused under the whole name it was given.
        try {
            Object::Call late(*o, "IZtThing::Rest");
            FAIL();
        } catch (const GenICam::LogicalErrorException& e) {
            EXPECT_STREQ(e.GetDescription(), "IZtThing::Rest: object released");
        }
        o->Release();  // a second release does nothing
    }
    EXPECT_EQ(deaths, 1);
}

}  // namespace
