// call_frame.cpp — the call frame: pins taken at entry, the thread's innermost frame, the give-back at exit.
#include "core/call_frame.h"
#include "core/library_call.h"

#include "core/classes.h"
#include "core/errors.h"

#include <exception>
#include <new>
#include <utility>

namespace pelkora::core {

namespace {

// The innermost frame of this thread. Frames nest as calls do: a conversion's Python code may call
// into the module again, and its frames end before the conversion returns.
thread_local CallFrame* t_top = nullptr;

}  // namespace

CallFrame::CallFrame(PyObject* self) : prev_(t_top) {
    t_top = this;
    if (self) pin(cell_of(self));
}

CallFrame::~CallFrame() {
    if (finished_) return;
    if (destructors_leave_python_alone()) {
        t_top = prev_;
        // Unwound where Python is off limits (a thread ended for good may not ask for the interpreter lock
        // again): a give-back that would fall to it is left undone.
        for (size_t k = n_; k-- > 0;) {
            pin_at(k)->leave_unless_last();
            pin_at(k).~Cell();
        }
        return;  // what it kept goes with the thread
    }
    finish(false);
}

void CallFrame::pin(const Cell* c) {
    if (!c || !*c) return;
    if ((*c)->closed_by_fork()) closed_by_fork_ = true;
    if (n_ == kMaxPins || !(*c)->enter()) return;
    new (&pin_at(n_++)) Cell(*c);
}

void CallFrame::also(PyObject* arg) {
    if (arg && arg != Py_None) pin(cell_of(arg));
}

void CallFrame::also(std::span<const Param> params, const Args& args) {
    for (size_t k = 0; k < params.size() && k < args.size(); ++k)
        if (params[k].conv == Conv::Instance) also(args.obj(k));
}

bool CallFrame::intact() const {
    for (size_t k = 0; k < n_; ++k)
        if (!pin_at(k)->alive()) return raise_null(), false;
    return true;
}

bool CallFrame::finish(bool ok) {
    // Off the stack first: a give-back below may run callbacks whose Python code converts arguments.
    t_top = prev_;
    finished_ = true;
    for (size_t k = n_; k-- > 0;) {
        Cell c = std::move(pin_at(k));
        pin_at(k).~Cell();
        if (c->leave_unless_last()) continue;
        // The last pin of a released object: giving it back may wait for callbacks that need the
        // interpreter lock.
        const bool report = ok;
        if (!unlocked([&] { c->leave(report); })) ok = false;
    }
    n_ = 0;
    if (kept_type_) {
        PyErr_Restore(std::exchange(kept_type_, nullptr), std::exchange(kept_value_, nullptr),
                      std::exchange(kept_traceback_, nullptr));
        ok = false;
    }
    return ok;
}

bool frame_intact() { return !t_top || t_top->intact(); }

bool keep_for_the_call() {
    if (!t_top || t_top->kept_type_ ||
        !(PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit)))
        return false;
    PyErr_Fetch(&t_top->kept_type_, &t_top->kept_value_, &t_top->kept_traceback_);
    return true;
}

bool frame_closed_by_fork() { return t_top && t_top->closed_by_fork_; }

void frame_unpin(const LiveCell* cell) {
    CallFrame* f = t_top;
    if (!f || !cell) return;
    for (size_t k = f->n_; k-- > 0;) {
        if (f->pin_at(k).get() != cell || !f->pin_at(k)->leave_unless_last()) continue;
        f->pin_at(k) = std::move(f->pin_at(--f->n_));
        f->pin_at(f->n_).~Cell();
    }
}

int frame_pins(const LiveCell* cell) {
    int n = 0;
    for (const CallFrame* f = t_top; f; f = f->prev_)
        for (size_t k = 0; k < f->n_; ++k) n += f->pin_at(k).get() == cell;
    return n;
}

}  // namespace pelkora::core
