// A child made by fork() starts the library afresh, whatever another thread of the parent was doing.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GCBase/exceptions.h"
#include "GenApi/Synch.h"
#include "fork_util.h"
#include "tl/world.h"

namespace {

using pelkora_sdk::testing_fork::wait_child;
using pelkora_sdk::tl::World;

// A child's own use of the simulated hardware: 0 when it found the cameras.
int use_world() {
    World& w = World::get();
    std::lock_guard<std::mutex> g(w.m);
    return w.cameras.empty() ? 1 : 0;
}

TEST(Fork, ChildrenUseTheWorldWhileAnotherThreadMakesItFirst) {
    // Why: the world and the kept-camera lock were made at their first use; a fork landing while another
    // thread made them left the static's guard taken in the child, whose first use then waited for ever.
    // Each round runs in a process of its own, where the world is not made yet.
    int hung = 0, failed = 0;
    for (int round = 0; round < 20 && hung == 0 && failed == 0; ++round) {
        const pid_t parent = fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            std::atomic<bool> made{false};
            std::thread first([&] {
                use_world();
                made = true;
            });
            std::vector<pid_t> children;
            while (!made || children.size() < 2) {
                const pid_t child = fork();
                if (child == 0) _exit(use_world());
                if (child > 0) children.push_back(child);
            }
            first.join();
            int worst = 0;
            for (pid_t child : children) {
                const int code = wait_child(child, 5000);
                if (code != 0) worst = code < 0 ? 3 : 2;
            }
            _exit(worst);
        }
        const int code = wait_child(parent, 60000);
        if (code == 3 || code < 0) ++hung;
        if (code == 1 || code == 2) ++failed;
    }
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

TEST(Fork, ANodeMapLockOfTheParentIsClosedInTheChild) {
    // A thread the child does not have may hold the parent's lock: taking it is refused, never waited for.
    GenApi::CLock lock;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        lock.Lock();
        held = true;
        while (!done) std::this_thread::yield();
        lock.Unlock();
    });
    while (!held) std::this_thread::yield();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int refused = 0;
        for (auto take : {+[](GenApi::CLock& l) { l.Lock(); }, +[](GenApi::CLock& l) { l.TryLock(); },
                          +[](GenApi::CLock& l) { l.TryLockFor(10); }}) {
            try {
                take(lock);
            } catch (const GenICam::LogicalErrorException& e) {
                refused += std::string(e.GetDescription()).find("before fork()") != std::string::npos;
            }
        }
        GenApi::CLock own;  // one the child makes is its own
        own.Lock();
        own.Unlock();
        _exit(refused == 3 ? 0 : 1);
    }
    EXPECT_EQ(wait_child(child, 10000), 0);
    done = true;
    holder.join();
}

}  // namespace
