// wrapper.h — what the owning wrappers of the transport layer, the images and image processing share:
// giving a library object back, destruction's release, the empty holder's error and strict text arguments.
#pragma once
#include "core/function.h"
#include "core/liveness.h"
#include "core/python.h"

#include "GCBase/releasable.h"

#include <string>

namespace pelkora::common {

// PyZtError "NULL pointer dereferenced", as taking from an empty holder raises. Always nullptr.
PyObject* raise_empty_holder();

// Gives `r` back and kills `cell`: every view refuses at once, and the object goes back to the library when
// the last call pinned on the cell leaves (now, when none is), without the interpreter lock. False with the
// library's error set when the give-back ran here and failed. In a child made by fork(), an object of a cell
// the parent made is only let go: it is the parent's.
bool give_back(Tarvo::IZtReleasable* r, const core::Cell& cell);

// The first step of every owning wrapper's release(): the call lets go of its own pin on the object, so that
// a release on another thread is never kept from giving it back by this one, and this thread's holds of the
// object's node maps end (they would keep it inside for good once its views refuse). False with the error set
// when a hold could not be given back.
bool start_release(const core::Cell& cell);
// For a release that found its wrapper empty: another thread's release may be giving the object back (a
// core::ReleaseClaim). Returns once that give-back has ended, waiting without the interpreter lock in slices
// (Ctrl-C ends the wait), and at once on a thread inside the object (a call of its own pins it, or the
// give-back is its own) or holding a node-map lock, which the give-back may be waiting for. False with the
// error set when interrupted.
bool await_release(const core::Cell& cell);

// __exit__: the class's own `release` through the method table (so an override runs), with the call's own pin on
// the object let go first, as release() lets go of its own (start_release).
PyObject* exit_by_release(PyObject* self, const core::Cell& cell, core::Impl release);
// Destruction's release: the class's own `release` through the method table (so an override runs); a
// failure is reported as unraisable from <class_name>.__dealloc__.
void release_at_dealloc(PyObject* self, const char* class_name, core::Impl release);
// Gives back what an overriding release left held: after any call still pinning `cell`, at once without
// one. A destructor has no one to tell of a failure.
void give_back_held(Tarvo::IZtReleasable*& held, const core::Cell& cell);

// Text that names a file or selects a camera: UTF-8, refused with ValueError when it holds a NUL or
// cannot be encoded (a silently changed name could write another file or open another camera). None
// fails as encoding None does (AttributeError).
bool strict_utf8(PyObject* o, const char* what, std::string& out);

}  // namespace pelkora::common
