// fork.cpp — a fork made while another thread holds a lock of an object the child may go on using (an image,
// a converter, a filter, ...), as a thread changing that object at the fork would.
#include "core/library_call.h"
#include "core/ref.h"
#include "testsupport/support.h"

#include "pelkora_sdk/fork.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace pelkora::testsupport {

namespace {

// What the holding thread and the forking call share: 0 starting, 1 held, 2 let go, 3 no such lock.
struct Hold {
    std::atomic<int> state{0};
};

void wait_while(const Hold& h, int state) {
    core::unlocked_failure([&] {
        while (h.state.load() == state) std::this_thread::yield();
    });
}

PyObject* fork_holding(PyObject*, PyObject* args) {
    PyObject* wrapper;
    Py_ssize_t index = 0;
    if (!PyArg_ParseTuple(args, "O|n:fork_holding", &wrapper, &index)) return nullptr;
    auto of = hook<core::ForkKeptOfFn>(core::kHookForkKeptOf);
    const pelkora_sdk::ForkKept* kept = of ? of(wrapper) : nullptr;
    if (!kept) return nullptr;
    core::Ref os = core::Ref::steal(PyImport_ImportModule("os"));
    if (!os) return nullptr;
    // Made on the heap and left there in the child, which has neither the thread nor a way to end it.
    auto* hold = new Hold;
    auto* holder = new std::thread([kept, index, hold] {
        const bool has = pelkora_sdk::HoldForkKeptLock(*kept, static_cast<size_t>(index), [hold] {
            hold->state = 1;
            while (hold->state.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        if (!has) hold->state = 3;
    });
    wait_while(*hold, 0);
    PyObject* pid = nullptr;
    if (hold->state == 3)
        PyErr_Format(PyExc_IndexError, "%.200s has no lock %zd", Py_TYPE(wrapper)->tp_name, index);
    else
        pid = PyObject_CallMethod(os.get(), "fork", nullptr);
    if (pid && PyLong_Check(pid) && PyLong_AsLong(pid) == 0) return pid;  // the child
    hold->state = 2;
    core::unlocked_failure([holder] { holder->join(); });
    delete holder;
    delete hold;
    return pid;
}

}  // namespace

PyMethodDef kForkMethods[] = {
    {"fork_holding", fork_holding, METH_VARARGS,
     "fork_holding(wrapper, lock=0) -> pid\n\nos.fork() while another thread holds lock number `lock` of the "
     "wrapper's library object (an image, a converter, a filter, a filer, graph data), as a thread changing it "
     "would; IndexError when it has no such lock."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pelkora::testsupport
