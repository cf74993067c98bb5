// The event source delivers to every registration, destroys each callback exactly once, and never waits
// for a delivery on its own thread.
#include "pelkora_sdk/event_source.h"

#include "gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <string>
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

// A wait for a delivery in progress that is given up frees nothing under the delivery: the delivery destroys
// the registration on its way out. A wait that sees it end destroys it itself, before returning.
TEST(EventSource, ThreadAnEndedRegistrationIsDestroyedByWhicheverSeesItsLastDeliveryEnd) {
    for (const bool give_up : {true, false}) {
        std::atomic<int> destroyed{0};
        CEventSource s;
        auto* p = new Probe(&destroyed);
        Gate gate;
        p->on_invoke = [&](Tarvo::IZtCallbackParamBase*) { gate.arrive_and_wait(); };
        auto h = s.RegisterCallback(p);
        s.StartEventAcquisition();
        s.Post(event(EZtCallbackType::GenTLDataStreamNewBuffer));
        gate.wait_for_arrival();
        pelkora_sdk::Remaining left = s.EndCallback(h);
        ASSERT_TRUE(left);
        EXPECT_FALSE(left(10));  // still delivering: nothing freed
        EXPECT_EQ(destroyed, 0);
        if (give_up) {
            left = nullptr;
            gate.let_go();
            ASSERT_TRUE(s.WaitIdle(5000));
        } else {
            std::thread later([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                gate.let_go();
            });
            EXPECT_TRUE(left(-1));
            later.join();
        }
        EXPECT_EQ(destroyed, 1);
        pelkora_sdk::Remaining stop = s.StopEvents();
        if (stop) {
            EXPECT_TRUE(stop(5000));
        }
    }
}

TEST(EventSource, ThreadAStopHandsBackTheWaitForItsEventThread) {
    std::atomic<int> destroyed{0};
    CEventSource s;
    auto* p = new Probe(&destroyed);
    Gate gate;
    p->on_invoke = [&](Tarvo::IZtCallbackParamBase*) { gate.arrive_and_wait(); };
    s.RegisterCallback(p);
    s.StartEventAcquisition();
    s.Post(event(EZtCallbackType::GenTLDataStreamNewBuffer));
    gate.wait_for_arrival();
    pelkora_sdk::Remaining stop = s.StopEvents();
    ASSERT_TRUE(stop);
    EXPECT_FALSE(stop(10));  // the event thread is still delivering
    gate.let_go();
    EXPECT_TRUE(stop(-1));
    EXPECT_FALSE(s.Post(event(EZtCallbackType::GenTLDataStreamNewBuffer)));  // stopped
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

TEST(EventSource, WaitIdleSeesANewEventThreadBesideAnEndingOne) {
    // Why: an event thread stopped from inside its own delivery ends by itself later; its end must not make
    // the source look idle while the thread of the next start still delivers.
    std::atomic<int> destroyed{0};
    CEventSource s;
    auto* p = new Probe(&destroyed);
    Gate first, second;
    std::atomic<int> n{0};
    p->on_invoke = [&](Tarvo::IZtCallbackParamBase*) {
        if (n++ == 0) {
            s.StopEventAcquisition();  // from inside: the thread is left to end after this delivery
            first.arrive_and_wait();
        } else {
            second.arrive_and_wait();
        }
    };
    s.RegisterCallback(p);
    s.StartEventAcquisition();
    s.Post(event(EZtCallbackType::GenTLSystemError));
    first.wait_for_arrival();
    s.StartEventAcquisition();
    s.Post(event(EZtCallbackType::GenTLSystemError));
    second.wait_for_arrival();
    first.let_go();  // the first thread ends while the second still delivers
    EXPECT_FALSE(s.WaitIdle(300));
    second.let_go();
    EXPECT_TRUE(s.WaitIdle(5000));
    s.StopEventAcquisition();
    EXPECT_EQ(n, 2);
}

// The description of what fn throws, or "" when it throws nothing.
template <class F>
std::string refusal(F&& fn) {
    try {
        fn();
    } catch (const GenICam::GenericException& e) {
        return e.GetDescription();
    }
    return "";
}

struct Exposed : CEventSource {
    using CEventSource::Shutdown;
};

TEST(EventSource, RefusalsNameTheirOperationAndCode) {
    // Why: they carried a bare text, without the operation and the code every other failure names.
    Exposed s;
    EXPECT_EQ(refusal([&] { s.RegisterCallback(nullptr); }),
              "IZtCallbackSource::RegisterCallback: the callback to register is null [ErrInvalidParameter -1009]");
    std::atomic<int> destroyed{0};
    auto* p = new Probe(&destroyed);
    std::string inside;
    p->on_invoke = [&](Tarvo::IZtCallbackParamBase*) { inside = refusal([&] { s.Shutdown(); }); };
    s.RegisterCallback(p);
    s.Fire(event(EZtCallbackType::GenTLSystemError));
    EXPECT_EQ(inside, "CEventSource::Shutdown: an event source cannot be shut down from inside its own delivery "
                      "[ErrResourceInUse -1004]");
}

TEST(EventSource, ThreadStopFromItsOwnDeliveryEndsTheThreadAfterIt) {
    // Why: the stop threw from inside the callback, so a callback could never end its own event acquisition.
    std::atomic<int> destroyed{0};
    CEventSource s;
    auto* p = new Probe(&destroyed);
    std::atomic<bool> stopped{false};
    std::string failure = "not called";
    p->on_invoke = [&](Tarvo::IZtCallbackParamBase*) {
        if (p->invoked > 1) return;
        failure = refusal([&] { s.StopEventAcquisition(); });
        // Stopped: nothing more is queued, though this delivery is still running.
        if (s.Post(event(EZtCallbackType::GenTLSystemError))) failure = "posted after the stop";
        stopped = true;
    };
    s.RegisterCallback(p);
    s.StartEventAcquisition();
    ASSERT_TRUE(s.Post(event(EZtCallbackType::GenTLSystemError)));
    for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(failure, "");
    s.StartEventAcquisition();  // a new thread; the old one leaves by itself
    ASSERT_TRUE(s.Post(event(EZtCallbackType::GenTLSystemError)));
    for (int i = 0; i < 500 && p->invoked < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(p->invoked, 2);
    s.StopEventAcquisition();
}

}  // namespace
