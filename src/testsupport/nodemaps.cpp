// nodemaps.cpp — node maps for the tests: built from XML over a memory port, released on demand, changed
// from native threads, and made to fail through the engine's fault injection.
#include "core/library_call.h"
#include "core/liveness.h"
#include "core/parking.h"
#include "core/python.h"
#include "GenICam/GenApi/test_hooks.h"
#include "testsupport/support.h"

#include "GCBase/exceptions.h"
#include "GenApi/NodeMapFactory.h"
#include "GenApi/TestSupport.h"
#include "pelkora_sdk/hooks.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace pelkora::testsupport {

namespace {

using core::Cell;

// The node maps this module made, with the cell their views carry. They live until released or exit.
std::map<GenApi::INodeMap*, Cell>& owned() {
    static std::map<GenApi::INodeMap*, Cell> m;
    return m;
}

// The entry of the node map behind a view made by nodemap_from_xml; nullptr with an error for another.
std::pair<GenApi::INodeMap* const, Cell>* owned_of(PyObject* view) {
    auto of = hook<genapi::NodeMapOfFn>(genapi::kHookNodeMapOf);
    if (!of) return nullptr;
    GenApi::INodeMap* map = of(view);
    if (!map) return nullptr;
    auto it = owned().find(map);
    if (it == owned().end()) {
        PyErr_SetString(PyExc_ValueError, "this node map was not made by nodemap_from_xml");
        return nullptr;
    }
    return &*it;
}

}  // namespace

