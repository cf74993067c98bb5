// feature_bag.cpp — PyZtFeatureBag: a set of streamable feature values stored from a node map, a text or a
// file, written out as text or to a file, and loaded back into a node map; and create_featurebag.
#include "GenICam/GenApi/views.h"
#include "Tarvo/tl/module_wrapper.h"

#include "Tarvo/IZtFeatureBag.h"
#include "Tarvo/Tarvo_TL.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace pelkora {

using namespace core;
using Tarvo::IZtFeatureBagReleasable;

namespace {

// Calls on one bag are serialised by the bag's own mutex; store_nodemap_to_bag and load run without the
// interpreter lock (reading or writing a node map may wait for its lock, which a library thread can hold
// while it waits for us), so the other calls must not touch the bag meanwhile either. The bag's cell is
// pinned by every call: a release from another thread marks the bag gone at once and frees it when the
// last call leaves.
struct BagObj : ObjectBase {
    IZtFeatureBagReleasable* bag = nullptr;  // `_featurebag`, owned
    Cell cell;                               // the bag's liveness, made with it
    std::timed_mutex calls;
    std::atomic<std::thread::id> caller{};  // the thread holding `calls`
    PELKORA_LIVE_CELL(BagObj, cell)

    static void finalize(PyObject* self);
    ~BagObj() {
        if (!bag) return;
        IZtFeatureBagReleasable* b = std::exchange(bag, nullptr);
        auto run = [b] {
            try {
                b->Release();
            } catch (...) {  // a destructor has no one to tell
                core::rethrow_forced_unwinding();
            }
        };
        if (cell) {
            cell->kill(run);
        } else {
            run();
        }
    }
};

BagObj* bag_of(PyObject* self) { return as<BagObj>(self); }

// Runs `f(bag)` with the bag pinned and its calls serialised: the mutex is taken at once when free, else
// waited for in slices without the interpreter lock (Ctrl-C ends the wait), but never by a thread that holds
// a node-map lock. `f` runs with the interpreter lock held and returns null with a Python error set. `check`
// runs after the pin, before the wait (the argument checks that come after the liveness check).
template <class Check, class F>
PyObject* bag_call(PyObject* self, Check&& check, F&& f) {
    BagObj* o = bag_of(self);
    IZtFeatureBagReleasable* bag = o->bag;
    core::CellPin pin(o->cell);
    if (!bag || !pin.ok()) return raise_null();  // the call frame says when the bag was the parent's
    if (!check()) return nullptr;
    // A callback run by this thread's own store or load (a node written by load) would wait for itself.
    if (o->caller.load() == std::this_thread::get_id()) return raise_call_in_progress("PyZtFeatureBag");
    if (!o->calls.try_lock()) {
        // The call in progress may wait for a node-map lock, and the holder of that lock for any other
        // (a callback that takes one), through any number of threads: a holder of any node-map lock that
        // waited here could close the ring. It is refused at once, whatever the call in progress does.
        if (GenApi::CLock::AnyHeldByCurrentThread()) return raise_call_busy_under_lock("PyZtFeatureBag");
        if (!core::sliced([o](int64_t ms) { return o->calls.try_lock_for(std::chrono::milliseconds(ms)); }))
            return nullptr;
    }
    if (!o->cell->alive()) {  // released while this call waited for the one before
        o->calls.unlock();
        return raise_null();
    }
    o->caller.store(std::this_thread::get_id());
    PyObject* r = f(bag);
    o->caller.store(std::thread::id());
    o->calls.unlock();
    return r;  // the pin leaves: the last call on a bag released meanwhile gives it back
}

// The node map of a PyNodeMap argument: None refused, an unbound or released one the bare ValueError.
genapi::NodeMapObj* nodemap_arg(PyObject* o) {
    if (o == Py_None) return raise_cannot_convert(o, "pelkora.pelkora.PyNodeMap"), nullptr;
    auto* nm = as<genapi::NodeMapObj>(o);
    return core::live(nm->nodemap, nm->cell) ? nm : nullptr;
}

PyObject* store_nodemap_to_bag(PyObject* self, const Args& a) {
    genapi::NodeMapObj* nm = nullptr;
    const int32_t max = a.i32(1);
    return bag_call(
        self, [&] { return (nm = nodemap_arg(a.obj(0))) != nullptr; },
        [&](IZtFeatureBagReleasable* bag) -> PyObject* {
            int64_t n = 0;
            if (!core::unlocked(nm->cell, nm->nodemap, [&] { n = bag->StoreNodeMapToBag(nm->nodemap, max); }))
                return nullptr;
            return PyLong_FromLongLong(n);
        });
}

PyObject* load(PyObject* self, const Args& a) {
    genapi::NodeMapObj* nm = nullptr;
    const bool verify = a.flag(1);
    return bag_call(
        self, [&] { return (nm = nodemap_arg(a.obj(0))) != nullptr; },
        [&](IZtFeatureBagReleasable* bag) -> PyObject* {
            return core::unlocked(nm->cell, nm->nodemap, [&] { bag->Load(nm->nodemap, verify, nullptr); }) ? none()
                                                                                                           : nullptr;
        });
}

// Feature text and file names are refused when they hold a NUL or cannot be encoded: cutting or changing
// them would store other values or touch another file.
constexpr char kFeatures[] = "features";
constexpr char kFilename[] = "filename";

template <void (Tarvo::IZtFeatureBag::*M)(const GenICam::gcstring&), const char* What>
PyObject* with_text(PyObject* self, const Args& a) {
    std::string text;
    return bag_call(
        self, [&] { return common::strict_utf8(a.obj(0), What, text); },
        [&](IZtFeatureBagReleasable* bag) {
            return guarded([&] {
                (bag->*M)(GenICam::gcstring(text.c_str()));
                return none();
            });
        });
}

PyObject* save_to_string(PyObject* self, const Args&) {
    return bag_call(
        self, [] { return true; },
        [](IZtFeatureBagReleasable* bag) { return guarded([&] { return core::text(bag->SaveToString()); }); });
}

// Marks the bag gone at once; a call still running on it (another thread's store or load) keeps it until it
// leaves, and the give-back runs then.
PyObject* release(PyObject* self, const Args&) {
    BagObj* o = bag_of(self);
    IZtFeatureBagReleasable* bag = std::exchange(o->bag, nullptr);
    if (!bag) Py_RETURN_NONE;
    return guarded([&] {
        o->cell->kill([bag] { bag->Release(); });
        return none();
    });
}

const MethodDef kReleaseDef{"release", release};

PyObject* enter(PyObject* self, const Args&) { return Py_NewRef(self); }
PyObject* exit(PyObject* self, const Args&) {
    Ref r = Ref::steal(call_operation(self, kReleaseDef, {}));
    return r ? none() : nullptr;
}

PyObject* create_featurebag(PyObject*, const Args&) {
    Ref bag = Ref::steal(make(kPyZtFeatureBagSpec));
    if (!bag) return nullptr;
    IZtFeatureBagReleasable* b = nullptr;
    if (!guarded(
            [&] {
                b = Tarvo::CreateIZtFeatureBag();
                return true;
            },
            false))
        return nullptr;
    if (!b) return common::raise_empty_holder();
    as<BagObj>(bag.get())->bag = b;
    as<BagObj>(bag.get())->cell = new_cell();
    return bag.release();
}

constexpr Param kStoreParams[] = {{"nodemap", Conv::Instance, {}, "PyNodeMap", "PyNodeMap", true},
                                  {"max_num_persist", Conv::Int32, dInt(-1), "int"}};
constexpr Param kLoadParams[] = {{"nodemap", Conv::Instance, {}, "PyNodeMap", "PyNodeMap", true},
                                 {"verify", Conv::Bool, dTrue, "bool"}};
constexpr Param kFeaturesParam[] = {{"features", Conv::Unicode}};
constexpr Param kFilenameParam[] = {{"filename", Conv::Unicode}};
constexpr Param kExitParams[] = {{"type"}, {"value"}, {"traceback"}};

constexpr MethodDef kMethods[] = {
    {"__enter__", enter},
    {"__exit__", exit, kExitParams},
    {"release",
     release,
     {},
     "\n        Release the feature bag.\n\n        Once the bag is released, any further call may raise.\n        ",
     "void"},
    {"store_nodemap_to_bag", store_nodemap_to_bag, kStoreParams,
     "\n        Store streamable nodes to the feature bag.\n\n        :param PyNodeMap nodemap: The node map.\n"
     "        :param int max_num_persist: Maximum number of entries (-1: no limit).\n        :return: Number of "
     "entries in the feature bag.\n        ",
     "int64_t"},
    {"store_string_to_bag", with_text<&Tarvo::IZtFeatureBag::StoreStringToBag, kFeatures>, kFeaturesParam,
     "\n        Store features from a text to the feature bag.\n\n        :param str features: The string contents of "
     "the setting and its value.\n        "},
    {"store_file_to_bag", with_text<&Tarvo::IZtFeatureBag::StoreFileToBag, kFilename>, kFilenameParam,
     "\n        Read data from file and store them to the feature bag.\n\n        :param str filename: The file.\n"
     "        "},
    {"load", load, kLoadParams,
     "\n        Load features from the feature bag to the node tree.\n\n        :param PyNodeMap nodemap: The node "
     "map.\n        :param bool verify: If True, all streamable features will be verified.\n        "},
    {"save_to_string",
     save_to_string,
     {},
     "\n        Save the data in the feature bag to a string.\n        ",
     "unicode"},
    {"save_to_file", with_text<&Tarvo::IZtFeatureBag::SaveToFile, kFilename>, kFilenameParam,
     "\n        Save the data in the feature bag to a file.\n\n        :param str filename: The file.\n        "},
};

constexpr const char* kOps[] = {
    "_null", "release",        "store_nodemap_to_bag", "store_string_to_bag", "store_file_to_bag",
    "load",  "save_to_string", "save_to_file"};

}  // namespace

void BagObj::finalize(PyObject* self) {
    Ref r = Ref::steal(call_operation(self, kReleaseDef, {}));
    if (!r) report_unraisable("pelkora.pelkora.PyZtFeatureBag.__dealloc__");
}

namespace tl {

extern const MethodDef kCreateFeatureBagDef{
    "create_featurebag", create_featurebag, {}, "\n    Create a feature bag.\n    ", "PyZtFeatureBag", Kind::Function};

}  // namespace tl

extern const ClassSpec kPyZtFeatureBagSpec{
    .name = "PyZtFeatureBag",
    .hooks = hooks<BagObj>(),
    .doc = "\n    Class to store and load streamable GenApi nodes to feature bag.\n    ",
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
