// session.h — the library session (InitializeLibrary/TerminateLibrary) and the base of every module object
// (liveness, release, events).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/faults.h"
#include "pelkora_sdk/event_source.h"

namespace pelkora_sdk::tl {

// ---- session ----

uint64_t current_session();                    // 0 while no session is open
void require_session(std::string_view where);  // ErrNotInitialized "library not initialized"
void begin_session(uint32_t version_word);     // InitializeLibrary
void end_session();                            // TerminateLibrary
// The end of a session as a wake-up (pelkora_sdk/waits.h): a wait begun before it ends "aborted: library
// terminated", also where its next look finds the session already gone.
void stamp_session_end();
bool session_ended_since(uint64_t since);

// ---- modules ----

// What every module object (system, interface, device, data stream, stream buffer) shares. Objects are
// never destroyed: a released or ended one stays in a registry and refuses use, so a stale pointer held by
// the module becomes an exception, not a crash. A released one is reused by the next open of the same kind,
// in its own session or a later one, so neither open-close loops nor re-initialisation loops grow.
class Module : public CEventSource {
public:
    Module(std::string kind, std::string id);
    ~Module() override = default;

    Tarvo::ZtCallbackHandle RegisterCallback(Tarvo::IZtCallback* pCallback) override;
    Remaining EndCallback(Tarvo::ZtCallbackHandle hCallback) override;
    void StartEventAcquisition() override;
    Remaining StopEvents() override;

    // Entry check of an operation: the armed fault, an open session of this object, not released.
    void enter(const char* op) const;
    // As enter, without the release check (objects below a released one keep working where they can).
    void enter_session(const char* op) const;
    bool released() const { return released_.load(); }
    bool ended() const;  // its session has ended
    const std::string& kind() const { return kind_; }
    const std::string& id() const { return id_; }

    // Fires an event of this module through its event thread (dropped while event acquisition is off).
    void post(Tarvo::EZtCallbackType type, int32_t code = 0, std::string text = {});

    // Marks the object released: registrations end without waiting, the event thread is asked to stop.
    // Returns false when it already was.
    bool mark_released();
    // Makes a released object live again in the current session, for reuse by a new open (its
    // registrations ended at the release or at the end of its session). Released objects and their node
    // maps are never freed, so reuse is what keeps a program that opens and closes, or initialises and
    // terminates, in a loop from growing.
    void revive() {
        session_.store(current_session());
        released_.store(false);
    }
    // The session ended: the same, and every later call refuses with ErrNotInitialized.
    virtual void on_session_end();

protected:
    [[noreturn]] void used_after_release(const char* op) const;

private:
    std::string kind_, id_;
    std::atomic<uint64_t> session_;
    std::atomic<bool> released_{false};
};

// Every module object ever made, for TerminateLibrary; never destroyed.
void register_module(Module* m);
void for_each_module(const std::function<void(Module*)>& fn);

}  // namespace pelkora_sdk::tl
