// call_frame.h — the frame every entry point of the module runs in: the function type's calls, the property
// trampolines and the framed slots.
//
// A class whose instances hold a liveness cell names it through its layout (`live_cell`, see classes.h).
// The frame pins that cell for the whole call, and the cells of the wrapper arguments the parser took, so
// a release during the call (from an argument's `__index__`, a property a subclass defines, a callback, or
// another thread) only marks the object dead: the library object is given back when the call leaves. Every
// conversion that ran Python code asks the innermost frame whether its objects are still alive, so the
// call then fails with the bare ValueError instead of going on with a released object.
#pragma once
#include "core/args.h"
#include "core/liveness.h"
#include "core/python.h"

#include <cstddef>

namespace pelkora::core {

class CallFrame {
public:
    // Pins `self`'s cell (none for a class without one, or an object already released; nullptr: nothing).
    explicit CallFrame(PyObject* self);
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    // Pins the cell of a wrapper the call takes as an argument, when it has one and is alive.
    void also(PyObject* arg);
    // Pins the wrapper arguments of a parsed call (its Conv::Instance parameters).
    void also(std::span<const Param> params, const Args& args);
    // True while every pinned cell is alive; otherwise false with the bare ValueError set.
    bool intact() const;
    // Ends the call: unpins, and gives back what a release during the call deferred, without the
    // interpreter lock. `ok` false: the call failed, its error is set, and a failing give-back is written
    // to standard error. Returns `ok`, false when the give-back failed (its error then set).
    bool finish(bool ok);

private:
    // An exception a callback the library ran on this thread raised for the program (keep_for_the_call).
    PyObject *kept_type_ = nullptr, *kept_value_ = nullptr, *kept_traceback_ = nullptr;
    bool closed_by_fork_ = false;  // an object of the call was the parent's, closed in this child
    static constexpr size_t kMaxPins = kMaxParams + 1;
    CallFrame* prev_;
    // Raw storage: the first n_ hold pinned cells. Most calls pin one cell or none, and every call of the
    // module makes a frame, so the others are never constructed.
    alignas(Cell) unsigned char store_[kMaxPins * sizeof(Cell)];
    size_t n_ = 0;
    bool finished_ = false;

    Cell& pin_at(size_t k) { return reinterpret_cast<Cell*>(store_)[k]; }
    const Cell& pin_at(size_t k) const { return reinterpret_cast<const Cell*>(store_)[k]; }
    void pin(const Cell* c);
    friend bool frame_intact();
    friend int frame_pins(const LiveCell* cell);
    friend void frame_unpin(const LiveCell* cell);
    friend bool frame_closed_by_fork();
    friend bool keep_for_the_call();
};

// For a conversion that ran Python code: true while the innermost frame of this thread has lost none of
// its objects (or there is no frame); otherwise false with the bare ValueError set.
bool frame_intact();

// True when the innermost frame of this thread was given an object that the parent process made before
// fork(), closed in this child: what finds it unusable says so (raise_null).
bool frame_closed_by_fork();

// Takes the Python error set, a KeyboardInterrupt or SystemExit that a callback raised while the library ran it
// inside the call of this thread's innermost frame, for that call to raise as it ends (its result dropped), as a
// plain function called there would have passed it on. False, the error left set, for any other error, with no
// frame, or when the call keeps one already.
bool keep_for_the_call();

// Ends the innermost frame's pins on `cell`, for a call that must not keep its object while it waits (a wait
// for its node-map lock). The last pin of an object already let go stays: the frame's end gives it back.
void frame_unpin(const LiveCell* cell);

// How many pins the calling thread's frames hold on `cell` (a release deciding whether another call is
// inside its object).
int frame_pins(const LiveCell* cell);

// The result of a framed call: `r` when the frame finishes cleanly, else the failure value.
template <class R>
R finish_with(CallFrame& f, R r, R fail) {
    return f.finish(r != fail) ? r : fail;
}
inline PyObject* finish_with(CallFrame& f, PyObject* r) {
    if (f.finish(r != nullptr)) return r;
    Py_XDECREF(r);
    return nullptr;
}

}  // namespace pelkora::core
