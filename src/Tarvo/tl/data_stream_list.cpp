// data_stream_list.cpp — PyZtDataStreamList: several data streams driven as one (start, stop, grabbing
// state) and retrieved from as one, each buffer handed out with the wrapper of the stream it came from.
// The Python list and the library's array always hold the same streams in the same order.
#include "Tarvo/tl/module_wrapper.h"
#include "Tarvo/common/sliced_wait.h"

#include "Tarvo/Tarvo_TL.h"
#include "Tarvo/tl/list_support.h"
#include "pelkora_sdk/waits.h"

#include <memory>
#include <vector>

namespace pelkora {

using namespace core;
using namespace tl;
using Tarvo::IZtDataStream;

namespace {

// The registered streams as the module itself recorded them (their cells and library pointers, in the
// array's order) decide what is pinned and checked; the Python list, which Python code can reach and change,
// only gives back their wrappers, each checked before use.
struct Member {
    Cell cell;
    void* stream;  // the wrapper's typed pointer, as the array holds it
};

struct StreamListObj : ObjectBase {
    std::unique_ptr<Tarvo::CIZtDataStreamPtrArray> array = std::make_unique<Tarvo::CIZtDataStreamPtrArray>();
    PyObject* list = PyList_New(0);  // the registered PyZtDataStream wrappers (null only if that failed)
    std::vector<Member> members;
    uint64_t releases = 0;  // bumped by release(): a wait in progress ends with it
    // The list's own, for a child made by fork(): the array is the parent's there, closed.
    Cell cell = new_cell();
    PELKORA_LIVE_CELL(StreamListObj, cell)

