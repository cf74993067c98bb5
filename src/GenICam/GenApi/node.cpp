// node.cpp — PyNode: the view of one GenApi node, with its description, its links and its `with` exit.
// Every member checks liveness before it converts its arguments (get_property's type test comes first).
#include "GenICam/GenApi/node.h"
#include "core/library_call.h"

#include "core/state.h"
#include "runtime/callback_bindings.h"

#include <cstdint>

namespace pelkora {

using namespace core;
using namespace genapi;
using GenApi::INode;

namespace {

// The node's layout with its destruction, which gives back the callbacks registered through it.
struct NodeLayout : NodeObj {
    // Runs when a PyNode is destroyed. It has no way to raise, so a failure to deregister is
    // reported as unraisable.
    static void finalize(PyObject* self);
};

// Reinterprets self as the node layout. Callers pass only PyNode instances or instances of
// subclasses.
NodeObj* node_of(PyObject* self) { return as<NodeObj>(self); }

// The view and its node; the node is nullptr, with the bare ValueError raised, when it is not usable.
std::pair<NodeObj*, INode*> live_node(PyObject* self) {
    NodeObj* o = node_of(self);
    // Usability depends on both the node pointer and the cell it belongs to. A node whose owner
    // has gone yields nullptr even when its pointer is still set.
    return {o, live(o->node, o->cell)};
}

// deregister_callbacks(False) on the node itself, so that a subclass's override runs. A node whose node
// map is gone has nothing registered any more and is left alone. 0, or -1 with an error set.
int deregister_own(PyObject* self) {
    // If no deregister_callbacks definition has been bound, there is nothing to call, and the step
    // succeeds with 0.
    const MethodDef* def = node_deregister_callbacks();
    NodeObj* o = node_of(self);
    // A node whose node map is gone still drops its records; the registry then leaves the engine alone.
    if (!def || !o->node) return 0;
    // The single positional argument False, borrowed. The call only reads the array.
    PyObject* args[] = {Py_False};
    // The call goes through the method definition on self, so a subclass override is the one that
    // runs. The result is dropped at once. A null result means an exception is already set.
    Ref r = Ref::steal(call_operation(self, *def, args));
    return r ? 0 : -1;
}

void NodeLayout::finalize(PyObject* self) {
    // The failure cannot propagate out of a destructor, so it is reported under the dealloc name
    // and cleared there.
    if (deregister_own(self) < 0) report_unraisable("pelkora.pelkora.PyNode.__dealloc__");
}

// ---- conversions of GenApi answers ------------------------------------------------------------------

PyObject* py(const GenICam::gcstring& s, const Cell&) { return text(s); }
// The py overloads choose a conversion by the C++ type of a GenApi answer, so every Ask used with
// ask must return one of these four types.
PyObject* py(bool b, const Cell&) { return PyBool_FromLong(b); }
PyObject* py(int64_t v, const Cell&) { return PyLong_FromLongLong(v); }
// A null node, as GetAlias gives when there is no alias, becomes None instead of a view.
PyObject* py(INode* n, const Cell& cell) { return n ? new_node(n, cell) : none(); }

// A read-only property that asks GenApi one thing of the node.
template <auto Ask>
PyObject* ask(PyObject* self) {
    auto [o, n] = live_node(self);
    if (!n) return nullptr;
    // Value-initialised, so v holds a defined value even when the lambda never runs.
    decltype(Ask(n)) v{};
    // Ask runs inside unlocked, without the interpreter lock. A false result means the error is
    // already set, so nullptr is returned and no conversion is attempted.
    if (!unlocked(o->cell, o->node, &o->lock, [&] { v = Ask(n); })) return nullptr;
    return py(v, o->cell);
}

// The same for an enumeration answer: the enumeration is looked up before GenApi is asked.
template <const char* Enum, auto Ask>
PyObject* ask_enum(PyObject* self) {
    auto [o, n] = live_node(self);
    if (!n) return nullptr;
    // The enumeration class is taken from the module at call time, as a borrowed reference. If it
    // is missing, the call fails before the engine is touched.
    Ref cls = Ref::borrow(lookup_global(Enum));
    if (!cls) return nullptr;
    int32_t v = 0;
    // The GenApi enumeration is narrowed to int32_t. The Python enumeration class is then called
    // with that integer, so the returned member is whichever member of the class has the same
    // value.
    if (!unlocked(o->cell, o->node, &o->lock, [&] { v = static_cast<int32_t>(Ask(n)); })) return nullptr;
    return PyObject_CallFunction(cls.get(), "i", static_cast<int>(v));
}

// The four access tests have no liveness check: a node without a usable node map is simply not accessible.
template <bool (*Test)(GenApi::EAccessMode)>
PyObject* access_test(PyObject* self) {
    NodeObj* o = node_of(self);
    // Returns False for an unusable node instead of raising, unlike the other members.
    if (!usable(o->node, o->cell)) Py_RETURN_FALSE;
    GenApi::EAccessMode mode{};
    if (!unlocked(o->cell, o->node, &o->lock, [&] { mode = o->node->GetAccessMode(); })) {
        // After a failed GenApi call, usability is checked again. If the node is still usable, the
        // failure is genuine and its error is propagated. Otherwise the node went away during the
        // call, and the test answers False.
        if (usable(o->node, o->cell)) return nullptr;
        PyErr_Clear();  // the owner let go in the meantime
        Py_RETURN_FALSE;
    }
    return PyBool_FromLong(Test(mode));
}

using GenApi::EAccessMode;
// For example, RO and RW are readable and WO is not, while writable accepts WO and RW.
constexpr bool readable(EAccessMode m) { return m == EAccessMode::RO || m == EAccessMode::RW; }
constexpr bool writable(EAccessMode m) { return m == EAccessMode::WO || m == EAccessMode::RW; }
constexpr bool implemented(EAccessMode m) { return m != EAccessMode::NI; }
// available excludes both NI and NA, while implemented excludes NI alone.
constexpr bool available(EAccessMode m) { return m != EAccessMode::NI && m != EAccessMode::NA; }

// Names of module-level enumeration classes, resolved at call time. They are char arrays with
// linkage so that they can serve as the Enum template argument of ask_enum.
constexpr char kAccessMode[] = "EGCAccessMode";
constexpr char kNamespace[] = "EGCNamespace";
constexpr char kVisibility[] = "EGCVisibility";
constexpr char kYesNo[] = "EGCYesNo";
constexpr char kCachingMode[] = "EGCCachingMode";
constexpr char kInterfaceType[] = "EGCInterfaceType";
constexpr char kLinkType[] = "EGCLinkType";

// Names of the nodes of a node list, short, in GenApi's order.
template <class Fill>
PyObject* names_of(NodeObj* o, Fill&& fill) {
    // The short names are copied as gcstrings while the interpreter lock is released. They are
    // turned into Python str objects only afterwards, with the lock held.
    return list_of<GenApi::node_vector>(
        o->cell, o->node, std::forward<Fill>(fill), [](INode* n) { return n->GetName(false); },
        [](const GenICam::gcstring& s) { return text(s); });
}

// New PyNode objects for the nodes of a node list, in GenApi's order.
template <class Fill>
PyObject* nodes_of(NodeObj* o, Fill&& fill) {
    // Raw INode pointers are collected without the interpreter lock. Each new view then takes the
    // cell and the lock pointer that this view holds at that moment, loaded with acquire ordering.
    return list_of<GenApi::node_vector>(
        o->cell, o->node, std::forward<Fill>(fill), [](INode* n) { return n; },
        [o](INode* n) { return new_node(n, o->cell, o->lock.load(std::memory_order_acquire)); });
}

// The link type of children_name: EGCLinkType.ReadingChildren as the module sees it at this moment.
bool reading_children(int& link) {
    // lookup_global gives a borrowed reference, so cls is not released here.
    PyObject* cls = lookup_global(kLinkType);
    if (!cls) return false;
    // The member is read through the module's class on every call. The link type passed to
    // GetChildren is therefore whatever EGCLinkType.ReadingChildren converts to at that moment.
    Ref member = Ref::steal(PyObject_GetAttrString(cls, "ReadingChildren"));
    long long v;
    // to_enum_int checks the member against EGCLinkType before giving its integer value. A failure
    // leaves the error set and returns false.
    if (!member || !to_enum_int(member.get(), kLinkType, false, v)) return false;
    link = static_cast<int>(v);
    return true;
}

PyObject* children_name(PyObject* self) {
    auto [o, n] = live_node(self);
    int link;
    // The short-circuit puts the liveness check first, so a dead node raises its ValueError before
    // the enumeration is looked up.
    if (!n || !reading_children(link)) return nullptr;
    return names_of(o, [&](GenApi::node_vector& v) { n->GetChildren(v, static_cast<GenApi::ELinkType>(link)); });
}

PyObject* parents_name(PyObject* self) {
    auto [o, n] = live_node(self);
    if (!n) return nullptr;
    return names_of(o, [&](GenApi::node_vector& v) { n->GetParents(v); });
}

PyObject* property_names(PyObject* self) {
    auto [o, n] = live_node(self);
    if (!n) return nullptr;
    // The list is created before GenApi is called, so an allocation failure never costs an engine
    // call.
    Ref list = Ref::steal(PyList_New(0));
    GenICam::gcstring_vector names;
    if (!list || !unlocked(o->cell, o->node, &o->lock, [&] { n->GetPropertyNames(names); })) return nullptr;
    // Property names are appended in the order GenApi gives them. If any conversion or append
    // fails, nullptr is returned and the partial list is released.
    for (const auto& s : names) {
        Ref x = Ref::steal(text(s));
        if (!x || PyList_Append(list.get(), x.get()) < 0) return nullptr;
    }
    return list.release();
}

int set_visibility(PyObject* self, PyObject* value) {
    auto [o, n] = live_node(self);
    long long v;
    // The new visibility is converted only after the liveness check. A setter signals failure with
    // -1, and 0 means success.
    if (!n || !to_enum_int(value, kVisibility, false, v)) return -1;
    // ImposeVisibility runs without the interpreter lock. A failure there also yields -1, with the
    // error set.
    return unlocked(o->cell, o->node, &o->lock, [&] { n->ImposeVisibility(static_cast<GenApi::EVisibility>(v)); }) ? 0
                                                                                                                   : -1;
}

// The docstring of a property: its qualified name and type, the summary, its accessors and result type.
#define NODE_PROPERTY_DOC(name, type, summary, accessors, rtype)                                                  \
    "PyNode." name ": " type "\n\n        Property: " summary "\n\n        " accessors "\n        :rtype: " rtype \
    "\n        "
// Prefixes the thing the getter returns, such as "value" or "list", with the standard getter
// phrase.
#define GETTER(what) ":getter: Returns the " what "."

// PyNode's properties. Only visibility and value have setters, and value comes last. access_mode
// and the four access tests read the same GetAccessMode, but the tests answer False instead of
// raising when the node is gone.
constexpr PropDef kNodeProps[] = {
    {"access_mode", ask_enum<kAccessMode, [](INode* n) { return n->GetAccessMode(); }>, nullptr,
     NODE_PROPERTY_DOC("access_mode", "EGCAccessMode", "Access mode of this node.", GETTER("value"), "EGCAccessMode")},
    {"is_readable", access_test<readable>, nullptr,
     NODE_PROPERTY_DOC("is_readable", "bool",
                       "Flag to indicate if the node value is readable (access_mode in [`EGCAccessMode.RO`, "
                       "`EGCAccessMode.RW`]).",
                       GETTER("value"), "bool")},
    {"is_writable", access_test<writable>, nullptr,
     NODE_PROPERTY_DOC("is_writable", "bool",
                       "Flag to indicate if the node is writable (access_mode in [`EGCAccessMode.WO`, "
                       "`EGCAccessMode.RW`]).",
                       GETTER("value"), "bool")},
    {"is_implemented", access_test<implemented>, nullptr,
     NODE_PROPERTY_DOC("is_implemented", "bool",
                       "Flag to indicate if the node is implemented (access_mode is not `EGCAccessMode.NI`).",
                       GETTER("value"), "bool")},
    {"is_available", access_test<available>, nullptr,
     NODE_PROPERTY_DOC("is_available", "bool",
                       "Flag to indicate if the node is available for access (access_mode is not in "
                       "[`EGCAccessMode.NI`, `EGCAccessMode.NA`]).",
                       GETTER("value"), "bool")},
    {"name", ask<[](INode* n) { return n->GetName(false); }>, nullptr,
     NODE_PROPERTY_DOC("name", "str", "Node name.", GETTER("value"), "str")},
    {"name_full", ask<[](INode* n) { return n->GetName(true); }>, nullptr,
     NODE_PROPERTY_DOC("name_full", "str", "Node full name.", GETTER("value"), "str")},
    {"namespace", ask_enum<kNamespace, [](INode* n) { return n->GetNameSpace(); }>, nullptr,
     NODE_PROPERTY_DOC("namespace", "EGCNamespace", "Node namespace.", GETTER("value"), "EGCNamespace")},
    {"visibility", ask_enum<kVisibility, [](INode* n) { return n->GetVisibility(); }>, set_visibility,
     NODE_PROPERTY_DOC("visibility", "EGCVisibility", "Node visibility.",
                       GETTER("value") "\n        :setter: Sets the value.", "EGCVisibility")},
    {"is_cachable", ask<[](INode* n) { return n->IsCachable(); }>, nullptr,
     NODE_PROPERTY_DOC("is_cachable", "bool", "Flag to indicate if the node is cachable.", GETTER("value"), "bool")},
    {"access_mode_cacheable", ask_enum<kYesNo, [](INode* n) { return n->IsAccessModeCacheable(); }>, nullptr,
     NODE_PROPERTY_DOC("access_mode_cacheable", "EGCYesNo", "Gets whether the access mode is cached.", GETTER("value"),
                       "EGCYesNo")},
    {"caching_mode", ask_enum<kCachingMode, [](INode* n) { return n->GetCachingMode(); }>, nullptr,
     NODE_PROPERTY_DOC("caching_mode", "EGCCachingMode", "Caching mode of this node.", GETTER("value"),
                       "EGCCachingMode")},
    {"polling_time", ask<[](INode* n) { return n->GetPollingTime(); }>, nullptr,
     NODE_PROPERTY_DOC("polling_time", "int", "Recommended polling time (for non-cachable nodes).", GETTER("value"),
                       "int")},
    {"tooltip", ask<[](INode* n) { return n->GetToolTip(); }>, nullptr,
     NODE_PROPERTY_DOC("tooltip", "str", "Tooltip of this node.", GETTER("value"), "str")},
    {"description", ask<[](INode* n) { return n->GetDescription(); }>, nullptr,
     NODE_PROPERTY_DOC("description", "str", "Description of this node.", GETTER("value"), "str")},
    {"display_name", ask<[](INode* n) { return n->GetDisplayName(); }>, nullptr,
     NODE_PROPERTY_DOC("display_name", "str", "Display name of this node.", GETTER("value"), "str")},
    {"device_name", ask<[](INode* n) { return n->GetDeviceName(); }>, nullptr,
     NODE_PROPERTY_DOC("device_name", "str", "Device name of this node.", GETTER("value"), "str")},
    {"children_name", children_name, nullptr,
     NODE_PROPERTY_DOC("children_name", "list", "List of the children name if any.", GETTER("list"), "list of str")},
    {"parents_name", parents_name, nullptr,
     NODE_PROPERTY_DOC("parents_name", "list", "List of the parents name of this node if any.", GETTER("list"),
                       "list of str")},
    {"event_id", ask<[](INode* n) { return n->GetEventID(); }>, nullptr,
     NODE_PROPERTY_DOC("event_id", "str", "Event ID of this node.", GETTER("value"), "str")},
    {"is_streamable", ask<[](INode* n) { return n->IsStreamable(); }>, nullptr,
     NODE_PROPERTY_DOC("is_streamable", "bool", "Flag to indicate if the node value is streamable.", GETTER("value"),
                       "bool")},
    {"property_names", property_names, nullptr,
     NODE_PROPERTY_DOC("property_names", "list", "List of property names of this node.", GETTER("list"),
                       "list of str")},
    {"alias", ask<[](INode* n) { return n->GetAlias(); }>, nullptr,
     NODE_PROPERTY_DOC("alias", "PyNode", "Node alias.", GETTER("value"), "PyNode or None")},
    {"cast_alias", ask<[](INode* n) { return n->GetCastAlias(); }>, nullptr,
     NODE_PROPERTY_DOC("cast_alias", "PyNode", "Node cast alias.", GETTER("value"), "PyNode or None")},
    {"docu_url", ask<[](INode* n) { return n->GetDocuURL(); }>, nullptr,
     NODE_PROPERTY_DOC("docu_url", "str", "URL pointing to the documentation of this node.", GETTER("value"), "str")},
    {"is_deprecated", ask<[](INode* n) { return n->IsDeprecated(); }>, nullptr,
     NODE_PROPERTY_DOC("is_deprecated", "bool", "Flag to indicate if this node feature is deprecated.", GETTER("value"),
                       "bool")},
    {"principal_interface_type", ask_enum<kInterfaceType, [](INode* n) { return n->GetPrincipalInterfaceType(); }>,
     nullptr,
     NODE_PROPERTY_DOC("principal_interface_type", "EGCInterfaceType", "Interface type of this node value.",
                       GETTER("value"), "EGCInterfaceType")},
    {"is_feature", ask<[](INode* n) { return n->IsFeature(); }>, nullptr,
     NODE_PROPERTY_DOC("is_feature", "bool",
                       "Flag to indicate if this node can be reached via category nodes from a category node named "
                       "`Root`",
                       GETTER("flag"), "bool")},
    {"value", node_value_get, node_value_set, kNodeValueDoc},
};

#undef GETTER
#undef NODE_PROPERTY_DOC

// ---- methods -------------------------------------------------------------------------------------------

PyObject* enter(PyObject* self, const Args&) { return Py_NewRef(self); }

// __exit__ deregisters this node's callbacks whatever the block raised. It returns None, which is
// falsy, so an exception from the with block still propagates.
PyObject* exit_block(PyObject* self, const Args&) { return deregister_own(self) < 0 ? nullptr : none(); }

PyObject* invalidate_node(PyObject* self, const Args&) {
    auto [o, n] = live_node(self);
    if (!n) return nullptr;
    // None on success, otherwise nullptr with the error from unlocked already set.
    return unlocked(o->cell, o->node, &o->lock, [&] { n->InvalidateNode(); }) ? none() : nullptr;
}

PyObject* get_children(PyObject* self, const Args& a) {
    auto [o, n] = live_node(self);
    long long link;
    // link_type defaults to EGCLinkType.ReadingChildren. It is converted here, after the liveness
    // check, and a member of another enumeration fails in to_enum_int.
    if (!n || !to_enum_int(a.obj(0), kLinkType, false, link)) return nullptr;
    // Unlike children_name, this returns PyNode views. The views share the lock this view holds.
    return nodes_of(o, [&](GenApi::node_vector& v) { n->GetChildren(v, static_cast<GenApi::ELinkType>(link)); });
}

PyObject* get_parents(PyObject* self, const Args&) {
    auto [o, n] = live_node(self);
    if (!n) return nullptr;
    return nodes_of(o, [&](GenApi::node_vector& v) { n->GetParents(v); });
}

PyObject* get_nodemap(PyObject* self, const Args&) {
    auto [o, n] = live_node(self);
    if (!n) return nullptr;
    GenApi::INodeMap* map = nullptr;
    // The node map is asked for without the interpreter lock, then wrapped with this node's cell.
    if (!unlocked(o->cell, o->node, &o->lock, [&] { map = n->GetNodeMap(); })) return nullptr;
    return new_nodemap(map, o->cell);
}

PyObject* get_property(PyObject* self, const Args& a) {
    auto [o, n] = live_node(self);
    std::string name;
    // The property name is converted to UTF-8 only after the liveness check.
    if (!n || !to_utf8(a.obj(0), name)) return nullptr;
    GenICam::gcstring value, attribute;
    if (!unlocked(o->cell, o->node, &o->lock, [&] { n->GetProperty(name.c_str(), value, attribute); })) return nullptr;
    Ref v = Ref::steal(text(value));
    // If the value text fails to convert, the attribute is never converted, and the missing at
    // leads to nullptr.
    Ref at = Ref::steal(v ? text(attribute) : nullptr);
    // Returns the pair (value, attribute) as two str objects.
    return at ? PyTuple_Pack(2, v.get(), at.get()) : nullptr;
}

PyObject* impose_access_mode(PyObject* self, const Args& a) {
    auto [o, n] = live_node(self);
    long long mode;
    // access_mode arrives unconverted. It must convert as an EGCAccessMode member, and that check
    // happens after the liveness check.
    if (!n || !to_enum_int(a.obj(0), kAccessMode, false, mode)) return nullptr;
    return unlocked(o->cell, o->node, &o->lock, [&] { n->ImposeAccessMode(static_cast<EAccessMode>(mode)); }) ? none()
                                                                                                              : nullptr;
}

// The three standard __exit__ arguments, accepted but never read.
constexpr Param kExitParams[] = {{"type"}, {"value"}, {"traceback"}};
// Enumeration arguments are converted in the body: the liveness check comes first.
constexpr Param kLinkTypeParam[] = {{"link_type", Conv::Object, dMember("EGCLinkType.ReadingChildren")}};
// property_name is converted to str before the body runs. The body then encodes it to UTF-8.
constexpr Param kPropertyNameParam[] = {{"property_name", Conv::Unicode}};
// No conversion is declared, so the object reaches the body as is, and the enumeration check waits
// until after liveness.
constexpr Param kAccessModeParam[] = {{"access_mode"}};

// The methods PyNode's spec carries. __enter__ returns the view itself, and __exit__ deregisters
// its callbacks.
constexpr MethodDef kNodeMethods[] = {
    {"__enter__", enter},
    {"__exit__", exit_block, kExitParams},
    {"invalidate_node", invalidate_node, {}, "\n        Invalidate the node.\n        "},
    {"get_children", get_children, kLinkTypeParam,
     "\n        Get the list of child nodes if any.\n\n        :param EGCLinkType link_type: Link type of the "
     "children.\n        :return: The list of child nodes.\n        :rtype: list of PyNode\n        ",
     "list"},
    {"get_parents",
     get_parents,
     {},
     "\n        Get the list of parent nodes if any.\n\n        :return: The list of parent nodes.\n        "
     ":rtype: list of PyNode\n        ",
     "list"},
    {"get_nodemap",
     get_nodemap,
     {},
     "\n        Get the nodemap of this node.\n\n        :return: The nodemap.\n        :rtype: PyNodeMap\n        ",
     "PyNodeMap"},
    {"get_property", get_property, kPropertyNameParam,
     "\n        Get the property value and attribute.\n\n        :param str property_name: Name of the property.\n"
     "        :return: The property value and attribute texts.\n        :rtype: tuple of str\n        ",
     "tuple"},
    {"impose_access_mode", impose_access_mode, kAccessModeParam,
     "\n        Impose access mode to this node.\n\n        :param EGCAccessMode access_mode: Access mode to impose.\n"
     "        "},
};

// The operation names of PyNode. Besides the methods of kNodeMethods, the list names get and the
// callback methods that bind_node_classes binds afterwards, along with the _read, _write and _get
// operations.
constexpr const char* kNodeOps[] = {"_null",
                                    "_equal",
                                    "invalidate_node",
                                    "get_children",
                                    "get_parents",
                                    "get_nodemap",
                                    "get_property",
                                    "impose_access_mode",
                                    "_read_boolean",
                                    "_read_integer",
                                    "_read_float",
                                    "_read_string",
                                    "_read_register",
                                    "_read_enumeration",
                                    "_read_enum_entry",
                                    "_write_boolean",
                                    "_write_integer",
                                    "_write_command",
                                    "_write_float",
                                    "_write_string",
                                    "_write_register",
                                    "_write_enumeration",
                                    "_get_boolean",
                                    "_get_command",
                                    "_get_enum_entry",
                                    "_get_enumeration",
                                    "_get_float",
                                    "_get_integer",
                                    "_get_register",
                                    "_get_category",
                                    "_get_string",
                                    "_get_port",
                                    "get",
                                    "register_callback",
                                    "deregister_callback",
                                    "deregister_callbacks",
                                    "get_registered_callbacks"};

}  // namespace

// Destruction goes through NodeLayout, so finalize runs for every PyNode. Two views compare equal
// when they wrap the same INode pointer. Views are unhashable, and the class has no base spec.
extern const ClassSpec kPyNodeSpec{
    .name = "PyNode",
    .hooks = hooks<NodeLayout>(),
    .doc = "Class to access GenApi node.",
    .props = kNodeProps,
    .slots = PointerEquality<NodeObj, &NodeObj::node, node_type>::slots,
    .ops = kNodeOps,
    .methods = kNodeMethods,
};

}  // namespace pelkora
