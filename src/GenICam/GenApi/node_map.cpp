// node_map.cpp — PyNodeMap: the view of one GenApi node map, the entry to its nodes and its lock.
// Arguments are converted before the liveness check, except the enumeration of set_suppress_callback_mode.
#include "GenICam/GenApi/node.h"
#include "core/library_call.h"

#include "core/state.h"

#include <cstdint>
#include <string>

namespace pelkora {

using namespace core;
using namespace genapi;
using GenApi::INodeMap;

namespace {

// Reinterprets self as the node map layout, without a check.
NodeMapObj* map_of(PyObject* self) { return as<NodeMapObj>(self); }

// The view, its node map and the map's lock, taken together; the map is nullptr, with the bare ValueError
// raised, when it is not usable.
struct LiveMap {
    NodeMapObj* o;
    INodeMap* map;
    // The GenApi lock shared by the nodes of this map. It can be nullptr, which lock() tests
    // before use.
    GenApi::CLock* lock;
};
LiveMap live_map(PyObject* self) {
    NodeMapObj* o = map_of(self);
    // The lock pointer is taken from the view even when the map is unusable. Callers check map
    // before they use it.
    return {o, live(o->nodemap, o->cell), o->lock};
}

// ---- methods -------------------------------------------------------------------------------------------

PyObject* get_node(PyObject* self, const Args& a) {
    auto [o, map, lock] = live_map(self);
    std::string name;
    // node_name was converted to str by the binding, before this body runs. Only the UTF-8
    // encoding happens after the liveness check.
    if (!map || !to_utf8(a.obj(0), name)) return nullptr;
    GenApi::INode* node = nullptr;
    if (!unlocked(o->cell, lock, [&] { node = map->GetNode(name.c_str()); })) return nullptr;
    // A name GenApi does not know gives None. A found node becomes a view that shares the map's
    // lock.
    return node ? new_node(node, o->cell, lock) : none();
}

PyObject* get_nodes_name(PyObject* self, const Args& a) {
    auto [o, map, lock] = live_map(self);
    if (!map) return nullptr;
    // full_qualified defaults to False, which gives short names.
    const bool full = a.flag(0);
    Ref names = Ref::steal(list_of<GenApi::node_vector>(
        o->cell, lock, [&](GenApi::node_vector& v) { map->GetNodes(v); },
        [full](GenApi::INode* n) { return n->GetName(full); }, [](const GenICam::gcstring& s) { return text(s); }));
    // Unlike PyNode's lists, the names are sorted in Python, so their order is str ordering, not
    // GenApi's. For example, Width comes before Height is reordered to Height, Width.
    if (!names || PyList_Sort(names.get()) < 0) return nullptr;
    return names.release();
}

PyObject* invalidate_nodes(PyObject* self, const Args&) {
    auto [o, map, lock] = live_map(self);
    if (!map) return nullptr;
    return unlocked(o->cell, lock, [&] { map->InvalidateNodes(); }) ? none() : nullptr;
}

PyObject* poll(PyObject* self, const Args& a) {
    auto [o, map, lock] = live_map(self);
    if (!map) return nullptr;
    // elapsed_time is parsed as a 32-bit integer and widened for Poll.
    const int64_t elapsed = a.i32(0);
    return unlocked(o->cell, lock, [&] { map->Poll(elapsed); }) ? none() : nullptr;
}

PyObject* set_suppress_callback_mode(PyObject* self, const Args& a) {
    auto [o, map, lock] = live_map(self);
    long long mode;
    // suppress_mode is converted only after the liveness check, and it must be an
    // EGCCallbackSuppressMode member.
    if (!map || !to_enum_int(a.obj(0), "EGCCallbackSuppressMode", false, mode)) return nullptr;
    return unlocked(o->cell, lock,
                    [&] { map->SetCallbackSuppressMode(static_cast<GenApi::ECallbackSuppressMode>(mode)); })
               ? none()
               : nullptr;
}

constexpr Param kNodeNameParam[] = {{"node_name", Conv::Unicode}};
constexpr Param kFullQualifiedParam[] = {{"full_qualified", Conv::Bool, dFalse}};
constexpr Param kElapsedTimeParam[] = {{"elapsed_time", Conv::Int32}};
constexpr Param kSuppressModeParam[] = {{"suppress_mode"}};  // converted after the liveness check

constexpr MethodDef kNodeMapMethods[] = {
    {"get_nodes_name", get_nodes_name, kFullQualifiedParam,
     "\n        Get name of all nodes in the nodemap.\n\n        :param bool full_qualified: True for the fully "
     "qualified names.\n        :return: The node names, sorted.\n        :rtype: list of str\n        ",
     "list"},
    {"get_node", get_node, kNodeNameParam,
     "\n        Get node.\n\n        :param str node_name: Node name.\n        :return: The node or None if not "
     "found.\n        "},
    {"invalidate_nodes", invalidate_nodes, {}, "\n        Invalidate all nodes.\n        "},
    {"poll", poll, kElapsedTimeParam,
     "\n        Fire nodes which has a polling time.\n\n        :param int elapsed_time: The elapsed time.\n        "},
    {"set_suppress_callback_mode", set_suppress_callback_mode, kSuppressModeParam,
     "\n        Set suppress callback mode.\n\n        :param EGCCallbackSuppressMode suppress_mode: Callback "
     "suppression mode.\n        "},
};

// ---- properties ----------------------------------------------------------------------------------------

PyObject* nodes_count(PyObject* self) {
    auto [o, map, lock] = live_map(self);
    if (!map) return nullptr;
    uint64_t n = 0;
    // The count is read without the interpreter lock. It becomes a Python int from an unsigned
    // 64-bit value, so no count is truncated.
    if (!unlocked(o->cell, lock, [&] { n = map->GetNumNodes(); })) return nullptr;
    return PyLong_FromUnsignedLongLong(n);
}

PyObject* device_name(PyObject* self) {
    auto [o, map, lock] = live_map(self);
    if (!map) return nullptr;
    GenICam::gcstring name;
    if (!unlocked(o->cell, lock, [&] { name = map->GetDeviceName(); })) return nullptr;
    return text(name);
}

// Every read is a new PyLock for the same GenApi lock, made before GenApi is asked for it. A thread that
// holds the lock through PyLock gets it without asking the map, whatever a release on another thread does
// meanwhile: `features.lock.unlock()` always gives the hold back (and with it a released owner's object).
PyObject* lock(PyObject* self) {
    NodeMapObj* o = map_of(self);
    // When this thread already holds the lock through a PyLock, the map is not asked at all. The
    // liveness check is skipped as well, and the known lock pointer is reused.
    if (o->lock && holds_through_pylock(o->lock, o->cell)) return new_lock(o->lock, o->cell);
    INodeMap* map = live(o->nodemap, o->cell);
    if (!map) return nullptr;
    Ref view = Ref::steal(new_lock(nullptr, o->cell));
    GenApi::CLock* lock = nullptr;
    // This unlocked call takes no lock argument, and the map hands out its lock reference while
    // the interpreter lock is released.
    if (!view || !unlocked(o->cell, [&] { lock = &map->GetLock(); })) return nullptr;
    // The view is completed only after GenApi has answered. On failure, the view without a lock is
    // released with the Ref.
    as<LockObj>(view.get())->lock = lock;
    return view.release();
}

#define NODEMAP_PROPERTY_DOC(name, type, summary)                                                            \
    "PyNodeMap." name ": " type "\n\n        Property: " summary "\n\n        :getter: Returns the value.\n" \
    "        :rtype: " type "\n        "

// All three properties are read-only. lock gives a new PyLock object on every read.
constexpr PropDef kNodeMapProps[] = {
    {"nodes_count", nodes_count, nullptr, NODEMAP_PROPERTY_DOC("nodes_count", "int", "Number of nodes.")},
    {"device_name", device_name, nullptr, NODEMAP_PROPERTY_DOC("device_name", "str", "Device name of the nodemap.")},
    {"lock", lock, nullptr, NODEMAP_PROPERTY_DOC("lock", "PyLock", "The lock which guards the node map.")},
};

#undef NODEMAP_PROPERTY_DOC

constexpr const char* kNodeMapOps[] = {
    "_null", "_equal", "get_nodes_name", "get_node", "invalidate_nodes", "poll", "set_suppress_callback_mode"};

}  // namespace

// Two PyNodeMap views compare equal when they wrap the same INodeMap pointer. They are unhashable.
extern const ClassSpec kPyNodeMapSpec{
    .name = "PyNodeMap",
    .hooks = hooks<NodeMapObj>(),
    .doc = "\n    Class to access GenApi NodeMap.\n    ",
    .props = kNodeMapProps,
    .slots = PointerEquality<NodeMapObj, &NodeMapObj::nodemap, nodemap_type>::slots,
    .ops = kNodeMapOps,
    .methods = kNodeMapMethods,
};

}  // namespace pelkora
