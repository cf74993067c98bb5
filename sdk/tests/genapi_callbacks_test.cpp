// genapi_callbacks_test.cpp — callbacks and the node-map lock across threads: call order inside and
// outside the lock, deregistration from inside a callback and while another thread runs it, and node
// maps destroyed with callbacks still registered. Threaded cases carry "Thread" in their names so CI
// repeats them.
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fork_util.h"
#include "gate.h"
#include "genapi_test_util.h"
#include "pelkora_sdk/parking.h"

namespace genapi_test {
namespace {

using namespace std::chrono_literals;

struct Event {
    ECallbackType type;
    std::thread::id thread;
    bool lock_held;
    std::string node;
};

// Collects events from any thread.
class Log {
public:
    void add(Event e) {
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(std::move(e));
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }

private:
    std::mutex m_;
    std::vector<Event> events_;
};

CallbackHandleType watch(Fixture& f, const char* name, Log& log, std::atomic<int>* destroyed = nullptr) {
    INode* n = f.node(name);
    CLock* lock = &f.map->GetLock();
    return n->RegisterCallback(new Recorder(
        n, ECallbackType::InsideLock,
        [&log, lock, name](ECallbackType t) {
            log.add({t, std::this_thread::get_id(), lock->IsHeldByCurrentThread(), name});
        },
        destroyed));
}

TEST(GenApiCallbacks, InsideBeforeOutsideOnTheChangingThread) {
    Fixture f;
    Log log;
    watch(f, "Width", log);
    watch(f, "Height", log);  // invalidated by Width
    f.as<IInteger>("Width")->SetValue(64);
    auto ev = log.events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].type, ECallbackType::InsideLock);
    EXPECT_EQ(ev[1].type, ECallbackType::InsideLock);
    EXPECT_TRUE(ev[0].lock_held && ev[1].lock_held);
    EXPECT_EQ(ev[2].type, ECallbackType::OutsideLock);
    EXPECT_EQ(ev[3].type, ECallbackType::OutsideLock);
    EXPECT_FALSE(ev[2].lock_held || ev[3].lock_held);
}

TEST(GenApiCallbacks, OutsideLockWaitsForTheOutermostRelease) {
    Fixture f;
    Log log;
    watch(f, "Height", log);
    CLock& lock = f.map->GetLock();
    lock.Lock();
    lock.Lock();
    f.as<IInteger>("Height")->SetValue(5);
    EXPECT_EQ(log.events().size(), 1u);
    lock.Unlock();
    EXPECT_EQ(log.events().size(), 1u);
    lock.Unlock();
    ASSERT_EQ(log.events().size(), 2u);
    EXPECT_EQ(log.events()[1].type, ECallbackType::OutsideLock);
}

TEST(GenApiCallbacks, AChangeMadeElsewhereIsTakenUpByTheMapsNextUserThread) {
    Fixture f;
    Log log;
    watch(f, "AuxAround", log);
    watch(f, "Height", log);  // invalidated by Width
    auto* around = f.as<IInteger>("AuxAround");
    EXPECT_EQ(around->GetValue(), 0);
    CLock& lock = f.map->GetLock();
    lock.Lock();  // held across the change: marking must neither wait for it nor run a callback
    f.set_aux32(4, 9);
    const auto me = std::this_thread::get_id();
    std::thread([&] {
        EXPECT_TRUE(InvalidateNodeElsewhere(f.map, "AuxAround"));
        EXPECT_TRUE(InvalidateNodeElsewhere(f.map, "Width"));
        EXPECT_TRUE(InvalidateNodeElsewhere(f.map, "AuxAround"));  // still marked: taken up once
        EXPECT_FALSE(InvalidateNodeElsewhere(f.map, "NoSuchNode"));
    }).join();
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(around->GetValue(), 9);  // the hold began before the change; the read after it sees it
    auto ev = log.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].node, "AuxAround");
    EXPECT_EQ(ev[1].node, "Height");
    for (const auto& e : ev) EXPECT_TRUE(e.type == ECallbackType::InsideLock && e.lock_held && e.thread == me);
    EXPECT_EQ(around->GetValue(), 9);
    EXPECT_EQ(log.events().size(), 2u);  // nothing left to take up
    lock.Unlock();
    ev = log.events();
    ASSERT_EQ(ev.size(), 4u);
    for (size_t i = 2; i < 4; ++i)
        EXPECT_TRUE(ev[i].type == ECallbackType::OutsideLock && !ev[i].lock_held && ev[i].thread == me);
}

