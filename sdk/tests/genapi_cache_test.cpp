// genapi_cache_test.cpp — the three caching modes, invalidation along dependencies, and polling. The Aux
// port's bytes are changed behind the engine's back, as a device changes its own registers.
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

}  // namespace
}  // namespace genapi_test