PyObject* nodemap_from_xml(PyObject*, PyObject* arg) {
    Py_buffer view;
    std::string xml;
    if (PyUnicode_Check(arg)) {
        Py_ssize_t n;
        const char* s = PyUnicode_AsUTF8AndSize(arg, &n);
        if (!s) return nullptr;
        xml.assign(s, static_cast<size_t>(n));
    } else {
        if (PyObject_GetBuffer(arg, &view, PyBUF_SIMPLE) < 0) return nullptr;
        xml.assign(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
        PyBuffer_Release(&view);
    }
    auto make_view = hook<genapi::NewNodeMapFn>(genapi::kHookNewNodeMap);
    if (!make_view) return nullptr;
    GenApi::INodeMap* map = nullptr;
    PyObject* made = without_gil([&] { map = GenApi::CreateNodeMap(xml.data(), xml.size()); });
    if (!made) return nullptr;
    Py_DECREF(made);
    return guarded([&]() -> PyObject* {
        Cell cell = core::new_cell();
        owned()[map] = cell;
        return make_view(map, &cell);
    });
}

PyObject* release_nodemap(PyObject*, PyObject* view) {
    auto* entry = owned_of(view);
    if (!entry) return nullptr;
    GenApi::INodeMap* map = entry->first;
    Cell cell = entry->second;
    owned().erase(map);
    // Calls still running without the interpreter lock keep the map until the last one leaves. A thread
    // inside the map (a callback, a hold of its lock: a release from a callback on a native thread) cannot
    // destroy it: the cell has another thread do so once the map is free.
    return without_gil([&] {
        cell->kill([map] { GenApi::DestroyNodeMap(map); }, [map] { return GenApi::CanDestroyNodeMapHere(map); });
    });
}

namespace {

// A change thread and the pin it holds on its node map's cell: a release meanwhile leaves the map to the
// join, which gives the pin back once the thread has let go of the map.
struct Change {
    GenApi::testing::ChangeThread* thread;
    Cell cell;
};

// Joins the thread and gives the pin back, without the interpreter lock: the pin may be the map's last
// user, and destroying the map waits for callbacks that need that lock. Frees `c`.
void finish(Change* c) {
    std::unique_ptr<Change> owned(c);
    std::exception_ptr err;
    try {
        GenApi::testing::JoinChangeThread(owned->thread);
    } catch (...) {
        core::rethrow_forced_unwinding();
        err = std::current_exception();
    }
    owned->cell->leave(!err);
    if (err) std::rethrow_exception(err);
}

void capsule_free(PyObject* capsule) {
    // A thread never joined is joined here, so its memory is not lost.
    auto* c = static_cast<Change*>(PyCapsule_GetPointer(capsule, "pelkora.change_thread"));
    if (!c) {
        PyErr_Clear();
        return;
    }
    // At exit the thread may be blocked for good (in a callable it delivers to): it is abandoned with its
    // pin, as the interpreter abandons a daemon thread.
    if (core::interpreter_finalises()) return;
    core::unlocked_failure([c] { finish(c); });  // a handle dropped unjoined has no caller to tell
}

}  // namespace

PyObject* change_from_thread(PyObject*, PyObject* args) {
    PyObject* view;
    const char* node;
    const char* value;
    long long hold_ms;
    if (!PyArg_ParseTuple(args, "OssL:change_from_thread", &view, &node, &value, &hold_ms)) return nullptr;
    auto* entry = owned_of(view);
    if (!entry) return nullptr;
    GenApi::INodeMap* map = entry->first;
    // The thread uses the map until it is joined: the pin keeps a release meanwhile from freeing it.
    auto c = std::make_unique<Change>(Change{nullptr, entry->second});
    if (!c->cell->enter()) {
        PyErr_SetNone(PyExc_ValueError);
        return nullptr;
    }
    // Starting the thread looks the node up, which takes the node-map lock: not with the interpreter lock
    // held, since a thread that holds the node-map lock may be waiting for the interpreter lock.
    const GenICam::gcstring node_name(node), value_text(value);
    bool locked = false, held_here = false;
    std::exception_ptr err = core::unlocked_failure([&] {
        // A thread started while this one holds the lock could take it only after this one lets go, which
        // it cannot do while it waits here: no thread is started then.
        held_here = map->GetLock().IsHeldByCurrentThread();
        if (!held_here) {
            c->thread = GenApi::testing::StartChangeThread(map, node_name, value_text, hold_ms);
            locked = GenApi::testing::WaitUntilLocked(c->thread, 10000);
        }
    });
    // No thread: nothing uses the pin (a release meanwhile finishes here, its failure on standard error).
    if (!c->thread) core::unlocked_failure([&] { c->cell->leave(false); });
    if (err) return translate(err);
    if (!locked && !c->thread)
        return PyErr_Format(PyExc_RuntimeError, "the change thread did not take the node-map lock");
    PyObject* capsule = PyCapsule_New(c.get(), "pelkora.change_thread", capsule_free);
    if (!capsule) return nullptr;  // the thread stays unjoined and its pin held: the map is not freed under it
    c.release();
    if (!locked) {
        Py_DECREF(capsule);  // joins: the lock is held by another thread, which lets go in its own time
        return PyErr_Format(PyExc_RuntimeError, "the change thread did not take the node-map lock");
    }
    return capsule;
}

PyObject* join(PyObject*, PyObject* capsule) {
    auto* c = static_cast<Change*>(PyCapsule_GetPointer(capsule, "pelkora.change_thread"));
    if (!c) return nullptr;
    // The capsule gives up the thread first, so a failing join is never joined twice.
    if (PyCapsule_SetDestructor(capsule, nullptr) < 0 || PyCapsule_SetName(capsule, "pelkora.joined") < 0)
        return nullptr;
    return without_gil([&] { finish(c); });
}

PyObject* let_go(PyObject*, PyObject* capsule) {
    auto* c = static_cast<Change*>(PyCapsule_GetPointer(capsule, "pelkora.change_thread"));
    if (!c) return nullptr;
    return without_gil([&] { GenApi::testing::LetGoOfLock(c->thread); });
}

namespace {

struct StdKind {
    const char* name;
    GenApi::testing::StdFault kind;
};
constexpr StdKind kStdKinds[] = {
    {"bad_alloc", GenApi::testing::StdFault::BadAlloc},
    {"bad_cast", GenApi::testing::StdFault::BadCast},
    {"bad_typeid", GenApi::testing::StdFault::BadTypeid},
    {"domain_error", GenApi::testing::StdFault::DomainError},
    {"invalid_argument", GenApi::testing::StdFault::InvalidArgument},
    {"ios_base::failure", GenApi::testing::StdFault::IosFailure},
    {"out_of_range", GenApi::testing::StdFault::OutOfRange},
    {"overflow_error", GenApi::testing::StdFault::OverflowError},
    {"range_error", GenApi::testing::StdFault::RangeError},
    {"underflow_error", GenApi::testing::StdFault::UnderflowError},
    {"runtime_error", GenApi::testing::StdFault::RuntimeError},
    {"int", GenApi::testing::StdFault::NonStandard},
};

}  // namespace

PyObject* fail_next(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* kw[] = {"operation", "description", "std_kind", nullptr};
    const char* op;
    const char* desc = nullptr;
    Py_ssize_t len = 0;
    const char* std_kind = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|y#z:fail_next", const_cast<char**>(kw), &op, &desc, &len,
                                     &std_kind))
        return nullptr;
    return guarded([&]() -> PyObject* {
        if (std_kind) {
            for (const StdKind& k : kStdKinds) {
                if (std::string(k.name) == std_kind) {
                    GenApi::testing::FailNextWithStd(
                        op, k.kind,
                        desc ? std::string(desc, static_cast<size_t>(len)) : std::string("injected failure"));
                    Py_RETURN_NONE;
                }
            }
            return PyErr_Format(PyExc_ValueError, "unknown standard exception kind %s", std_kind);
        }
        GenApi::testing::FailNextWithGenICam(op, desc ? std::string(desc, static_cast<size_t>(len)) : std::string());
        Py_RETURN_NONE;
    });
}