TEST(GenApiCallbacks, SuppressionModes) {
    Fixture f;
    Log log;
    watch(f, "Height", log);
    auto* height = f.as<IInteger>("Height");
    f.map->SetCallbackSuppressMode(ECallbackSuppressMode::Active);
    height->SetValue(2);
    height->SetValue(3);
    EXPECT_TRUE(log.events().empty());
    f.map->SetCallbackSuppressMode(ECallbackSuppressMode::Once);
    height->SetValue(4);
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(f.map->GetCallbackSuppressMode(), ECallbackSuppressMode::Off);
    height->SetValue(5);
    EXPECT_EQ(log.events().size(), 2u);
}

TEST(GenApiCallbacks, ExecuteInvalidationAndStaleHandles) {
    Fixture f;
    Log log;
    const CallbackHandleType h = watch(f, "AcquisitionStart", log);
    f.as<ICommand>("AcquisitionStart")->Execute();
    EXPECT_EQ(log.events().size(), 2u);
    f.node("AcquisitionStart")->InvalidateNode();
    EXPECT_EQ(log.events().size(), 4u);
    Deregister(h);
    Deregister(h);   // stale: nothing
    Deregister(0);   // never valid: nothing
    Deregister(-7);  // unknown: nothing
    f.as<ICommand>("AcquisitionStart")->Execute();
    EXPECT_EQ(log.events().size(), 4u);
}

TEST(GenApiCallbacks, RegisteringOneCallbackTwiceIsRefused) {
    Fixture f;
    auto* cb = new Recorder(f.node("Height"), ECallbackType::InsideLock, [](ECallbackType) {});
    f.node("Height")->RegisterCallback(cb);
    EXPECT_THROW(f.node("Width")->RegisterCallback(cb), GenICam::InvalidArgumentException);
    EXPECT_THROW(f.node("Width")->RegisterCallback(nullptr), GenICam::InvalidArgumentException);
}

TEST(GenApiCallbacks, OrderAcrossThreadsInsideThenOutsideOnTheChangingThread) {
    Fixture f;
    Log log;
    watch(f, "Height", log);
    auto* t = fault::StartChangeThread(f.map, "Height", "7", 30);
    ASSERT_TRUE(fault::WaitUntilLocked(t, 5000));
    EXPECT_FALSE(f.map->GetLock().TryLock());  // held by the changing thread
    const auto before = std::chrono::steady_clock::now();
    f.map->GetLock().Lock();  // waits for the hold to end
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1ms);
    f.map->GetLock().Unlock();
    fault::JoinChangeThread(t);
    auto ev = log.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, ECallbackType::InsideLock);
    EXPECT_TRUE(ev[0].lock_held);
    EXPECT_EQ(ev[1].type, ECallbackType::OutsideLock);
    EXPECT_FALSE(ev[1].lock_held);
    EXPECT_EQ(ev[0].thread, ev[1].thread);
    EXPECT_NE(ev[0].thread, std::this_thread::get_id());
    EXPECT_EQ(f.as<IInteger>("Height")->GetValue(), 7);
}

TEST(GenApiCallbacks, ChangeThreadReportsItsFailure) {
    Fixture f;
    auto* t = fault::StartChangeThread(f.map, "Temperature", "1.0", 0);
    EXPECT_THROW(fault::JoinChangeThread(t), GenICam::AccessException);
    EXPECT_THROW(fault::StartChangeThread(f.map, "NoSuchNode", "1", 0), GenICam::InvalidArgumentException);
}

