// pyzt_callback.cpp — CPyZtCallback and CPyGenApiCallback: the library's calls turned into deliveries under
// the interpreter lock, with the pause and release flags the record works through.
#include "runtime/pyzt_callback.h"
#include "core/unwind.h"

#include "core/function.h"
#include "core/ref.h"

#include "GCBase/exceptions.h"
#include "pelkora_sdk/fork.h"

#include <chrono>
#include <condition_variable>
#include <new>

namespace pelkora {

namespace {

using core::interpreter_finalizing;

// Deliveries in flight, so that no delivery starts once the interpreter has begun to finalise: a thread
// that waits for the interpreter lock then would be ended by the interpreter in the middle of a library call.
struct DeliveryGate {
    std::mutex m;
    std::condition_variable idle;
    int inflight = 0;  // admitted and not yet finished
    int entering = 0;  // admitted and still asking for the interpreter lock
    bool open = true;

    bool enter() {
        std::lock_guard<std::mutex> g(m);
        if (!open || interpreter_finalizing()) return false;
        ++inflight;
        ++entering;
        return true;
    }
    void entered() {
        std::lock_guard<std::mutex> g(m);
        if (--entering == 0) idle.notify_all();
    }
    void leave() {
        std::lock_guard<std::mutex> g(m);
        if (--inflight == 0) idle.notify_all();
    }
};

// How long exit waits: a delivery still asking for the interpreter lock gets it at once while exit waits
// without it, so the first limit is only reached when something else holds that lock; a delivery already
// running Python code gets a moment to finish, and is then abandoned as the interpreter abandons a daemon
// thread (it ends when it next asks for the interpreter lock).
constexpr auto kEnteringLimit = std::chrono::seconds(1);
constexpr auto kRunningGrace = std::chrono::milliseconds(100);

// Never destroyed: library threads may outlive static teardown. A child made by fork() has its own, which
// counts none of the parent's deliveries.
pelkora_sdk::PerProcess<DeliveryGate> g_gate;
DeliveryGate& gate() { return g_gate.get(); }

// Run at exit, before finalisation: closes the gate, lets the admitted deliveries reach the interpreter and
// those running a moment to finish, and never waits longer: a delivery may be blocked for good (a callable
// waiting for an event nobody sets, a library call waiting for a lock the exiting thread holds).
PyObject* close_gate(PyObject*, const core::Args&) {
    DeliveryGate& g = gate();
    {
        std::lock_guard<std::mutex> l(g.m);
        g.open = false;
    }
    Py_BEGIN_ALLOW_THREADS
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> l(g.m);
    g.idle.wait_until(l, start + kEnteringLimit, [&] { return g.entering == 0; });
    g.idle.wait_until(l, start + kRunningGrace, [&] { return g.inflight == 0; });
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// Steps shared by both bridges: the paused test and busy count around a call of `call` under the lock.
template <class F>
void deliver(BridgeState& s, F&& call) {
    {
        std::lock_guard<std::mutex> g(s.mutex);
        if (s.paused) return;
        ++s.busy;
    }
    DeliveryGate& gt = gate();
    if (gt.enter()) {
        PyGILState_STATE g = PyGILState_Ensure();
        gt.entered();
        const uint64_t process = pelkora_sdk::ForkGeneration();
        if (!s.released) call();
        PyGILState_Release(g);
        // The callable forked and this is the child: the gate and the bridge are the parent's.
        if (pelkora_sdk::ForkGeneration() != process) return;
        gt.leave();
    }
    std::lock_guard<std::mutex> g(s.mutex);
    --s.busy;
}

// The exception names the bridges' source as the product has always named it, whatever this folder is called.
template <class B, class... A>
B* allocate(unsigned line, A&&... args) {
    B* b = new (std::nothrow) B(std::forward<A>(args)...);
    if (!b) throw GenICam::BadAllocException(std::bad_alloc().what(), "util/pyzt_callback", line);
    return b;
}

}  // namespace

}  // namespace pelkora

namespace Tarvo {

using pelkora::BridgeState;

// The SDK side of a bridge: the object it is registered with and the handle it got.
class CZtCallback : public IZtCallback, public IZtRegisteredCallbackReleasable {
public:
    explicit CZtCallback(IZtCallbackSource* module) : m_pModule(module) {}
    void Release() override {
        if (m_hCallback) m_pModule->DeregisterCallback(m_hCallback);
    }

