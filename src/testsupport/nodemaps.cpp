// nodemaps.cpp — node maps for the tests: built from XML over a memory port, released on demand, changed
// from native threads, and made to fail through the engine's fault injection.
#include "core/liveness.h"
#include "core/unwind.h"
#include "core/python.h"
#include "core/test_hooks.h"
#include "testsupport/support.h"

#include "GCBase/exceptions.h"
#include "GenApi/NodeMapFactory.h"
#include "GenApi/TestSupport.h"
#include "pelkora_sdk/hooks.h"

#include <exception>
#include <map>
#include <mutex>
#include <string>

namespace pelkora::testsupport {

namespace {

using core::Cell;

// The node maps this module made, with the cell their views carry. They live until released or exit.
std::map<GenApi::INodeMap*, Cell>& owned() {
    static std::map<GenApi::INodeMap*, Cell> m;
    return m;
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
    auto make_view = hook<core::NewNodeMapFn>(core::kHookNewNodeMap);
    if (!make_view) return nullptr;
    GenApi::INodeMap* map = nullptr;
    if (std::exception_ptr err = core::run_without_gil([&] { map = GenApi::CreateNodeMap(xml.data(), xml.size()); }))
        return translate(err);
    return guarded([&]() -> PyObject* {
        Cell cell = core::new_cell();
        owned()[map] = cell;
        return make_view(map, &cell);
    });
}

PyObject* release_nodemap(PyObject*, PyObject* view) {
    auto of = hook<core::NodeMapOfFn>(core::kHookNodeMapOf);
    if (!of) return nullptr;
    GenApi::INodeMap* map = of(view);
    if (!map) return nullptr;
    auto it = owned().find(map);
    if (it == owned().end()) return PyErr_Format(PyExc_ValueError, "this node map was not made by nodemap_from_xml");
    Cell cell = it->second;
    owned().erase(it);
    // Calls still running without the interpreter lock keep the map until the last one leaves.
    return without_gil([&] { cell->kill([map] { GenApi::DestroyNodeMap(map); }); });
}

namespace {

void capsule_free(PyObject* capsule) {
    // A thread never joined is joined here, so its memory is not lost.
    auto* t = static_cast<GenApi::testing::ChangeThread*>(PyCapsule_GetPointer(capsule, "pelkora.change_thread"));
    if (!t) {
        PyErr_Clear();
        return;
    }
    (void)core::run_without_gil([t] { GenApi::testing::JoinChangeThread(t); });
}

}  // namespace

PyObject* change_from_thread(PyObject*, PyObject* args) {
    PyObject* view;
    const char* node;
    const char* value;
    long long hold_ms;
    if (!PyArg_ParseTuple(args, "OssL:change_from_thread", &view, &node, &value, &hold_ms)) return nullptr;
    auto of = hook<core::NodeMapOfFn>(core::kHookNodeMapOf);
    if (!of) return nullptr;
    GenApi::INodeMap* map = of(view);
    if (!map) return nullptr;
    // Starting the thread looks the node up, which takes the node-map lock: not with the interpreter lock
    // held, since a thread that holds the node-map lock may be waiting for the interpreter lock.
    const GenICam::gcstring node_name(node), value_text(value);
    GenApi::testing::ChangeThread* t = nullptr;
    bool locked = false;
    if (std::exception_ptr err = core::run_without_gil([&] {
            t = GenApi::testing::StartChangeThread(map, node_name, value_text, hold_ms);
            locked = GenApi::testing::WaitUntilLocked(t, 10000);
        }))
        return translate(err);
    PyObject* capsule = PyCapsule_New(t, "pelkora.change_thread", capsule_free);
    if (!capsule) return nullptr;
    if (!locked) {
        Py_DECREF(capsule);
        return PyErr_Format(PyExc_RuntimeError, "the change thread did not take the node-map lock");
    }
    return capsule;
}

PyObject* join(PyObject*, PyObject* capsule) {
    auto* t = static_cast<GenApi::testing::ChangeThread*>(PyCapsule_GetPointer(capsule, "pelkora.change_thread"));
    if (!t) return nullptr;
    // The capsule gives up the thread first, so a failing join is never joined twice.
    if (PyCapsule_SetDestructor(capsule, nullptr) < 0 || PyCapsule_SetName(capsule, "pelkora.joined") < 0)
        return nullptr;
    return without_gil([t] { GenApi::testing::JoinChangeThread(t); });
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
                    GenApi::testing::FailNextWithStd(op, k.kind, desc ? std::string(desc, static_cast<size_t>(len))
                                                                      : std::string("injected failure"));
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
     "release_nodemap(nodemap)\n\nDestroys a node map made by nodemap_from_xml; its views then raise ValueError."},
    {"change_from_thread", change_from_thread, METH_VARARGS,
     "change_from_thread(nodemap, node_name, value, hold_lock_ms) -> handle\n\nA native thread takes the "
     "node-map lock, sets the node from the text, keeps the lock hold_lock_ms, releases it and ends. Returns once "
     "the thread holds the lock."},
    {"join", join, METH_O, "join(handle)\n\nWaits for a change thread, with the interpreter lock released."},
    {"fail_next", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fail_next)), METH_VARARGS | METH_KEYWORDS,
     "fail_next(operation, description=b'', std_kind=None)\n\nThe next call of the named engine operation throws a "
     "GenICam exception with the description bytes, or the standard exception kind given."},
    {"return_next_raw", return_next_raw, METH_VARARGS,
     "return_next_raw(operation, raw)\n\nThe next call of the named operation returns the raw enumeration value."},
    {"clear_faults", clear_faults, METH_NOARGS, "clear_faults()\n\nDisarms every injected fault."},
    {"fault_operations", fault_operations, METH_NOARGS, "fault_operations()\n\nThe operation names accepted."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pelkora::testsupport
