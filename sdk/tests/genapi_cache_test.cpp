// genapi_cache_test.cpp — the three caching modes, invalidation along dependencies, and polling. The Aux
// port's bytes are changed behind the engine's back, as a device changes its own registers.
#include <stdexcept>
#include <utility>

#include "genapi_test_util.h"

namespace genapi_test {
namespace {

TEST(GenApiCache, WriteThroughKeepsTheWrittenValue) {
    Fixture f;
    auto* width = f.as<IInteger>("Width");
    EXPECT_FALSE(width->IsValueCacheValid());
    width->SetValue(320);
    EXPECT_TRUE(width->IsValueCacheValid());
    EXPECT_TRUE(f.as<IInteger>("WidthReg")->IsValueCacheValid());
    EXPECT_EQ(width->GetValue(), 320);
}

TEST(GenApiCache, WriteAroundRereadsWhatTheDeviceMadeOfIt) {
    Fixture f;
    auto* around = f.as<IInteger>("AuxAround");
    around->SetValue(5);
    EXPECT_FALSE(around->IsValueCacheValid());
    f.set_aux32(4, 6);  // the device adjusted the value it was given
    EXPECT_EQ(around->GetValue(), 6);
    EXPECT_TRUE(around->IsValueCacheValid());
}

TEST(GenApiCache, CachedValueHidesOutOfBandChangesUntilAskedOrInvalidated) {
    Fixture f;
    auto* around = f.as<IInteger>("AuxAround");
    EXPECT_EQ(around->GetValue(), 0);
    f.set_aux32(4, 9);
    EXPECT_EQ(around->GetValue(), 0);
    EXPECT_EQ(around->GetValue(false, true), 9);
    f.set_aux32(4, 10);
    f.node("AuxAround")->InvalidateNode();
    EXPECT_FALSE(around->IsValueCacheValid());
    EXPECT_EQ(around->GetValue(), 10);
}

TEST(GenApiCache, NoCacheAlwaysReads) {
    Fixture f;
    auto* uncached = f.as<IInteger>("AuxUncached");
    EXPECT_EQ(uncached->GetValue(), 0);
    EXPECT_FALSE(uncached->IsValueCacheValid());
    f.set_aux32(8, 3);
    EXPECT_EQ(uncached->GetValue(), 3);
    uncached->SetValue(4);
    EXPECT_FALSE(uncached->IsValueCacheValid());
}

TEST(GenApiCache, ChangesInvalidateDependingNodes) {
    Fixture f;
    auto* height = f.as<IInteger>("Height");
    auto* wfloat = f.as<IFloat>("WidthFloat");
    height->GetValue();
    wfloat->GetValue();
    EXPECT_TRUE(height->IsValueCacheValid());
    EXPECT_TRUE(wfloat->IsValueCacheValid());
    f.as<IInteger>("WidthReg")->SetValue(64);  // Width reads WidthReg; WidthFloat reads Width; Width invalidates Height
    EXPECT_FALSE(height->IsValueCacheValid());
    EXPECT_FALSE(wfloat->IsValueCacheValid());
    EXPECT_DOUBLE_EQ(wfloat->GetValue(), 64.0);
}

TEST(GenApiCache, InvalidateNodesDropsEveryCache) {
    Fixture f;
    f.as<IInteger>("Width")->SetValue(32);
    f.as<IInteger>("AuxAround")->GetValue();
    f.map->InvalidateNodes();
    EXPECT_FALSE(f.as<IInteger>("Width")->IsValueCacheValid());
    EXPECT_FALSE(f.as<IInteger>("AuxAround")->IsValueCacheValid());
    EXPECT_EQ(f.as<IInteger>("Width")->GetValue(), 32);
}

TEST(GenApiCache, PollAccumulatesElapsedTime) {
    Fixture f;
    auto* counter = f.as<IInteger>("FrameCounter");  // polled every 100 ms
    int calls = 0;
    f.node("FrameCounter")
        ->RegisterCallback(new Recorder(f.node("FrameCounter"), ECallbackType::InsideLock, [&](ECallbackType t) {
            if (t == ECallbackType::InsideLock) ++calls;
        }));
    EXPECT_EQ(counter->GetValue(), 0);
    f.set_aux32(0, 42);
    f.map->Poll(60);
    EXPECT_EQ(counter->GetValue(), 0);
    f.map->Poll(-1000);  // ignored: time does not run backwards
    f.map->Poll(30);
    EXPECT_EQ(counter->GetValue(), 0);
    EXPECT_EQ(calls, 0);
    f.map->Poll(10);  // 60 + 30 + 10
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(counter->GetValue(), 42);
    f.map->Poll(INT64_MAX);  // no overflow of the accumulated time
    EXPECT_EQ(calls, 2);
}

// An Integer, a Float, a Boolean and an Enumeration over one register of an Aux port whose bytes the test
// changes behind the engine's back, and whose reads it can make fail.
class Views {
public:
    Views() : aux(4, 0) {
        NodeMapOptions options;
        options.ports["Aux"] = PortHooks{
            [this](void* b, int64_t a, int64_t n) {
                if (failing) throw std::runtime_error("the device does not answer");
                std::memcpy(b, aux.data() + a, static_cast<size_t>(n));
            },
            [this](const void* b, int64_t a, int64_t n) { std::memcpy(aux.data() + a, b, static_cast<size_t>(n)); }};
        map = make_map(R"(<RegisterDescription><Port Name="Aux"/>
            <IntReg Name="R"><Address>0</Address><Length>4</Length><pPort>Aux</pPort></IntReg>
            <Integer Name="I"><pValue>R</pValue></Integer>
            <Float Name="F"><pValue>R</pValue></Float>
            <Boolean Name="B"><pValue>R</pValue></Boolean>
            <Enumeration Name="E"><EnumEntry Name="Off"><Value>0</Value></EnumEntry>
              <EnumEntry Name="On"><Value>1</Value></EnumEntry><EnumEntry Name="Five"><Value>5</Value></EnumEntry>
              <pValue>R</pValue></Enumeration>
            </RegisterDescription>)",
                       options);
    }
    ~Views() { DestroyNodeMap(map); }
    Views(const Views&) = delete;
    Views& operator=(const Views&) = delete;

