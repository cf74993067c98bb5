// pyzt_callback.h — the native bridges a library holds for each registered Python callable, and the
// state a bridge shares with its record.
//
// The library owns a bridge and may destroy it on any thread once it drops the registration, so the
// record never holds the bridge itself: both hold one BridgeState, and the bridge's destructor only marks
// that state gone.
#pragma once
#include "core/liveness.h"
#include "core/python.h"

#include "GenApi/GenApi.h"
#include "Tarvo/IZtCallback.h"
#include "pelkora_sdk/remaining.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace pelkora {

struct BridgeState;

// Delivery functions: called with the interpreter lock held, they must leave no Python error set.
using ModuleTrampoline = void (*)(Tarvo::IZtCallbackParamBase* param, BridgeState& state);
using NodeTrampoline = void (*)(GenApi::INode* node, BridgeState& state);

struct BridgeState {
    std::mutex mutex;     // guards paused and busy, never held while the interpreter lock is waited for
    bool paused = false;  // events arriving meanwhile are dropped
    // Deliveries running, on any thread: an event thread stopped from its own delivery can still be in one
    // while the next start's thread begins another, and a pause must wait for both to end.
    int busy = 0;
    // Set with the interpreter lock held, before the lock is given up to deregister; deliveries read it with
    // the lock held, so none passes the record's dictionary on after its release has begun.
    bool released = false;
    std::atomic<bool> gone{false};  // the library destroyed the bridge: the registration is over
    PyObject* dict = nullptr;       // the record's dictionary, borrowed (the record outlives every delivery)
    core::Cell cell;                // the registering wrapper's cell, for the views a delivery makes
    // How the registration ends: an SDK object and its handle, or a GenApi handle (source null).
    Tarvo::IZtCallbackSource* source = nullptr;
    intptr_t handle = 0;
};

// Make a bridge and register it with the library; the library then owns it. Call without the interpreter
// lock. Throws the library's exception, or GenICam BadAllocException; the bridge is freed then.
std::shared_ptr<BridgeState> CreatePyZtCallback(Tarvo::IZtCallbackSource* source, ModuleTrampoline fn, PyObject* dict,
                                                const core::Cell& cell);
std::shared_ptr<BridgeState> CreatePyGenApiCallback(GenApi::INode* node, PyObject* dict, int32_t callback_type,
                                                    const core::Cell& cell);

// Sets or clears the paused flag unless a delivery is running; false then.
bool PauseCallback(BridgeState& state, bool value);

// Ends the registration with the library without waiting; left are its deliveries in progress on other
// threads, for the caller to wait for (core::wait_remaining). Call without the interpreter lock.
pelkora_sdk::Remaining EndBridge(const BridgeState& state);

// The end of the interpreter (the module's asking for the interpreter lock stops inside finalisation) and the
// fork hooks; installed by the module body.
int install_process_hooks();

}  // namespace pelkora
