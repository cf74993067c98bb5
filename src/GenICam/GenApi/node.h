// node.h — what the files of PyNode and PyNodeMap share: the pieces each contributes to the other's class
// and module statements, and the reading of the lists GenApi fills.
#pragma once
#include "GenICam/GenApi/classes.h"
#include "GenICam/GenApi/views.h"
#include "core/parking.h"

#include "core/function.h"

#include <exception>
#include <span>
#include <utility>
#include <vector>

namespace pelkora::genapi {

// PyNode.get, bound after the methods PyNode's spec carries (node_typed_access.cpp).
std::span<const core::MethodDef> node_typed_methods();

// PyNode.value, the last property of PyNode (node_typed_access.cpp).
PyObject* node_value_get(PyObject* self);
int node_value_set(PyObject* self, PyObject* value);
extern const char kNodeValueDoc[];

// The comparison slots of a view class whose instances are equal when their `Field` pointers are: `==` and
// `!=` by compare(), no ordering, no hash.
template <class T, auto Field, PyTypeObject* (*Cls)()>
struct PointerEquality {
    static PyObject* richcompare(PyObject* self, PyObject* other, int op) {
        return core::compare(self, other, op, Cls(),
                             [](PyObject* a, PyObject* b) { return core::as<T>(a)->*Field == core::as<T>(b)->*Field; });
    }
    static inline const PyType_Slot slots[] = {
        {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    };
};

// Raises the standard mapping of a captured exception. Always nullptr.
inline PyObject* raise_std_mapped(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (...) {
        return core::std_mapping();
    }
}

// Reads a list that GenApi fills, without the interpreter lock: `fill(list)` is the GenApi call, and
// `each(element)` turns every element, taken by checked index, into what `out` keeps. A failure to take an
// element is reported through the standard mapping, any other failure as a library error.
template <class List, class On, class T, class Fill, class Each>
bool read_list(const Cell& cell, On* on, std::vector<T>& out, Fill&& fill, Each&& each) {
    std::exception_ptr access;
    bool ok = core::unlocked(cell, on, [&] {
        List list;
        fill(list);
        for (size_t i = 0; i < list.size(); ++i) {
            typename List::value_type* item;
            try {
                item = &list.at(i);
            } catch (...) {
                core::rethrow_forced_unwinding();
                access = std::current_exception();
                return;
            }
            out.push_back(each(*item));
        }
    });
    if (ok && access) raise_std_mapped(access);
    return ok && !access;
}

// The same into a new Python list, made before GenApi is called; `convert(kept)` gives a new reference.
template <class List, class On, class Fill, class Each, class Convert>
PyObject* list_of(const Cell& cell, On* on, Fill&& fill, Each&& each, Convert&& convert) {
    core::Ref list = core::Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    std::vector<decltype(each(std::declval<typename List::value_type&>()))> items;
    if (!read_list<List>(cell, on, items, std::forward<Fill>(fill), std::forward<Each>(each))) return nullptr;
    for (const auto& item : items) {
        core::Ref x = core::Ref::steal(convert(item));
        if (!x || PyList_Append(list.get(), x.get()) < 0) return nullptr;
    }
    return list.release();
}

}  // namespace pelkora::genapi