TEST(GenApiCallbacks, UnlockByAnotherThreadIsRefused) {
    Fixture f;
    CLock& lock = f.map->GetLock();
    lock.Lock();
    std::string description;
    bool tried = true;
    std::thread other([&] {
        tried = lock.TryLock();
        try {
            lock.Unlock();
        } catch (const GenICam::LogicalErrorException& e) {
            description = e.GetDescription();
        }
    });
    other.join();
    EXPECT_FALSE(tried);
    EXPECT_EQ(description, "CLock: Unlock by a thread that does not hold the lock");
    lock.Unlock();
    EXPECT_THROW(lock.Unlock(), GenICam::LogicalErrorException);
}

TEST(GenApiCallbacks, ALockHeldAtAForkCountsNowhereInTheChild) {
    // Why: the count of node-map locks a thread held went into the child with the thread, where that lock is
    // the parent's: every busy feature bag and every deregistration there took the thread for a holder.
    Fixture f;
    CLock& lock = f.map->GetLock();
    lock.Lock();
    ASSERT_TRUE(CLock::AnyHeldByCurrentThread());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = !CLock::AnyHeldByCurrentThread();
        CLock own;
        own.Lock();
        ok = ok && CLock::AnyHeldByCurrentThread();
        own.Unlock();
        _exit(ok && !CLock::AnyHeldByCurrentThread() ? 0 : 1);
    }
    EXPECT_EQ(pelkora_sdk::testing_fork::wait_child(child, 10000), 0);
    EXPECT_TRUE(CLock::AnyHeldByCurrentThread());
    lock.Unlock();
    EXPECT_FALSE(CLock::AnyHeldByCurrentThread());
}

TEST(GenApiCallbacks, AChildForkedInsideACallbackEndsWhenItReturns) {
    // Why: the child carried on the parent's write after the callback returned: the next callbacks ran there,
    // and so did the writing thread's own code.
    for (const ECallbackType type : {ECallbackType::InsideLock, ECallbackType::OutsideLock}) {
        Fixture f;
        INode* n = f.node("Width");
        const pid_t parent = getpid();
        pid_t child = -1;
        n->RegisterCallback(new Recorder(n, type, [&](ECallbackType t) {
            if (t == type && getpid() == parent && child < 0) child = fork();
        }));
        n->RegisterCallback(new Recorder(n, type, [&](ECallbackType) {
            if (getpid() != parent) _exit(3);
        }));
        f.as<IInteger>("Width")->SetValue(64);
        if (getpid() != parent) _exit(4);
        ASSERT_GT(child, 0);
        EXPECT_EQ(pelkora_sdk::testing_fork::wait_child(child, 10000), 0) << static_cast<int>(type);
    }
}

TEST(GenApiCallbacks, AThreadParkedInsideACallbackLeavesWhatItHeldThread) {
    // Why: a host that stops a thread for good inside a callback (an interpreter at exit) left the call counted
    // and the node-map lock held: a deregistration or the map's destruction waited for it for ever.
    Fixture f;
    INode* n = f.node("Width");
    std::atomic<bool> parking{false};
    auto handle = n->RegisterCallback(new Recorder(n, ECallbackType::InsideLock, [&](ECallbackType) {
        parking = true;
        pelkora_sdk::ParkForGood();
    }));
    std::thread([&f] { f.as<IInteger>("Width")->SetValue(64); }).detach();  // parks for good: never joined
    while (!parking) std::this_thread::yield();
    CLock& lock = f.map->GetLock();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!lock.TryLock() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(lock.IsHeldByCurrentThread()) << "the parked thread kept the node-map lock";
    EXPECT_EQ(f.as<IInteger>("Width")->GetValue(), 64);  // the map goes on from where the thread left it
    lock.Unlock();
    Deregister(handle);  // returns: the parked call is no longer counted
}

