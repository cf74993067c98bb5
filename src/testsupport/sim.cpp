// sim.cpp — the simulated world's controls for tests: topology, lost cameras, events, one-shot faults and
// the library's call counters.
#include "testsupport/support.h"
#include "runtime/callback_hooks.h"

#include "Tarvo/TestSupport.h"

#include <string>

namespace pelkora::testsupport {

namespace {

namespace sim = Tarvo::testing;

// A control that takes one text argument (a serial, an interface ID or an operation name).
template <void (*F)(const GenICam::gcstring&)>
PyObject* with_name(PyObject*, PyObject* args) {
    // The "s" format yields the argument's UTF-8 text, borrowed from the str object for the length
    // of this call. A non-str argument, or one with an embedded NUL, makes parsing fail, and
    // nullptr returns with Python's error already set.
    const char* name;
    if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
    // guarded turns any library exception thrown by F into the module's own Python error, so a
    // refused control raises what a real library call would raise.
    return guarded([&] {
        F(GenICam::gcstring(name));
        // The caller owns the result, so each control hands back a new reference to None.
        return Py_NewRef(Py_None);
    });
}

// Serves the METH_NOARGS controls, whose second argument is always NULL; F takes no input at all.
template <void (*F)()>
PyObject* no_args(PyObject*, PyObject*) {
    return guarded([] {
        F();
        return Py_NewRef(Py_None);
    });
}

// wrapper and type are required; code, text and post are optional and default to 0, "" and true.
PyObject* fire(PyObject*, PyObject* args, PyObject* kwargs) {
    // The keyword names must stay in the same order as the format's fields, since
    // PyArg_ParseTupleAndKeywords matches them by position.
    static const char* kw[] = {"wrapper", "type", "code", "text", "post", nullptr};
    PyObject* wrapper;
    int type, code = 0, post = 1;
    const char* text = "";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Oi|isp:sim_fire", const_cast<char**>(kw), &wrapper, &type, &code,
                                     &text, &post))
        return nullptr;
    // Looking the hook up fails with RuntimeError while pelkora.pelkora is not imported.
    auto of = hook<EventSourceOfFn>(kHookEventSourceOf);
    if (!of) return nullptr;
    // A wrapper with no library object gives nullptr here, and fire returns nullptr without
    // raising anything of its own.
    Tarvo::IZtCallbackSource* s = of(wrapper);
    if (!s) return nullptr;
    // The text is copied once into an owned string, so both branches below hand the same string to
    // FireEvent.
    std::string t = text;
    // type goes through as the raw number of the callback-type enum, and post as a bool; for
    // example post=0 gives false.
    auto fire_it = [&] { sim::FireEvent(s, static_cast<Tarvo::EZtCallbackType>(type), code, t, post != 0); };
    // With post true the event fires with the interpreter lock held, under guarded; otherwise it
    // takes the lockless path below.
    if (post)
        return guarded([&] {
            fire_it();
            return Py_NewRef(Py_None);
        });
    // without_gil reports a failure through the same translation as guarded, so both branches
    // raise the same Python errors.
    return without_gil(fire_it);  // delivered on this thread: the delivery takes the interpreter lock itself
}

PyObject* fail_next(PyObject*, PyObject* args) {
    const char* op;
    const char* description;
    // Both arguments must be str; op names the operation and description becomes the text of the
    // GenICam fault.
    if (!PyArg_ParseTuple(args, "ss", &op, &description)) return nullptr;
    return guarded([&] {
        sim::FailNextWithGenICam(GenICam::gcstring(op), description);
        return Py_NewRef(Py_None);
    });
}

PyObject* return_raw(PyObject*, PyObject* args) {
    const char* op;
    long long raw;
    // "L" reads a Python int into a long long; a value outside that range fails parsing with
    // OverflowError.
    if (!PyArg_ParseTuple(args, "sL", &op, &raw)) return nullptr;
    return guarded([&] {
        sim::ReturnNextRaw(GenICam::gcstring(op), raw);
        return Py_NewRef(Py_None);
    });
}

PyObject* fail_next_file_write(PyObject*, PyObject* args) {
    int error_number;
    // "i" needs an int that fits a C int, or parsing fails with OverflowError.
    if (!PyArg_ParseTuple(args, "i", &error_number)) return nullptr;
    return guarded([&] {
        sim::FailNextFileWrite(error_number);
        return Py_NewRef(Py_None);
    });
}

PyObject* fail_file_flush(PyObject*, PyObject* args) {
    int nth, error_number;
    // nth and error_number go through unchecked here; values such as 0 or negative are left for
    // FailFileFlush to handle.
    if (!PyArg_ParseTuple(args, "ii", &nth, &error_number)) return nullptr;
    return guarded([&] {
        sim::FailFileFlush(nth, error_number);
        return Py_NewRef(Py_None);
    });
}

PyObject* hold_step(PyObject*, PyObject* args) {
    const char* step;
    int hold;
    // "p" accepts any object and takes its truth value, so sim_hold_step("video file finish", 0)
    // releases the step.
    if (!PyArg_ParseTuple(args, "sp", &step, &hold)) return nullptr;
    return guarded([&] {
        sim::HoldStep(GenICam::gcstring(step), hold != 0);
        return Py_NewRef(Py_None);
    });
}

