// events.cpp — the test event source: an SDK object that fires every kind of event, wrapped in any of the
// six wrapper classes whose objects fire events, so the tests reach the callback runtime before the
// transport layer and the video filer exist.
#include "core/liveness.h"
#include "core/python.h"
#include "core/test_hooks.h"
#include "testsupport/support.h"
#include "runtime/callback_hooks.h"

#include "pelkora_sdk/event_source.h"
#include "pelkora_sdk/hooks.h"

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pelkora::testsupport {

namespace {

using core::Cell;
using pelkora_sdk::CEventSource;
using pelkora_sdk::EventSpec;

struct Owned {
    std::unique_ptr<CEventSource> source;
    Cell cell;
};

// The sources this module made, by the interface the wrappers hold. They live until released or exit.
std::map<Tarvo::IZtCallbackSource*, Owned>& owned() {
    static auto* m = new std::map<Tarvo::IZtCallbackSource*, Owned>;
    return *m;
}

// The source behind a wrapper made by event_source, with its cell; nullptr with an error for another.
Owned* owned_of(PyObject* view) {
    auto of = hook<EventSourceOfFn>(kHookEventSourceOf);
    if (!of) return nullptr;
    Tarvo::IZtCallbackSource* s = of(view);
    if (!s) return nullptr;
    auto it = owned().find(s);
    if (it == owned().end()) {
        PyErr_SetString(PyExc_ValueError, "this wrapper was not made by event_source");
        return nullptr;
    }
    return &it->second;
}

CEventSource* source_of(PyObject* view) {
    Owned* o = owned_of(view);
    return o ? o->source.get() : nullptr;
}

// Runs `f(source)` without the interpreter lock, with the source's cell pinned: a release meanwhile, on
// another thread or from a callable this call delivers to, destroys the source only once `f` has left it.
template <class F>
PyObject* on_source(PyObject* view, F&& f) {
    Owned* o = owned_of(view);
    if (!o) return nullptr;
    CEventSource* s = o->source.get();
    Cell cell = o->cell;  // the map entry may go while the lock is given up
    bool gone = false;
    PyObject* r = without_gil([&] {
        core::CellPin pin(cell);
        if (!pin.ok()) {
            gone = true;
            return;
        }
        f(s);
        pin.leave();
    });
    if (r && gone) {
        Py_DECREF(r);
        PyErr_SetNone(PyExc_ValueError);
        return nullptr;
    }
    return r;
}

bool parse_event(PyObject* args, PyObject*& view, EventSpec& e, const char* fmt) {
    int type;
    int code = 0;
    const char* text = "";
    Py_ssize_t len = 0;
    if (!PyArg_ParseTuple(args, fmt, &view, &type, &code, &text, &len)) return false;
    e.type = static_cast<Tarvo::EZtCallbackType>(type);
    e.code = code;
    e.text.assign(text, static_cast<size_t>(len));
    return true;
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PyObject* event_source(PyObject*, PyObject* args) {
    const char* class_name;
    if (!PyArg_ParseTuple(args, "s:event_source", &class_name)) return nullptr;
    auto make_view = hook<EventViewFn>(kHookEventView);
    if (!make_view) return nullptr;
    auto source = std::make_unique<CEventSource>();
    Cell cell = core::new_cell();
    PyObject* view = make_view(class_name, source.get(), &cell);
    if (!view) return nullptr;
    Tarvo::IZtCallbackSource* key = source.get();
    owned()[key] = Owned{std::move(source), cell};
    return view;
}

PyObject* release_source(PyObject*, PyObject* view) {
    CEventSource* s = source_of(view);
    if (!s) return nullptr;
    auto it = owned().find(s);
    Owned o = std::move(it->second);
    owned().erase(it);
    // Calls still running on the source keep it until the last one leaves; destroying it waits for the
    // deliveries in progress, which need the interpreter lock. A thread delivering one of its events (a
    // callable that releases the source) cannot wait for itself: the cell has another thread destroy it.
    CEventSource* raw = o.source.release();
    return without_gil(
        [&] { o.cell->kill([raw] { delete raw; }, [raw] { return !raw->IsDeliveringOnThisThread(); }); });
}

PyObject* start_events(PyObject*, PyObject* view) {
    return on_source(view, [](CEventSource* s) { s->StartEventAcquisition(); });
}

PyObject* stop_events(PyObject*, PyObject* view) {
    return on_source(view, [](CEventSource* s) { s->StopEventAcquisition(); });
}

PyObject* fire(PyObject*, PyObject* args) {
    PyObject* view;
    EventSpec e;
    if (!parse_event(args, view, e, "Oi|iy#:fire")) return nullptr;
    return on_source(view, [&](CEventSource* s) { s->Fire(e); });
}

PyObject* post(PyObject*, PyObject* args) {
    PyObject* view;
    EventSpec e;
    if (!parse_event(args, view, e, "Oi|iy#:post")) return nullptr;
    CEventSource* s = source_of(view);
    if (!s) return nullptr;
    return PyBool_FromLong(s->Post(e));
}

PyObject* wait_idle(PyObject*, PyObject* args) {
    PyObject* view;
    long long timeout_ms = 5000;
    if (!PyArg_ParseTuple(args, "O|L:wait_idle", &view, &timeout_ms)) return nullptr;
    bool idle = false;
    PyObject* r = on_source(view, [&](CEventSource* s) { idle = s->WaitIdle(timeout_ms); });
    if (!r) return nullptr;
    Py_DECREF(r);
    return PyBool_FromLong(idle);
}

PyObject* callback_count(PyObject*, PyObject* view) {
    CEventSource* s = source_of(view);
    return s ? PyLong_FromSize_t(s->CallbackCount()) : nullptr;
}

PyObject* source_id(PyObject*, PyObject* view) {
    CEventSource* s = source_of(view);
    return s ? PyLong_FromVoidPtr(s) : nullptr;
}

// Fires `count` events of one kind from a new native thread, `interval_us` apart, each carrying its index
// as the error code; returns the moment each was fired (monotonic nanoseconds, the clock of
// time.perf_counter_ns), once the thread has ended.
PyObject* fire_burst(PyObject*, PyObject* args) {
    PyObject* view;
    int type;
    Py_ssize_t count;
    long long interval_us = 0;
    if (!PyArg_ParseTuple(args, "Oin|L:fire_burst", &view, &type, &count, &interval_us)) return nullptr;
    std::vector<int64_t> stamps(static_cast<size_t>(count > 0 ? count : 0));
    PyObject* r = on_source(view, [&](CEventSource* s) {
        std::thread t([&] {
            EventSpec e;
            e.type = static_cast<Tarvo::EZtCallbackType>(type);
            for (size_t i = 0; i < stamps.size(); ++i) {
                e.code = static_cast<int32_t>(i);
                stamps[i] = now_ns();
                s->Fire(e);
                if (interval_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(interval_us));
            }
        });
        t.join();
    });
    if (!r) return nullptr;
    Py_DECREF(r);
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(stamps.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < stamps.size(); ++i) {
        PyObject* v = PyLong_FromLongLong(stamps[i]);
        if (!v) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
    }
    return list;
}

PyObject* deregister_node_all(PyObject*, PyObject*) {
    auto fn = hook<DeregisterNodeAllFn>(kHookDeregisterNodeAll);
    return fn ? fn() : nullptr;
}

}  // namespace

PyMethodDef kEventMethods[] = {
    {"event_source", event_source, METH_VARARGS,
     "event_source(class_name) -> wrapper\n\nA new event source wrapped in the named class (PyZtSystem, "
     "PyZtInterface, PyZtDevice, PyZtDataStream, PyZtStreamBuffer or PyZtVideoFiler)."},
    {"release_source", release_source, METH_O,
     "release_source(wrapper)\n\nDestroys the source, ending its registrations; its wrappers then raise ValueError."},
    {"start_events", start_events, METH_O, "start_events(wrapper)\n\nStarts the source's event thread."},
    {"stop_events", stop_events, METH_O, "stop_events(wrapper)\n\nStops the event thread; queued events are dropped."},
    {"fire", fire, METH_VARARGS,
     "fire(wrapper, callback_type, code=0, text=b'')\n\nDelivers one event now on the calling thread (the "
     "interpreter lock released). text is the description, file name or exception message."},
    {"post", post, METH_VARARGS,
     "post(wrapper, callback_type, code=0, text=b'') -> bool\n\nQueues one event for the event thread; False when "
     "event acquisition is stopped."},
    {"wait_idle", wait_idle, METH_VARARGS,
     "wait_idle(wrapper, timeout_ms=5000) -> bool\n\nWaits until the event thread delivered everything queued."},
    {"callback_count", callback_count, METH_O, "callback_count(wrapper) -> int\n\nRegistrations not yet ended."},
    {"source_id", source_id, METH_O, "source_id(wrapper) -> int\n\nIdentifies the source behind a wrapper."},
    {"fire_burst", fire_burst, METH_VARARGS,
     "fire_burst(wrapper, callback_type, count, interval_us=0) -> list\n\nFires count events from a new native "
     "thread, each with its index as code; returns their firing times in monotonic nanoseconds."},
    {"deregister_node_all", deregister_node_all, METH_NOARGS,
     "deregister_node_all()\n\nReleases every node callback of the process and empties the node registry, as "
     "releasing an owning device does."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pelkora::testsupport