TEST(GenApiCallbacks, DeregisterFromInsideTheCallbackThread) {
    Fixture f;
    std::atomic<int> destroyed{0}, calls{0};
    std::atomic<bool> in_call{false}, destroyed_in_call{false};
    CallbackHandleType handle = 0;
    INode* n = f.node("Height");
    handle = n->RegisterCallback(new Recorder(
        n, ECallbackType::InsideLock,
        [&](ECallbackType) {
            in_call = true;
            ++calls;
            Deregister(handle);  // must neither wait for itself nor destroy the running callback
            destroyed_in_call = destroyed.load() != 0;
            in_call = false;
        },
        &destroyed));
    auto* t = fault::StartChangeThread(f.map, "Height", "9", 0);
    fault::JoinChangeThread(t);
    EXPECT_EQ(calls, 1);  // the outside-lock call never started
    EXPECT_FALSE(destroyed_in_call);
    EXPECT_EQ(destroyed, 1);
    f.as<IInteger>("Height")->SetValue(10);
    EXPECT_EQ(calls, 1);
}

// An outside-lock callback on Height that stops at the gate, then does `then`.
CallbackHandleType stop_at(Fixture& f, Gate& gate, std::atomic<int>& calls, std::atomic<int>& destroyed,
                           std::function<void()> then = {}) {
    INode* n = f.node("Height");
    return n->RegisterCallback(new Recorder(
        n, ECallbackType::OutsideLock,
        [&gate, &calls, then](ECallbackType t) {
            if (t != ECallbackType::OutsideLock) return;
            ++calls;
            gate.arrive_and_wait();
            if (then) then();
        },
        &destroyed));
}

