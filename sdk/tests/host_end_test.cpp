// host_end_test.cpp — the host's end: threads asking for the host's lock either come before it, and the end
// waits until they have it, or after it, and never ask. Each case runs in a child of its own: the end is for
// good in the process that ends.
#include "pelkora_sdk/parking.h"

#include "fork_util.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(HostEnd, TheEndWaitsForAnAskerAndLaterOnesNeverAsk) {
    EXPECT_EQ(in_child([] {
                  std::atomic<bool> asking{false}, has{false}, ended{false};
                  std::thread asker([&] {
                      if (!pelkora_sdk::MayAskForHostLock()) _exit(1);
                      asking = true;
                      while (!has) std::this_thread::yield();
                      pelkora_sdk::HasHostLock();
                  });
                  while (!asking) std::this_thread::yield();
                  std::thread ender([&] {
                      pelkora_sdk::EndHost();
                      ended = true;
                      // The ending thread itself goes on asking.
                      if (!pelkora_sdk::MayAskForHostLock()) _exit(2);
                      pelkora_sdk::HasHostLock();
                  });
                  while (!pelkora_sdk::HostEnding()) std::this_thread::yield();
                  // Counted before the end: the end cannot be over until it has the lock.
                  if (ended) _exit(3);
                  has = true;
                  asker.join();
                  ender.join();
                  // Came after the end: never asks.
                  bool later = true;
                  std::thread([&] { later = pelkora_sdk::MayAskForHostLock(); }).join();
                  return later ? 4 : 0;
              }),
              0);
}

TEST(HostEnd, AChildForkedWhileItsParentEndsStartsWithoutThatEnd) {
    EXPECT_EQ(in_child([] {
                  pelkora_sdk::EndHost();
                  std::atomic<int> code{-1};
                  std::thread([&] {
                      code = in_child([] {
                          if (pelkora_sdk::HostEnding() || pelkora_sdk::StoppedByHostEnd()) return 1;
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
