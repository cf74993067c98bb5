// gate.h — a one-time meeting point between a callback on a library thread and the test thread: the callback
// arrives and waits, the test sees it arrive, does what it checks, and lets it go.
#pragma once
#include <condition_variable>
#include <mutex>

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;

    void arrive_and_wait() {  // in the callback
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return open; });
    }
    void wait_for_arrival() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return entered; });
    }
    void let_go() {
        {
            std::lock_guard<std::mutex> g(m);
            open = true;
        }
        cv.notify_all();
    }
};