TEST(GenApiCallbacks, DeregisterWaitsForACallOnAnotherThread) {
    Fixture f;
    Gate gate;
    std::atomic<int> destroyed{0}, calls{0};
    const CallbackHandleType handle = stop_at(f, gate, calls, destroyed);
    auto* t = fault::StartChangeThread(f.map, "Height", "11", 0);
    gate.wait_for_arrival();
    std::atomic<bool> returned{false};
    std::thread deregistering([&] {
        Deregister(handle);
        returned = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);  // still waiting for the call in progress
    EXPECT_EQ(destroyed, 0);
    gate.let_go();
    deregistering.join();
    fault::JoinChangeThread(t);
    EXPECT_TRUE(returned);
    EXPECT_EQ(destroyed, 1);
    f.as<IInteger>("Height")->SetValue(12);
    EXPECT_EQ(calls, 1);
}

// Why: a thread holding the node-map lock that waited for an outside-lock call needing that same lock
// (a callback that reads the node map) would never return.
TEST(GenApiCallbacks, DeregisterUnderTheMapLockDoesNotWaitForACallNeedingItThread) {
    Fixture f;
    Gate gate;
    std::atomic<int> destroyed{0}, calls{0};
    // After the gate the call reads the node map, so it waits for the lock the test thread holds.
    const CallbackHandleType handle = stop_at(f, gate, calls, destroyed, [&] { f.as<IInteger>("Width")->GetValue(); });
    auto* t = fault::StartChangeThread(f.map, "Height", "11", 0);
    gate.wait_for_arrival();
    CLock& lock = f.map->GetLock();
    lock.Lock();
    gate.let_go();
    std::this_thread::sleep_for(10ms);  // the call is now waiting for the lock
    Deregister(handle);                 // returns: the call in progress destroys the callback later
    EXPECT_EQ(destroyed, 0);
    lock.Unlock();
    fault::JoinChangeThread(t);
    EXPECT_EQ(destroyed, 1);
    f.as<IInteger>("Height")->SetValue(12);
    EXPECT_EQ(calls, 1);
}

TEST(GenApiCallbacks, DestroyingTheMapDestroysItsCallbacksThread) {
    std::atomic<int> destroyed{0};
    Log log;
    CallbackHandleType handle;
    {
        Fixture f;
        handle = watch(f, "Width", log, &destroyed);
        watch(f, "Height", log, &destroyed);
        watch(f, "PixelFormat", log, &destroyed);
        auto* t = fault::StartChangeThread(f.map, "Width", "32", 5);
        fault::JoinChangeThread(t);
    }
    EXPECT_EQ(destroyed, 3);
    Deregister(handle);  // its map is gone: stale, nothing happens
    EXPECT_EQ(destroyed, 3);
}

TEST(GenApiCallbacks, DestroyingTheMapFromItsOwnCallbackIsRefused) {
    Fixture f;
    std::string description;
    INode* n = f.node("Height");
    std::vector<bool> may;  // what CanDestroyNodeMapHere says inside each call
    n->RegisterCallback(new Recorder(n, ECallbackType::OutsideLock, [&](ECallbackType t) {
        may.push_back(CanDestroyNodeMapHere(f.map));
        if (t != ECallbackType::OutsideLock) return;
        try {
            DestroyNodeMap(f.map);
        } catch (const GenICam::LogicalErrorException& e) {
            description = e.GetDescription();
        }
    }));
    f.as<IInteger>("Height")->SetValue(3);
    EXPECT_EQ(description, "node map FixtureCam: cannot be destroyed from inside one of its callbacks");
    EXPECT_EQ(may, (std::vector<bool>{false, false}));  // inside the lock, then inside the callback
    f.map->GetLock().Lock();
    EXPECT_FALSE(CanDestroyNodeMapHere(f.map));
    EXPECT_THROW(DestroyNodeMap(f.map), GenICam::LogicalErrorException);
    f.map->GetLock().Unlock();
    EXPECT_TRUE(CanDestroyNodeMapHere(f.map));
}

TEST(GenApiCallbacks, TimedLockWaitsAtMostItsTimeThread) {
    Fixture f;
    CLock& lock = f.map->GetLock();
    lock.Lock();
    EXPECT_TRUE(lock.TryLockFor(0));  // the holder's own hold nests at once
    lock.Unlock();
    bool taken = true;
    std::chrono::steady_clock::duration waited{};
    std::thread other([&] {
        const auto start = std::chrono::steady_clock::now();
        taken = lock.TryLockFor(50);
        waited = std::chrono::steady_clock::now() - start;
    });
    other.join();
    EXPECT_FALSE(taken);
    EXPECT_GE(waited, 40ms);
    lock.Unlock();
    std::thread later([&] {
        taken = lock.TryLockFor(50);
        if (taken) lock.Unlock();
    });
    later.join();
    EXPECT_TRUE(taken);
}

TEST(GenApiCallbacks, AWaitGivenUpIsWokenAtOnceThread) {
    // Why: a wait for a lock held elsewhere could not be ended before its time ran out, so the release of the
    // lock's owner waited for it or left it holding the owner: a host must be able to call its waits off.
    Fixture f;
    CLock& lock = f.map->GetLock();
    lock.Lock();
    std::atomic<bool> go_on{true}, waiting{false};
    bool taken = true;
    std::thread other([&] {
        waiting = true;
        taken = lock.TryLockFor(600000, &go_on);  // a test time-out, not this wait, ends a wait never woken
    });
    while (!waiting) std::this_thread::yield();
    go_on = false;
    lock.Wake();
    other.join();
    EXPECT_FALSE(taken);
    lock.Unlock();
    EXPECT_FALSE(lock.TryLockFor(0, &go_on));  // one given up before it starts takes nothing, even a free lock
    go_on = true;
    EXPECT_TRUE(lock.TryLockFor(0, &go_on));
    lock.Unlock();
}

TEST(GenApiCallbacks, ManyThreadsChangeAndDeregisterThread) {
    Fixture f;
    std::atomic<int> destroyed{0}, calls{0};
    std::vector<CallbackHandleType> handles;
    for (int i = 0; i < 8; ++i) {
        INode* n = f.node("Height");
        handles.push_back(n->RegisterCallback(new Recorder(
            n, ECallbackType::InsideLock, [&](ECallbackType) { ++calls; }, &destroyed)));
    }
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) f.as<IInteger>("Height")->SetValue(1 + (i * 50 + k) % 2000);
        });
    std::thread remover([&] {
        for (CallbackHandleType h : handles) {
            Deregister(h);
            std::this_thread::yield();
        }
    });
    for (auto& w : writers) w.join();
    remover.join();
    EXPECT_EQ(destroyed, 8);
    const int seen = calls;
    f.as<IInteger>("Height")->SetValue(1);
    EXPECT_EQ(calls, seen);
}

}  // namespace
}  // namespace genapi_test
