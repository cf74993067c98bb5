// host_end_test.cpp — the host's end: threads asking for the host's lock either come before it, and the end
// waits until they have it, or after it, and never ask. Each case runs in a child of its own: the end is for
// good in the process that ends.
#include "pelkora_sdk/parking.h"

#include "fork_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using pelkora_sdk::testing_fork::wait_child;

// Runs `body` in a child and returns its exit status (its own code, or -1 once it hung or died).
template <class Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return wait_child(pid, 20000);
}

TEST(HostEnd, TheEndWaitsForAnAskerCountedBeforeItAndLaterOnesNeverAsk) {
    EXPECT_EQ(in_child([] {
                  if (!pelkora_sdk::MayAskForHostLock()) return 1;  // this thread asks, counted before the end
                  std::atomic<bool> ended{false};
                  std::thread ender([&] {
                      pelkora_sdk::EndHost();
                      ended = true;
                  });
                  // The end has begun once an asker is turned away (one let through is counted until it has the
                  // lock).
                  for (bool let_through = true; let_through;) {
                      std::thread([&] {
                          let_through = pelkora_sdk::MayAskForHostLock();
                          if (let_through) pelkora_sdk::HasHostLock();
                      }).join();
                  }
                  // An end that did not wait for this thread would be over within this look.
                  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                  while (std::chrono::steady_clock::now() < until)
                      if (ended) return 2;
                  pelkora_sdk::HasHostLock();
                  ender.join();
                  bool later = true;
                  std::thread([&] { later = pelkora_sdk::MayAskForHostLock(); }).join();
                  return later ? 3 : 0;
              }),
              0);
}

TEST(HostEnd, AChildForkedWhileItsParentEndsStartsWithoutThatEnd) {
    EXPECT_EQ(in_child([] {
                  pelkora_sdk::EndHost();
                  std::atomic<int> code{-1};
                  std::thread([&] {
                      code = in_child([] {
                          bool asks = true;
                          std::thread([&] {
                              asks = pelkora_sdk::MayAskForHostLock();
                              if (asks) pelkora_sdk::HasHostLock();
                          }).join();
                          return asks ? 0 : 2;
                      });
                  }).join();
                  return code.load();
              }),
              0);
}

}  // namespace
