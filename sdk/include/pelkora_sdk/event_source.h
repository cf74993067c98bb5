// event_source.h — the event machinery every simulated SDK object that fires events derives from: the
// callback registrations, an event thread run by event acquisition, and delivery on any thread.
//
// Rules a deriving object relies on: Destroy() is called exactly once per registration, by whichever
// thread ends it last; DeregisterCallback waits for deliveries of that registration in progress on other
// threads, but not for one on its own thread (it returns at once and that delivery destroys the callback on
// its way out); no lock of the source is held while a callback runs or is destroyed, so a callback may
// register, deregister or fire again. A thread inside any source's delivery, or holding a node-map lock,
// never waits for a delivery or an event thread: DeregisterCallback and StopEventAcquisition then return at
// once and the delivery in progress finishes on its own (the thread it waited for may be waiting for it).
// Every wait for deliveries to end counts every delivering thread, an event thread left to end by itself
// included. A source is its process's: a child made by fork() never touches one its parent made. When a
// callback forks, the child's copy of the delivering thread returns from it without touching the source again
// (it then goes no further: an event thread ends there, ending the child as a forking Python thread's would).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tarvo/IZtCallback.h"
#include "pelkora_sdk/remaining.h"

namespace pelkora_sdk {

// One event to deliver: its kind and what its parameter carries (the error code and description of
// GenTL errors, the file name of video-filer open and close events, the message of a video-filer error).
struct EventSpec {
    EventSpec() = default;
    EventSpec(Tarvo::EZtCallbackType t, int32_t c = 0, std::string s = {},
              std::shared_ptr<const GenICam::GenericException> x = {})
        : type(t), code(c), text(std::move(s)), exception(std::move(x)) {}
    Tarvo::EZtCallbackType type = Tarvo::EZtCallbackType::GenTLDataStreamNewBuffer;
    int32_t code = 0;
    std::string text;
    // The video filer's Error event: the exception handed to the callback (else a RuntimeException of text).
    std::shared_ptr<const GenICam::GenericException> exception;
};

class CEventSource : public virtual Tarvo::IZtCallbackSource, public Tarvo::IZtEventAcquisition {
public:
    CEventSource() = default;
    // Ends every registration. Must not run inside one of this source's own deliveries.
    ~CEventSource() override;
    CEventSource(const CEventSource&) = delete;
    CEventSource& operator=(const CEventSource&) = delete;

    Tarvo::ZtCallbackHandle RegisterCallback(Tarvo::IZtCallback* pCallback) override;
    // EndCallback, then waits for what it left.
    void DeregisterCallback(Tarvo::ZtCallbackHandle hCallback) override;
    // Ends a registration without waiting: left are its deliveries in progress on other threads (none when
    // called from inside one of them, or where DeregisterCallback would not wait).
    virtual Remaining EndCallback(Tarvo::ZtCallbackHandle hCallback);

    // Starts the event thread (again after a stop); a second start does nothing.
    void StartEventAcquisition() override;
    // Stops the event thread and waits for it, and for any earlier one still ending by itself (not from inside
    // a delivery, its own thread's included, or under a node-map lock: the thread then ends after its current
    // delivery by itself); events still queued are dropped.
    void StopEventAcquisition() override;
    // StopEventAcquisition without the wait: left are the event threads it stopped (none where
    // StopEventAcquisition would not wait for them).
    virtual Remaining StopEvents();

    // Delivers one event now, on the calling thread, to every registration.
    void Fire(const EventSpec& event);
    // Queues one event for the event thread; false (the event dropped) while acquisition is stopped.
    bool Post(const EventSpec& event);
    // Waits until the event threads have delivered everything queued and none is delivering (an earlier one
    // still ending by itself included); false when timeout_ms ran out.
    bool WaitIdle(int64_t timeout_ms);
    // Ends every registration without waiting (an idle one is destroyed now, on the calling thread; one in
    // delivery by that delivery on its way out) and asks the event thread to stop without joining it. Safe
    // inside the source's own delivery; for Release and TerminateLibrary. Events posted later are dropped
    // until event acquisition starts again.
    void Abandon();
    size_t CallbackCount() const;  // registrations not yet ended
    // True when the calling thread is delivering one of this source's events (or is its event thread):
    // the source must not be destroyed from there.
    bool IsDeliveringOnThisThread() const;

protected:
    // Stops the event thread and ends every registration, waiting for deliveries on other threads. Deriving
    // objects call it first in their destructors, so no event reaches a half-destroyed object. Throws
    // [ErrResourceInUse], changing nothing, when called from inside one of its deliveries.
    void Shutdown();

private:
    struct Entry {
        Tarvo::ZtCallbackHandle handle = 0;
        Tarvo::IZtCallback* callback = nullptr;
        int active = 0;                        // deliveries in progress
        std::vector<std::thread::id> callers;  // the threads of those deliveries
        bool ended = false;                    // deregistered: no delivery may start
        bool destroy_when_idle = false;        // ended while delivering; its last delivery destroys
        int waiters = 0;                       // waits for its deliveries: the one that sees them end destroys
    };

    // False when the callback forked and this is the child: the source is the parent's, not to be touched.
    bool deliver(const std::shared_ptr<Entry>& entry, Tarvo::IZtCallbackParamBase* param);
    bool fire(const EventSpec& event);  // Fire; false as deliver
    void run_event_thread(uint64_t generation);
    bool inside_delivery() const;  // the calling thread is delivering one of this source's events; m_ held
    bool earlier_threads_running(uint64_t generation) const;  // m_ held
    bool wait_delivered(const std::shared_ptr<Entry>& entry, int64_t timeout_ms);

    mutable std::mutex m_;
    std::condition_variable idle_;  // a delivery returned or the queue drained
    std::condition_variable wake_;  // the event thread has work or must stop
    std::vector<std::shared_ptr<Entry>> entries_;
    // The threads of every delivery in progress, also of registrations already ended from inside one: the
    // source may not go away until they are all out of it.
    std::vector<std::thread::id> delivering_;
    std::deque<EventSpec> queue_;
    std::thread thread_;
    bool stopping_ = false;
    int busy_threads_ = 0;     // event threads delivering now, detached ones included
    uint64_t generation_ = 0;  // bumped by each stop: an abandoned thread sees it is no longer wanted
    // The generation of each event thread not yet out of run_event_thread, detached ones included.
    std::vector<uint64_t> running_threads_;
    // Event threads stopped for good inside a delivery (pelkora_sdk/parking.h): never joined.
    std::vector<std::thread::id> parked_;

    class Delivery;
    class EventThread;
};

}  // namespace pelkora_sdk