    template <class T>
    T* as(const char* name) const {
        return dynamic_cast<T*>(map->GetNode(name));
    }
    void device_holds(uint32_t v) { std::memcpy(aux.data(), &v, 4); }
    // What each view answers from an ordinary read, "!" for a read that throws, in the order R I F B E.
    std::string answers() const {
        std::string out;
        const std::function<std::string()> reads[] = {
            [&] { return std::to_string(as<IInteger>("R")->GetValue()); },
            [&] { return std::to_string(as<IInteger>("I")->GetValue()); },
            [&] { return std::to_string(static_cast<int64_t>(as<IFloat>("F")->GetValue())); },
            [&] { return std::string(as<IBoolean>("B")->GetValue() ? "true" : "false"); },
            [&] { return std::to_string(as<IEnumeration>("E")->GetIntValue()); }};
        for (const auto& read : reads) {
            try {
                out += read();
            } catch (const GenICam::GenericException&) {
                out += "!";
            }
            out += ' ';
        }
        return out;
    }

    std::vector<uint8_t> aux;
    bool failing = false;
    INodeMap* map = nullptr;
};

// Why: a read past the cache that found a new device value left the other views of the register
// answering the old one from their caches.
TEST(GenApiCache, FreshReadOfOneViewRefreshesEveryOtherView) {
    const std::pair<const char*, std::function<void(Views&)>> fresh_reads[] = {
        {"R", [](Views& v) { EXPECT_EQ(v.as<IInteger>("R")->GetValue(false, true), 1); }},
        {"I", [](Views& v) { EXPECT_EQ(v.as<IInteger>("I")->GetValue(true, true), 1); }},
        {"F", [](Views& v) { EXPECT_DOUBLE_EQ(v.as<IFloat>("F")->GetValue(false, true), 1.0); }},
        {"B", [](Views& v) { EXPECT_TRUE(v.as<IBoolean>("B")->GetValue(true, true)); }},
        {"E", [](Views& v) { EXPECT_EQ(v.as<IEnumeration>("E")->GetIntValue(false, true), 1); }},
        {"E text", [](Views& v) { EXPECT_EQ(v.as<IValue>("E")->ToString(false, true).str(), "On"); }},
    };
    for (const auto& [name, fresh_read] : fresh_reads) {
        SCOPED_TRACE(name);
        Views v;
        EXPECT_EQ(v.answers(), "0 0 0 false 0 ");
        v.device_holds(1);
        EXPECT_EQ(v.answers(), "0 0 0 false 0 ");  // cached: nothing asked the device yet
        fresh_read(v);
        EXPECT_EQ(v.answers(), "1 1 1 true 1 ");
    }
}

// Why: the other views kept their caches after a fresh read had found a new value. They are dropped only
// then, and without callbacks, as the reference GenApi has it: a read changes nothing, and a callback
// reading past the cache would call itself for as long as the device changes the value.
TEST(GenApiCache, FreshReadDropsTheOtherViewsCachesOnlyWhenTheValueChanged) {
    Views v;
    int calls = 0;
    INode* b = v.map->GetNode("B");
    b->RegisterCallback(new Recorder(b, ECallbackType::InsideLock, [&](ECallbackType) { ++calls; }));
    EXPECT_EQ(v.answers(), "0 0 0 false 0 ");
    const auto valid = [&] {
        std::string out;
        for (const char* name : {"R", "I", "F", "B", "E"}) out += v.as<IValue>(name)->IsValueCacheValid() ? '1' : '0';
        return out;
    };
    EXPECT_EQ(valid(), "11111");
    v.as<IInteger>("I")->GetValue(false, true);
    EXPECT_EQ(valid(), "11111");
    v.device_holds(1);
    v.as<IInteger>("I")->GetValue(false, true);
    EXPECT_EQ(valid(), "11000");
    EXPECT_EQ(calls, 0);
}

// Why: a fresh read that failed kept the old value in the cache, so the next ordinary read answered it
// as if the device still held it.
TEST(GenApiCache, FailedFreshReadLeavesNoValidCache) {
    Views v;
    v.device_holds(1);
    EXPECT_EQ(v.answers(), "1 1 1 true 1 ");
    v.device_holds(5);  // neither the Boolean's on nor its off value
    auto* b = v.as<IBoolean>("B");
    EXPECT_THROW(b->GetValue(false, true), GenICam::OutOfRangeException);
    EXPECT_FALSE(b->IsValueCacheValid());
    EXPECT_THROW(b->GetValue(), GenICam::OutOfRangeException);
    EXPECT_EQ(v.answers(), "5 5 5 ! 5 ");

    // A device that does not answer leaves no view with a cached value to serve.
    Views w;
    EXPECT_EQ(w.answers(), "0 0 0 false 0 ");
    w.failing = true;
    EXPECT_THROW(w.as<IInteger>("I")->GetValue(false, true), GenICam::RuntimeException);
    for (const char* name : {"R", "I", "F", "B", "E"}) EXPECT_FALSE(w.as<IValue>(name)->IsValueCacheValid()) << name;
    EXPECT_EQ(w.answers(), "! ! ! ! ! ");
    w.failing = false;
    w.device_holds(1);
    EXPECT_EQ(w.answers(), "1 1 1 true 1 ");
}

}  // namespace
}  // namespace genapi_test
