// views.h — what every view shares, whatever library object it points into: the liveness check of its
// members, the serial number that names it to the callback registries, library text, and `==`.
//
// A view holds a raw pointer and the liveness cell of whatever owns the pointee. The check reads the cell,
// never the owner, so a view whose owner is gone raises the bare ValueError.
#pragma once
#include "core/errors.h"
#include "core/liveness.h"

#include "GCBase/gcstring.h"

#include <atomic>
#include <cstdint>

namespace pelkora::core {

// True while a view may use its pointer: the pointer is set and its owner (if it has one) is alive.
template <class P>
bool usable(P* p, const Cell& cell) {
    return p && (!cell || cell->alive());
}

// The liveness check of every member: the pointer, or nullptr with the bare ValueError raised.
template <class P>
P* live(P* p, const Cell& cell) {
    if (usable(p, cell)) return p;
    raise_null();
    return nullptr;
}

// Identifies a wrapper to the callback registries; unique for the process, never reused like id(). Nodes
// and event sources draw from the one counter.
inline uint64_t next_serial() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

// Library text: up to the first NUL, undecodable bytes dropped. New reference.
PyObject* text(const GenICam::gcstring& s);

// The `==`/`!=` of views: `other` must be None or an instance of `cls`; equal when `same(self, other)`.
// Ordering is not supported.
PyObject* compare(PyObject* self, PyObject* other, int op, PyTypeObject* cls, bool (*same)(PyObject*, PyObject*));

}  // namespace pelkora::core