PyObject* threads_held(PyObject*, PyObject* args) {
    const char* step;
    if (!PyArg_ParseTuple(args, "s", &step)) return nullptr;
    // The count is a size_t; if building the int fails, PyLong_FromSize_t returns nullptr with the
    // error set, and guarded passes that on.
    return guarded([&] { return PyLong_FromSize_t(sim::ThreadsHeld(GenICam::gcstring(step))); });
}

PyObject* cap_cpu_level(PyObject*, PyObject* args) {
    const char* level;
    if (!PyArg_ParseTuple(args, "s", &level)) return nullptr;
    // The explicit return type is needed because one branch returns PyObject* and the other a bare
    // nullptr.
    return guarded([&]() -> PyObject* {
        if (sim::CapCpuLevel(GenICam::gcstring(level))) return Py_NewRef(Py_None);
        // A level the simulation rejects becomes a ValueError that names it: "sse2" gives "no
        // instruction-set level named 'sse2'".
        PyErr_Format(PyExc_ValueError, "no instruction-set level named '%s'", level);
        return nullptr;
    });
}

PyObject* counters(PyObject*, PyObject*) {
    return guarded([] {
        sim::Counters c = sim::GetCounters();
        // The format builds a six-key dict, and "K" reads each counter as an unsigned long long.
        return Py_BuildValue("{sKsKsKsKsKsK}", "initialize", c.initialize, "terminate", c.terminate, "release",
                             c.release, "destroy", c.destroy, "register_callback", c.register_callback,
                             "deregister_callback", c.deregister_callback);
    });
}

// Plain void() functions, so they can be template arguments of no_args.
void reset() { sim::ResetWorld(); }
void clear_faults() { sim::ClearFaults(); }
void reset_counters() { sim::ResetCounters(); }

}  // namespace

// The table ends in a null sentinel, and PyInit__testsupport adds it to the module. fire takes
// three parameters, so it is cast through a generic function pointer to PyCFunction; METH_KEYWORDS
// makes Python call it with the kwargs dict.
PyMethodDef kSimMethods[] = {
    {"sim_reset", no_args<reset>, METH_NOARGS,
     "sim_reset()\n\nThe default simulated world; refused while a device is open."},
    {"sim_plug", with_name<sim::PlugDevice>, METH_VARARGS, "sim_plug(serial)"},
    {"sim_unplug", with_name<sim::UnplugDevice>, METH_VARARGS, "sim_unplug(serial)"},
    {"sim_lose", with_name<sim::LoseDevice>, METH_VARARGS, "sim_lose(serial)\n\nThe camera stops answering."},
    {"sim_plug_interface", with_name<sim::PlugInterface>, METH_VARARGS, "sim_plug_interface(id)"},
    {"sim_unplug_interface", with_name<sim::UnplugInterface>, METH_VARARGS, "sim_unplug_interface(id)"},
    {"sim_fire", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fire)), METH_VARARGS | METH_KEYWORDS,
     "sim_fire(wrapper, type, code=0, text='', post=True)\n\nFires an event on a wrapper's library object."},
    {"sim_fail_next", fail_next, METH_VARARGS, "sim_fail_next(operation, description)"},
    {"sim_return_raw", return_raw, METH_VARARGS, "sim_return_raw(operation, value)"},
    {"sim_return_null", with_name<sim::ReturnNextNull>, METH_VARARGS, "sim_return_null(operation)"},
    {"sim_return_other_kind", with_name<sim::ReturnNextOtherKind>, METH_VARARGS, "sim_return_other_kind(operation)"},
    {"sim_fail_next_file_write", fail_next_file_write, METH_VARARGS,
     "sim_fail_next_file_write(errno)\n\nThe next file save fails with this error number."},
    {"sim_fail_file_flush", fail_file_flush, METH_VARARGS,
     "sim_fail_file_flush(nth, errno)\n\nThe nth flush to the disk from now (1: the next) fails with this error "
     "number."},
    {"sim_hold_step", hold_step, METH_VARARGS,
     "sim_hold_step(step, hold)\n\nWhile held, each thread that reaches the slow step (\"video file finish\") "
     "waits there."},
    {"sim_threads_held", threads_held, METH_VARARGS,
     "sim_threads_held(step)\n\nHow many threads wait at the held step now."},
    {"sim_cap_cpu_level", cap_cpu_level, METH_VARARGS,
     "sim_cap_cpu_level(level)\n\nThe image kernels use at most this instruction-set level (baseline, ssse3, avx2, "
     "avx512, avx512vbmi), never more than the processor has; its own level lifts the cap."},
    {"sim_clear_faults", no_args<clear_faults>, METH_NOARGS, "sim_clear_faults()"},
    {"sim_counters", counters, METH_NOARGS, "sim_counters()\n\nThe library's call counters, as a dict."},
    {"sim_reset_counters", no_args<reset_counters>, METH_NOARGS, "sim_reset_counters()"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pelkora::testsupport
