// The event source delivers to every registration, destroys each callback exactly once, and never waits
// for a delivery on its own thread.
#include "pelkora_sdk/event_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using pelkora_sdk::CEventSource;
using pelkora_sdk::EventSpec;
using Tarvo::EZtCallbackType;

struct Probe : Tarvo::IZtCallback {
    std::function<void(Tarvo::IZtCallbackParamBase*)> on_invoke;
    std::atomic<int>* destroyed;
    std::atomic<int> invoked{0};

    explicit Probe(std::atomic<int>* d) : destroyed(d) {}
    void Invoke(Tarvo::IZtCallbackParamBase* p) override {
        ++invoked;
        if (on_invoke) on_invoke(p);
    }
    void Destroy() override {
        ++*destroyed;
        delete this;
    }
};

EventSpec event(EZtCallbackType t, int32_t code = 0, const char* text = "") { return EventSpec{t, code, text}; }

TEST(EventSource, ParametersCarryWhatTheirKindReports) {
    std::atomic<int> destroyed{0};
    CEventSource s;
    auto* p = new Probe(&destroyed);
    int checked = 0;
    p->on_invoke = [&](Tarvo::IZtCallbackParamBase* param) {
        switch (param->GetCallbackType()) {
            case EZtCallbackType::GenTLDeviceError: {
                auto* e = dynamic_cast<Tarvo::IZtCallbackParamGenTLEventError*>(param);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->GetErrorCode(), -3);
                EXPECT_STREQ(e->GetDescription(), "lost");
                break;
            }
            case EZtCallbackType::TarvoIPVideoFilerClose: {
                auto* c = dynamic_cast<Tarvo::IZtCallbackParamTarvoIPVideoFilerClose*>(param);
                ASSERT_NE(c, nullptr);
                EXPECT_STREQ(c->GetFileName(), "a.avi");
                break;
            }
            case EZtCallbackType::TarvoIPVideoFilerError: {
                auto* e = dynamic_cast<Tarvo::IZtCallbackParamTarvoIPVideoFilerError*>(param);
                ASSERT_NE(e, nullptr);
                EXPECT_STREQ(e->GetException().GetDescription(), "full");
                break;
            }
            default: EXPECT_EQ(dynamic_cast<Tarvo::IZtCallbackParamGenTLEventError*>(param), nullptr);
        }
        ++checked;
    };
    s.RegisterCallback(p);
    s.Fire(event(EZtCallbackType::GenTLDeviceError, -3, "lost"));
    s.Fire(event(EZtCallbackType::TarvoIPVideoFilerClose, 0, "a.avi"));
    s.Fire(event(EZtCallbackType::TarvoIPVideoFilerError, 0, "full"));
    s.Fire(event(EZtCallbackType::GenTLDataStreamNewBuffer));
    EXPECT_EQ(checked, 4);
}

TEST(EventSource, DeregisterDestroysOnceAndIgnoresUnknownHandles) {
    std::atomic<int> destroyed{0};
    CEventSource s;
    auto* p = new Probe(&destroyed);
    auto h = s.RegisterCallback(p);
    s.DeregisterCallback(h);
    s.DeregisterCallback(h);
    s.DeregisterCallback(987654);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(s.CallbackCount(), 0u);
    EXPECT_THROW(s.RegisterCallback(nullptr), GenICam::InvalidArgumentException);
}