PyObject* return_next_raw(PyObject*, PyObject* args) {
    const char* op;
    int raw;
    if (!PyArg_ParseTuple(args, "si:return_next_raw", &op, &raw)) return nullptr;
    return guarded([&]() -> PyObject* {
        GenApi::testing::ReturnNextRaw(op, raw);
        Py_RETURN_NONE;
    });
}

PyObject* live_nodemaps(PyObject*, PyObject*) { return PyLong_FromLongLong(GenApi::testing::LiveNodeMaps()); }

PyObject* holds_a_node_map_lock(PyObject*, PyObject*) {
    return PyBool_FromLong(GenApi::CLock::AnyHeldByCurrentThread());
}

PyObject* clear_faults(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
        GenApi::testing::ClearFaults();
        Py_RETURN_NONE;
    });
}

PyObject* fault_operations(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
        GenICam::gcstring_vector ops = GenApi::testing::FaultOperations();
        PyObject* list = PyList_New(0);
        if (!list) return nullptr;
        for (const auto& op : ops) {
            PyObject* s = PyUnicode_FromString(op.c_str());
            if (!s || PyList_Append(list, s) < 0) {
                Py_XDECREF(s);
                Py_DECREF(list);
                return nullptr;
            }
            Py_DECREF(s);
        }
        return list;
    });
}

PyMethodDef kNodeMapMethods[] = {
    {"nodemap_from_xml", nodemap_from_xml, METH_O,
     "nodemap_from_xml(xml)\n\nA PyNodeMap built from a GenICam XML description (str or bytes) over a zero-filled "
     "1 MiB memory port named Device. It lives until release_nodemap or process exit."},
    {"release_nodemap", release_nodemap, METH_O,
     "release_nodemap(nodemap)\n\nDestroys a node map made by nodemap_from_xml; its views then raise ValueError. "
     "Calls in progress, holds of its lock and unjoined change threads keep it until they end; called from inside "
     "the map (one of its callbacks), the destruction is left to a thread of its own."},
    {"change_from_thread", change_from_thread, METH_VARARGS,
     "change_from_thread(nodemap, node_name, value, hold_lock_ms) -> handle\n\nA native thread takes the "
     "node-map lock, sets the node from the text, keeps the lock hold_lock_ms or until let_go, releases it and ends. "
     "Returns once the thread holds the lock; the node map is kept until the handle is joined. RuntimeError when "
     "the thread did not take the lock (at once when the calling thread holds it)."},
    {"let_go", let_go, METH_O, "let_go(handle)\n\nEnds a change thread's hold of the lock now."},
    {"join", join, METH_O, "join(handle)\n\nWaits for a change thread, with the interpreter lock released."},
    {"fail_next", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fail_next)), METH_VARARGS | METH_KEYWORDS,
     "fail_next(operation, description=b'', std_kind=None)\n\nThe next call of the named engine operation throws a "
     "GenICam exception with the description bytes, or the standard exception kind given."},
    {"return_next_raw", return_next_raw, METH_VARARGS,
     "return_next_raw(operation, raw)\n\nThe next call of the named operation returns the raw enumeration value."},
    {"live_nodemaps", live_nodemaps, METH_NOARGS,
     "live_nodemaps()\n\nHow many node maps exist in the process (made and not yet destroyed)."},
    {"holds_a_node_map_lock", holds_a_node_map_lock, METH_NOARGS,
     "holds_a_node_map_lock()\n\nWhether the calling thread holds the lock of any node map of this process."},
    {"clear_faults", clear_faults, METH_NOARGS, "clear_faults()\n\nDisarms every injected fault."},
    {"fault_operations", fault_operations, METH_NOARGS, "fault_operations()\n\nThe operation names accepted."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pelkora::testsupport
