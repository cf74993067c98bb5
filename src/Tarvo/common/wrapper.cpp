// wrapper.cpp — what every owning wrapper shares: the give-back of its library object, destruction's
// release, the empty holder's error and strict text arguments.
#include "Tarvo/common/wrapper.h"

#include "core/call_frame.h"
#include "core/errors.h"
#include "core/function.h"
#include "core/library_call.h"
#include "core/ref.h"
#include "GenICam/GenApi/views.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace pelkora::common {

using namespace core;

namespace {

// The outcome of a give-back that may run on another thread (the last pinned call to leave). Once the
// releasing call has returned, nobody reads `error`: a failure then goes to the cell, which hands it to
// the call that ran the give-back or writes it to standard error, so that no failure is dropped.
struct Outcome {
    std::mutex m;
    std::exception_ptr error;
    bool done = false;       // the give-back has run
    bool abandoned = false;  // the releasing call returned before it ran
};

}  // namespace

// The cell is pinned first, so that the kill only marks it dead (every later check refuses) and the
// give-back runs when the last call still inside the library leaves; our own pin is dropped without the
// interpreter lock, since Release may wait for library threads.
bool give_back(Tarvo::IZtReleasable* r, const Cell& cell) {
    if (cell && cell->inherited()) return cell->kill(), true;  // the parent's object: let go, never freed here
    auto outcome = std::make_shared<Outcome>();
    auto run = [r, outcome] {
        std::exception_ptr failed;
        try {
            r->Release();
        } catch (...) {
            core::rethrow_forced_unwinding();
            failed = std::current_exception();
        }
        bool report_here;
        {
            std::lock_guard<std::mutex> g(outcome->m);
            outcome->done = true;
            outcome->error = failed;
            report_here = outcome->abandoned;
        }
        if (failed && report_here) std::rethrow_exception(failed);
    };
    auto pin = std::make_unique<CellPin>(cell);
    const bool pinned = pin->ok();
    if (pinned) cell->kill(run);
    // What the give-back threw is in the outcome; what reaches here is this thread's own unpinning.
    std::exception_ptr err = unlocked_failure([&] {
        if (pinned)
            pin.reset();
        else
            run();
    });
    {
        std::lock_guard<std::mutex> g(outcome->m);
        if (outcome->error) err = outcome->error;
        if (!outcome->done) outcome->abandoned = true;
    }
    if (err) return raise_library_error(err), false;
    return true;
}

bool start_release(const Cell& cell) {
    frame_unpin(cell.get());
    return genapi::end_own_holds(cell);
}

bool await_release(const Cell& cell) {
    // Nor on a thread holding a node-map lock: the give-back may wait for a callback in progress, which may wait
    // for that lock.
    if (!cell || frame_pins(cell.get()) > 0 || GenApi::CLock::AnyHeldByCurrentThread()) return true;
    // Once the interpreter finalises, the releasing thread may have been ended inside its give-back for good.
    return sliced([&](int64_t ms) { return cell->release_over(ms) || interpreter_finalises(); });
}

PyObject* raise_empty_holder() {
    try {
        throw GenICam::LogicalErrorException("NULL pointer dereferenced", "Tarvo/CZtAutoPtr", 190);
    } catch (...) {
        return raise_library_error();
    }
}

PyObject* exit_by_release(PyObject* self, const Cell& cell, Impl release) {
    frame_unpin(cell.get());
    const MethodDef def{"release", release};
    Ref r = Ref::steal(call_operation(self, def, {}));
    return r ? none() : nullptr;
}

void release_at_dealloc(PyObject* self, const char* class_name, Impl release) {
    const MethodDef def{"release", release};
    Ref r = Ref::steal(call_operation(self, def, {}));
    if (!r) {
        const std::string where = std::string("pelkora.pelkora.") + class_name + ".__dealloc__";
        report_unraisable(where.c_str());
    }
}

void give_back_held(Tarvo::IZtReleasable*& held, const Cell& cell) {
    if (!held) return;
    Tarvo::IZtReleasable* r = std::exchange(held, nullptr);
    // The give-back may run here, inside a deallocation that holds the interpreter lock, and a stream's
    // Release takes node-map locks that a thread inside a node callback holds while it waits for that
    // lock: give it up for the call. Run later by whoever leaves the cell last, it may not hold it. A
    // destructor has no caller to tell of a failure: it goes to standard error.
    auto run = [r] {
        std::exception_ptr failure;
        if (PyGILState_Check()) {
            failure = core::unlocked_failure([r] { r->Release(); });
        } else {
            try {
                r->Release();
            } catch (...) {
                core::rethrow_forced_unwinding();
                failure = std::current_exception();
            }
        }
        if (failure) core::report_failed_give_back(failure);
    };
    if (cell)
        cell->kill(run);
    else
        run();
}

bool strict_utf8(PyObject* o, const char* what, std::string& out) {
    if (o == Py_None) return raise_none_attribute("encode"), false;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) {
        PyErr_Clear();
        return raise_text_not_utf8(what), false;
    }
    out.assign(s, static_cast<size_t>(n));
    if (out.find('\0') != std::string::npos) return raise_text_holds_nul(what), false;
    return true;
}

}  // namespace pelkora::common