    static int cinit(PyObject* self);
    static void finalize(PyObject* self);
    template <class F>
    static void visit(StreamListObj* self, F&& f) {
        f(self->list);
    }
    ~StreamListObj() { Py_CLEAR(list); }
};

StreamListObj* sl(PyObject* self) { return as<StreamListObj>(self); }

// True, with the error raised, for a list the parent process made before fork().
bool closed_by_fork(PyObject* self) { return sl(self)->cell->inherited() && (raise_closed_by_fork(), true); }

int StreamListObj::cinit(PyObject* self) { return sl(self)->list ? 0 : -1; }

// The cells of the registered streams, each pinned: every stream must still be bound, since the array
// reaches their library objects. Empty with the bare ValueError when one is not.
bool pin_all(PyObject* self, std::vector<Cell>& cells) {
    for (const Member& m : sl(self)->members) {
        if (!m.cell) continue;  // a wrapper with no owner to lose
        if (!m.cell->enter()) {
            for (const Cell& c : cells) unlocked([&] { c->leave(); });
            cells.clear();
            return raise_null(), false;
        }
        cells.push_back(m.cell);
    }
    return true;
}

// Runs `f` without the interpreter lock with every registered stream pinned.
template <class F>
bool on_all(PyObject* self, F&& f) {
    if (closed_by_fork(self)) return false;
    std::vector<Cell> cells;
    if (!pin_all(self, cells)) return false;
    return unlocked([&] {
        struct Unpin {
            std::vector<Cell>& cells;
            ~Unpin() {
                for (const Cell& c : cells) c->leave();
            }
        } unpin{cells};
        f();
    });
}

bool all_alive(PyObject* self) {
    for (const Member& m : sl(self)->members)
        if (m.cell && !m.cell->alive()) return false;
    return true;
}

// The wrapper of the registered stream `stream` at `k` in the Python list, when it is still there; else None.
PyObject* wrapper_at(PyObject* self, size_t k, void* stream) {
    PyObject* list = sl(self)->list;
    PyTypeObject* cls = initialised_class(kPyZtDataStreamSpec);
    if (!cls || !PyList_Check(list) || k >= static_cast<size_t>(PyList_GET_SIZE(list))) return Py_None;
    PyObject* item = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(k));
    return PyObject_TypeCheck(item, cls) && mod(item)->typed == stream ? item : Py_None;
}

PyObject* register_item(PyObject* self, const Args& a) {
    if (closed_by_fork(self)) return nullptr;
    PyObject* item = a.obj(0);
    PyTypeObject* cls = initialised_class(kPyZtDataStreamSpec);
    if (!cls) return nullptr;
    if (!PyObject_TypeCheck(item, cls)) return raise_item_type("PyZtDataStream", item);
    auto* stream = live<IZtDataStream>(item);
    if (!stream) return nullptr;
    auto* releasable = dynamic_cast<Tarvo::IZtDataStreamReleasable*>(stream);
    if (!releasable) return raise_not_releasable("IZtDataStream");
    PyObject* list = sl(self)->list;
    if (!PyList_Check(list)) return raise_null();
    if (!guarded(
            [&] {
                sl(self)->array->Register(releasable);
                return true;
            },
            false))
        return nullptr;
    if (PyList_Append(list, item) < 0) {
        // Keep the array in step with the list.
        guarded(
            [&] {
                sl(self)->array->Deregister(sl(self)->array->GetCount() - 1);
                return true;
            },
            false);
        return nullptr;
    }
    sl(self)->members.push_back({mod(item)->ev.cell, mod(item)->typed});
    return PyLong_FromSsize_t(PyList_GET_SIZE(list));
}

// A negative index counts from the end as Python's lists do; the array and the list lose the same entry.
PyObject* deregister(PyObject* self, const Args& a) {
    if (closed_by_fork(self)) return nullptr;
    PyObject* list = sl(self)->list;
    if (!PyList_Check(list)) return raise_null();
    auto& members = sl(self)->members;
    const Py_ssize_t n = static_cast<Py_ssize_t>(members.size());
    Py_ssize_t k = a.i32(0);
    if (k < 0) k += n;
    if (k < 0 || k >= n) return raise_pop_index();
    if (!guarded(
            [&] {
                sl(self)->array->Deregister(static_cast<size_t>(k));
                return true;
            },
            false))
        return nullptr;
    members.erase(members.begin() + k);
    if (k >= PyList_GET_SIZE(list)) Py_RETURN_NONE;  // the list was cut short by Python code
    Ref item = Ref::borrow(PyList_GET_ITEM(list, k));
    if (PyList_SetSlice(list, k, k + 1, nullptr) < 0) return nullptr;
    return item.release();
}

constexpr Param kIndexParam[] = {{"index", Conv::Int32, {}, "int"}};
const MethodDef kDeregisterDef{"deregister", deregister, kIndexParam};

PyObject* release(PyObject* self, const Args&) {
    // A list the collector cleared holds nothing: its streams go with their own wrappers.
    if (!PyList_Check(sl(self)->list)) Py_RETURN_NONE;
    if (sl(self)->cell->inherited()) {
        // The parent's array: let go untouched, never destroyed here.
        (void)sl(self)->array.release();
        sl(self)->members.clear();
        Py_SETREF(sl(self)->list, Py_NewRef(Py_None));
        Py_RETURN_NONE;
    }
    ++sl(self)->releases;
    return release_all(self, sl(self)->list, kDeregisterDef, kPyZtDataStreamSpec);
}

PyObject* retrieve_buffer(PyObject* self, const Args& a) {
    if (closed_by_fork(self)) return nullptr;
    Ref buffer = Ref::steal(make(kPyZtStreamBufferSpec));
    long long handling = 0;
    if (!buffer || !to_enum_int(a.obj(1), "EZtTimeoutHandling", false, handling)) return nullptr;
    auto* array = sl(self)->array.get();
    // A release of the list (from another thread) ends the wait, as a release of a single stream does; the
    // starting points are taken once, so that one landing between two slices is seen too.
    const uint64_t releases = sl(self)->releases;
    const uint64_t since = pelkora_sdk::WakePoint();
    // What each slice pins: the registered streams as they are now (a stream registered meanwhile too).
    std::vector<Cell> cells;
    auto registered = [&] {
        cells.clear();
        for (const Member& m : sl(self)->members) cells.push_back(m.cell);
    };
    registered();
    Tarvo::IZtStreamBufferReleasable* r = nullptr;
    if (!common::wait_for(
            cells,
            [&] {
                if (sl(self)->releases != releases || !all_alive(self))
                    return raise_aborted("CIZtDataStreamPtrArray::RetrieveBuffer");
                registered();
                return true;
            },
            static_cast<uint32_t>(a.u64(0)), static_cast<int32_t>(handling),
            [array, since](uint32_t ms, int32_t h) {
                return pelkora_sdk::RetrieveBufferSince(*array, since, ms, static_cast<Tarvo::EZtTimeoutHandling_t>(h));
            },
            r))
        return nullptr;
    if (!r) Py_RETURN_NONE;
    IZtDataStream* from = nullptr;
    PyObject* owner = Py_None;
    if (guarded(
            [&] {
                from = r->GetIZtDataStream();
                return true;
            },
            false)) {
        const auto& members = sl(self)->members;
        for (size_t k = 0; k < members.size(); ++k) {
            if (members[k].stream == static_cast<void*>(from)) {
                owner = wrapper_at(self, k, members[k].stream);
                break;
            }
        }
    } else {
        PyErr_Clear();  // the buffer is still handed out (and so given back), without its stream
    }
    return bind_buffer(buffer.get(), r, owner);
}

PyObject* start_acquisition(PyObject* self, const Args& a) {
    long long flags = 0;
    if (!to_enum_int(a.obj(1), "ETLAcqStartFlags", false, flags)) return nullptr;
    auto* array = sl(self)->array.get();
    const uint64_t count = a.u64(0);
    return on_all(self, [&] { array->StartAcquisition(count, static_cast<int32_t>(flags)); }) ? none() : nullptr;
}

PyObject* stop_acquisition(PyObject* self, const Args& a) {
    long long flags = 0;
    if (!to_enum_int(a.obj(0), "ETLAcqStopFlags", false, flags)) return nullptr;
    auto* array = sl(self)->array.get();
    return on_all(self, [&] { array->StopAcquisition(static_cast<int32_t>(flags)); }) ? none() : nullptr;
}

template <bool (Tarvo::CIZtDataStreamPtrArray::*M)()>
PyObject* grabbing(PyObject* self) {
    if (closed_by_fork(self)) return nullptr;
    if (sl(self)->members.empty()) Py_RETURN_FALSE;
    if (!all_alive(self)) return raise_null();
    return guarded([&] { return PyBool_FromLong((sl(self)->array.get()->*M)()); });
}

constexpr PropDef kProps[] = {
    {"is_grabbing_any", grabbing<&Tarvo::CIZtDataStreamPtrArray::IsGrabbingAny>, nullptr,
     PELKORA_INFO_DOC("PyZtDataStreamList", "is_grabbing_any", "bool",
                      "Flag to indicate if any of DataStream is on going.")},
    {"is_grabbing_all", grabbing<&Tarvo::CIZtDataStreamPtrArray::IsGrabbingAll>, nullptr,
     PELKORA_INFO_DOC("PyZtDataStreamList", "is_grabbing_all", "bool",
                      "Flag to indicate if all the DataStream are on going.")},
};

constexpr Param kItemParam[] = {{"item", Conv::Instance, {}, "PyZtDataStream", "PyZtDataStream", true}};

constexpr MethodDef kMethods[] = {
    {"release", release, {}, "\n        Release the resource used by this PyZtDataStreamList class.\n        "},
    {"register", register_item, kItemParam,
     "\n        Register an element in a list.\n\n        :param PyZtDataStream item: The data stream.\n        "
     ":return: The number of elements in the list.\n        "},
    {"deregister", deregister, kIndexParam,
     "\n        Unregister an element in a list.\n\n        :param int index: Index of the element (negative: from "
     "the end).\n        :return: The element to be unregistered.\n        ",
     "PyZtDataStream"},
    {"retrieve_buffer", retrieve_buffer, kRetrieveParams,
     "\n        Retrieve a completed transferred buffer (buffer in the output queue).\n\n        :param int timeout: "
     "Time-out in milliseconds.\n        :param EZtTimeoutHandling handling_timeout: What happens on a time-out.\n"
     "        :return: The stream buffer module or None if timeout.\n        ",
     "PyZtStreamBuffer"},
    {"start_acquisition", start_acquisition, kStartParams,
     "\n        Start data acquisition from host side.\n\n        :param int num_to_acquire: Number of frames after "
     "which the acquisition stops;\n            stop_acquisition is still needed to end the image acquisition.\n"
     "        :param ETLAcqStartFlags start_flags: Start flags.\n        "},
    {"stop_acquisition", stop_acquisition, kStopParams,
     "\n        Stop data acquisition from host side.\n\n        :param ETLAcqStopFlags stop_flags: Stop flags.\n"
     "        "},
};

constexpr const char* kOps[] = {"release",         "register",          "deregister",
                                "retrieve_buffer", "start_acquisition", "stop_acquisition"};

}  // namespace

void StreamListObj::finalize(PyObject* self) {
    const MethodDef release_def{"release", release};
    Ref r = Ref::steal(call_operation(self, release_def, {}));
    if (!r) report_unraisable("pelkora.pelkora.PyZtDataStreamList.__dealloc__");
}

extern const ClassSpec kPyZtDataStreamListSpec{
    .name = "PyZtDataStreamList",
    .hooks = hooks<StreamListObj>(),
    .doc = "\n    Class for DataStream module list.\n    ",
    .props = kProps,
    .slots = ListSequence<StreamListObj, &StreamListObj::list>::slots,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