    IZtCallbackSource* m_pModule;
    ZtCallbackHandle m_hCallback = 0;
};

class CPyZtCallback final : public CZtCallback {
public:
    CPyZtCallback(IZtCallbackSource* module, pelkora::ModuleTrampoline fn, std::shared_ptr<BridgeState> state)
        : CZtCallback(module), m_pFunction(fn), m_state(std::move(state)) {}
    // The library may destroy the bridge on any thread, after it dropped the registration: nothing to do
    // but tell the record, which then releases nothing.
    ~CPyZtCallback() override { m_state->gone = true; }

    void Invoke(IZtCallbackParamBase* pParam) override {
        pelkora::deliver(*m_state, [&] { m_pFunction(pParam, *m_state); });
    }
    void Destroy() override { delete this; }

private:
    pelkora::ModuleTrampoline m_pFunction;
    std::shared_ptr<BridgeState> m_state;
};

class CPyGenApiCallback final : public GenApi::CNodeCallback, public IZtRegisteredCallbackReleasable {
public:
    CPyGenApiCallback(GenApi::INode* node, GenApi::ECallbackType type, pelkora::NodeTrampoline fn,
                      std::shared_ptr<BridgeState> state)
        : CNodeCallback(node, type), m_pFunction(fn), m_state(std::move(state)) {}
    ~CPyGenApiCallback() override { m_state->gone = true; }

    void operator()(GenApi::ECallbackType type) override {
        pelkora::deliver(*m_state, [&] {
            if (type == GetCallbackType()) m_pFunction(GetNode(), *m_state);
        });
    }
    void Release() override {
        if (m_state->handle) GenApi::Deregister(m_state->handle);
    }

private:
    pelkora::NodeTrampoline m_pFunction;
    std::shared_ptr<BridgeState> m_state;
};

}  // namespace Tarvo

namespace pelkora {

void genapi_trampoline(GenApi::INode* node, BridgeState& state);

std::shared_ptr<BridgeState> CreatePyZtCallback(Tarvo::IZtCallbackSource* source, ModuleTrampoline fn, PyObject* dict,
                                                const core::Cell& cell) {
    auto state = std::make_shared<BridgeState>();
    state->dict = dict;
    state->cell = cell;
    state->source = source;
    auto* bridge = allocate<Tarvo::CPyZtCallback>(178, source, fn, state);
    try {
        bridge->m_hCallback = source->RegisterCallback(bridge);
    } PELKORA_LET_THREAD_END catch (...) {
        delete bridge;  // the library never took it
        throw;
    }
    state->handle = bridge->m_hCallback;
    return state;
}

std::shared_ptr<BridgeState> CreatePyGenApiCallback(GenApi::INode* node, PyObject* dict, int32_t callback_type,
                                                    const core::Cell& cell) {
    auto state = std::make_shared<BridgeState>();
    state->dict = dict;
    state->cell = cell;
    auto* bridge = allocate<Tarvo::CPyGenApiCallback>(195, node, static_cast<GenApi::ECallbackType>(callback_type),
                                                      genapi_trampoline, state);
    try {
        state->handle = node->RegisterCallback(bridge);
    } PELKORA_LET_THREAD_END catch (...) {
        delete bridge;
        throw;
    }
    return state;
}

bool PauseCallback(BridgeState& state, bool value) {
    std::lock_guard<std::mutex> g(state.mutex);
    if (state.busy > 0) return false;
    state.paused = value;
    return true;
}

void DeregisterBridge(const BridgeState& state) {
    if (!state.handle) return;
    if (state.source)
        state.source->DeregisterCallback(state.handle);
    else
        GenApi::Deregister(state.handle);
}

int install_delivery_gate() {
    static constexpr core::MethodDef kClose{"_close_delivery_gate", close_gate, {}, nullptr, nullptr,
                                            core::Kind::Function};
    core::Ref fn = core::Ref::steal(core::make_function(kClose, nullptr, nullptr));
    if (!fn) return -1;
    core::Ref atexit = core::Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return -1;
    core::Ref r = core::Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", fn.get()));
    return r ? 0 : -1;
}

}  // namespace pelkora
