// pyzt_callback.cpp — CPyZtCallback and CPyGenApiCallback: the library's calls turned into deliveries under
// the interpreter lock, with the pause and release flags the record works through.
#include "runtime/pyzt_callback.h"
#include "core/function.h"
#include "core/library_call.h"
#include "core/ref.h"

#include "GCBase/exceptions.h"
#include "pelkora_sdk/event_source.h"
#include "pelkora_sdk/fork.h"
#include "pelkora_sdk/parking.h"

#include <memory>
#include <new>
#include <utility>

namespace pelkora {

namespace {

// The end of the interpreter (pelkora_sdk::EndHost), at a step of finalisation every program takes after CPython
// set its finalising state and before it frees anything: it empties the dictionary of every module in
// sys.modules, whoever still holds the module (a daemon thread keeping a copy of sys.modules), and that of a
// module held only there first of all, as it replaces the modules by None. The end's capsule lives in the
// dictionary of such a module, pelkora._end. The earlier the end, the sooner every thread asking for the
// interpreter lock is let go while it is held (with the end at the interpreter's own dictionary, cleared last, a
// pure-Python daemon thread met the freed interpreter about one end in a hundred; never with it here). The end runs
// with the interpreter lock held and keeps it: the threads counted before it are making a thread state or
// waiting for that lock, and CPython ends each one as it asks for it without letting it in.
constexpr const char* kEndModule = "pelkora._end";

int arm_the_end();

void end_of_interpreter(PyObject*) {
    if (core::interpreter_finalises()) return pelkora_sdk::EndHost();
    // The program dropped the module from sys.modules, or emptied it: armed again.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (arm_the_end() < 0) PyErr_WriteUnraisable(nullptr);
    PyErr_Restore(type, value, traceback);
}

int arm_the_end() {
    core::Ref module = core::Ref::steal(PyModule_New(kEndModule));
    core::Ref end = core::Ref::steal(PyCapsule_New(const_cast<char*>(kEndModule), kEndModule, end_of_interpreter));
    return module && end && PyModule_AddObjectRef(module.get(), "end", end.get()) == 0
               ? PyDict_SetItemString(PyImport_GetModuleDict(), kEndModule, module.get())
               : -1;
}

// A library thread asking for the interpreter lock has no thread state of its own, and making one locks the
// interpreter's list of thread states without the interpreter lock. A fork() landing then leaves the list
// locked in the child, where CPython 3.10's own fork handling waits for it for ever. So the state is made here,
// apart from the wait for the interpreter lock, and making one is kept apart from os.fork(): its before-hook
// waits until no thread is making one and holds that off until fork() has returned (after_fork).
pelkora_sdk::PerProcess<std::mutex> g_making_thread_state;

// That mutex held: by a delivery while it makes its thread state, or by the forking thread from os.fork()'s
// before-hook to its after-hook. A thread parked meanwhile (the interpreter ended it as it asked for its lock)
// gives it up. A forking thread that the interpreter ends outside the module (in a hook registered before the
// import) never does: a delivery therefore waits for it before it counts as asking for the interpreter lock,
// so the host's end never waits for a delivery that waits for it.
class MakingThreadStates final : public pelkora_sdk::LeftForGood {
public:
    MakingThreadStates() : m_(g_making_thread_state.get()) {}
    ~MakingThreadStates() override { leave(); }
    bool try_hold() { return held_ = m_.try_lock(); }
    void hold() {
        m_.lock();
        held_ = true;
    }
    void leave() noexcept override {
        if (std::exchange(held_, false)) m_.unlock();
    }

private:
    std::mutex& m_;
    bool held_ = false;
};
MakingThreadStates* g_held_across_fork = nullptr;  // touched with the interpreter lock held only

// The interpreter lock for a delivery, as PyGILState_Ensure and PyGILState_Release would take and give it,
// counted among the threads asking for it (core::take_counted) from before its thread state is made. Not taken
// when the host's end came first.
class InterpreterLock {
public:
    InterpreterLock() {
        if (PyGILState_GetThisThreadState()) {  // a Python thread, or a state made by another library's callback
            taken_ = core::take_counted([] {}, [this] { state_ = PyGILState_Ensure(); });
            return;
        }
        MakingThreadStates making;
        making.hold();
        taken_ = core::take_counted(
            [&] {
                made_ = PyThreadState_New(PyInterpreterState_Main());
                making.leave();
            },
            [this] { PyEval_RestoreThread(made_); });
    }
    ~InterpreterLock() {
        if (!taken_) return;
        if (!made_) {
            PyGILState_Release(state_);
            return;
        }
        PyThreadState_Clear(made_);
        PyThreadState_DeleteCurrent();
    }
    explicit operator bool() const { return taken_; }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

private:
    bool taken_ = false;
    PyThreadState* made_ = nullptr;
    PyGILState_STATE state_{};
};

PyObject* before_fork(PyObject*, const core::Args&) {
    auto held = std::make_unique<MakingThreadStates>();
    // A thread making its state takes a moment: waited for without the interpreter lock, as every wait of the
    // module is.
    if (!held->try_hold()) {
        if (auto err = core::unlocked_failure([&] { held->hold(); })) return core::raise_library_error(err);
    }
    g_held_across_fork = held.release();
    Py_RETURN_NONE;
}

// In the parent and in the child alike: this thread took the lock before the fork (a child then makes its
// own at its first use, so unlocking it here only leaves the parent's copy tidy).
PyObject* after_fork(PyObject*, const core::Args&) {
    delete std::exchange(g_held_across_fork, nullptr);
    Py_RETURN_NONE;
}

// A delivery counted on its bridge until it returns or its thread parks inside it.
class Counted final : public pelkora_sdk::LeftForGood {
public:
    explicit Counted(BridgeState& s) : s_(s) {}
    void end() noexcept {
        std::lock_guard<std::mutex> l(s_.mutex);
        --s_.busy;
    }

private:
    void leave() noexcept override { end(); }
    BridgeState& s_;
};

// Steps shared by both bridges: the paused test and busy count around a call of `call` under the lock.
template <class F>
void deliver(BridgeState& s, F&& call) {
    {
        std::lock_guard<std::mutex> g(s.mutex);
        if (s.paused) return;
        ++s.busy;
    }
    Counted counted(s);
    // No delivery starts once the interpreter finalises, nor once the host ended: the library goes on without it.
    if (!core::interpreter_finalises()) {
        const uint64_t process = pelkora_sdk::ForkGeneration();
        {
            InterpreterLock held;
            if (held && !s.released) call();
        }
        // The callable forked and this is the child: the bridge is the parent's.
        if (pelkora_sdk::ForkGeneration() != process) return;
    }
    counted.end();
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
    } catch (...) {
        core::rethrow_forced_unwinding();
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
    } catch (...) {
        core::rethrow_forced_unwinding();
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

pelkora_sdk::Remaining EndBridge(const BridgeState& state) {
    if (!state.handle) return {};
    if (!state.source) return pelkora_sdk::EndNodeCallback(state.handle);
    if (auto* events = dynamic_cast<pelkora_sdk::CEventSource*>(state.source)) return events->EndCallback(state.handle);
    state.source->DeregisterCallback(state.handle);  // a source of another library waits in its own way
    return {};
}

int install_process_hooks() {
    if (arm_the_end() < 0) return -1;
    static constexpr core::MethodDef kBefore{"_before_fork", before_fork, {}, nullptr, nullptr, core::Kind::Function};
    static constexpr core::MethodDef kAfter{"_after_fork", after_fork, {}, nullptr, nullptr, core::Kind::Function};
    core::Ref before = core::Ref::steal(core::make_function(kBefore, nullptr, nullptr));
    core::Ref after = core::Ref::steal(core::make_function(kAfter, nullptr, nullptr));
    core::Ref os = core::Ref::steal(PyImport_ImportModule("os"));
    if (!before || !after || !os) return -1;
    core::Ref hook = core::Ref::steal(PyObject_GetAttrString(os.get(), "register_at_fork"));
    core::Ref no_args = core::Ref::steal(PyTuple_New(0));
    core::Ref kwargs = core::Ref::steal(Py_BuildValue("{sOsOsO}", "before", before.get(), "after_in_parent",
                                                      after.get(), "after_in_child", after.get()));
    if (!hook || !no_args || !kwargs) return -1;
    core::Ref r = core::Ref::steal(PyObject_Call(hook.get(), no_args.get(), kwargs.get()));
    return r ? 0 : -1;
}

}  // namespace pelkora