TEST(EventSource, DestructionDestroysEveryRegistrationOnce) {
    std::atomic<int> destroyed{0};
    {
        CEventSource s;
        s.RegisterCallback(new Probe(&destroyed));
        s.RegisterCallback(new Probe(&destroyed));
        s.StartEventAcquisition();
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(EventSource, DeregisterFromInsideItsOwnDeliveryDefersDestroy) {
    std::atomic<int> destroyed{0};
    CEventSource s;
    auto* p = new Probe(&destroyed);
    Tarvo::ZtCallbackHandle h = 0;
    int seen_destroyed = -1;
    p->on_invoke = [&](Tarvo::IZtCallbackParamBase*) {
        s.DeregisterCallback(h);            // returns at once instead of waiting for itself
        seen_destroyed = destroyed.load();  // and the callback is still alive here
    };
    h = s.RegisterCallback(p);
    s.Fire(event(EZtCallbackType::GenTLSystemError));
    EXPECT_EQ(seen_destroyed, 0);
    EXPECT_EQ(destroyed, 1);
    s.Fire(event(EZtCallbackType::GenTLSystemError));
    EXPECT_EQ(destroyed, 1);
}

TEST(EventSource, ThreadDestructionWaitsForADeliveryOfARegistrationEndedInsideIt) {
    // Why: the delivery still touches the source on its way out, though its registration is no longer listed.
    std::atomic<int> destroyed{0};
    auto* s = new CEventSource;
    auto* p = new Probe(&destroyed);
    Tarvo::ZtCallbackHandle h = 0;
    std::atomic<bool> ended{false}, finished{false};
    p->on_invoke = [&](Tarvo::IZtCallbackParamBase*) {
        s->DeregisterCallback(h);
        EXPECT_TRUE(s->IsDeliveringOnThisThread());
        ended = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    };
    h = s->RegisterCallback(p);
    std::thread firer([&] { s->Fire(event(EZtCallbackType::GenTLSystemError)); });
    while (!ended) std::this_thread::yield();
    EXPECT_FALSE(s->IsDeliveringOnThisThread());
    delete s;  // a single registration's delivery: the firing thread leaves the source before the delete ends
    EXPECT_TRUE(finished);
    firer.join();
    EXPECT_EQ(destroyed, 1);
}

TEST(EventSource, PostNeedsEventAcquisition) {
    std::atomic<int> destroyed{0};
    CEventSource s;
    auto* p = new Probe(&destroyed);
    s.RegisterCallback(p);
    EXPECT_FALSE(s.Post(event(EZtCallbackType::GenTLSystemError)));
    s.StartEventAcquisition();
    s.StartEventAcquisition();
    EXPECT_TRUE(s.Post(event(EZtCallbackType::GenTLSystemError)));
    EXPECT_TRUE(s.WaitIdle(5000));
    s.StopEventAcquisition();
    EXPECT_EQ(p->invoked, 1);
    EXPECT_FALSE(s.Post(event(EZtCallbackType::GenTLSystemError)));
}

TEST(EventSource, ThreadDeregisterWaitsForADeliveryOnAnotherThread) {
    std::atomic<int> destroyed{0};
    CEventSource s;
    auto* p = new Probe(&destroyed);
    std::atomic<bool> inside{false}, finished{false};
    p->on_invoke = [&](Tarvo::IZtCallbackParamBase*) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    };
    auto h = s.RegisterCallback(p);
    s.StartEventAcquisition();
    s.Post(event(EZtCallbackType::GenTLDataStreamNewBuffer));
    while (!inside) std::this_thread::yield();
    s.DeregisterCallback(h);
    EXPECT_TRUE(finished);  // the delivery in progress ran to its end first
    EXPECT_EQ(destroyed, 1);
    s.StopEventAcquisition();
}

TEST(EventSource, ThreadRacingDeregistrationsAndDeliveries) {
    std::atomic<int> destroyed{0};
    constexpr int kRounds = 50;
    {
        CEventSource s;
        s.StartEventAcquisition();
        std::thread firer([&] {
            for (int i = 0; i < kRounds * 4; ++i) s.Fire(event(EZtCallbackType::GenTLDataStreamNewBuffer));
        });
        for (int i = 0; i < kRounds; ++i) {
            auto h = s.RegisterCallback(new Probe(&destroyed));
            s.Post(event(EZtCallbackType::GenTLDataStreamNewBuffer));
            if (i % 3) s.DeregisterCallback(h);
        }
        firer.join();
    }
    EXPECT_EQ(destroyed, kRounds);
}

}  // namespace
