// filer.cpp — PyZtFilerInfo, PyZtFiler (what both filers share: info, node map, copy_settings, equality) and
// create_filer.
#include "Tarvo/ip/kinds.h"

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtFiler;

namespace {

// Enumeration name used to turn the filer type into a Python enum member.
constexpr char kFilerType[] = "EZtFilerType";

#define DOC(name, type, what) PELKORA_IP_RO_DOC("PyZtFilerInfo", name, type, what)
// Both properties are read-only. info_enum and info_value read through the IZtFilerInfo methods
// given as template arguments.
constexpr PropDef kInfoProps[] = {
    {"filer_type", common::info_enum<&Tarvo::IZtFilerInfo::GetFilerType, kFilerType>, nullptr,
     DOC("filer_type", "EZtFilerType", "Filer type.")},
    {"filer_name", common::info_value<&Tarvo::IZtFilerInfo::GetFilerName>, nullptr,
     DOC("filer_name", "str", "Filer name.")},
};
#undef DOC

constexpr MethodDef kInfoMethods[] = {{"_dealloc__", info_dealloc}};

#define DOC(name, type, what) PELKORA_IP_RO_DOC("PyZtFiler", name, type, what)
constexpr PropDef kFilerProps[] = {
    {"info", info_prop, nullptr, DOC("info", "PyZtFilerInfo", "Info of this filer.")},
    {"nodemap", nodemap_prop, nullptr, PELKORA_IP_NODEMAP_DOC("PyZtFiler", "nodemap of the filer.")},
};
#undef DOC

// Only PyZtFiler instances are accepted as the source for copy_settings.
constexpr Param kSrcFilerParam[] = {{"src", Conv::Instance, {}, "PyZtFiler", "PyZtFiler", true}};

constexpr MethodDef kFilerMethods[] = {
    {"_dealloc__", info_dealloc},
    {"copy_settings", copy_settings<IZtFiler>, kSrcFilerParam,
     "\n        Copy the settings of the filer.\n\n        :param PyZtFiler src: Source filer.\n        "},
};

// Instances compare through richcompare, while PyObject_HashNotImplemented makes hash() raise
// TypeError, so filers cannot serve as set members or dict keys.
const PyType_Slot kFilerSlots[] = {
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
};

// The base's kind; the concrete classes' kinds are their rows (kinds.h).
constexpr ObjKind kBaseKind{&kPyZtFilerSpec, &kPyZtFilerSpec, &kPyZtFilerInfoSpec, filer_info, filer_nodemap};

// Converts the parsed integer to the library's filer type and returns the new filer as its
// releasable base.
Tarvo::IZtReleasable* make_filer(int32_t type) {
    return Tarvo::CreateIZtFiler(static_cast<Tarvo::EZtFilerType_t>(type));
}

// The class table is built at compile time from the rows in kFilerRows.
constexpr auto kFilerClasses = class_specs<kFilerRows>();

// The type is read with a.i64(0) because the parser has already converted it (EnumThrough). It is
// then passed to dispatch together with the class table and the factory.
PyObject* create_filer(PyObject*, const Args& a) { return dispatch(a.i64(0), kFilerClasses, make_filer); }

constexpr Param kFilerTypeParam[] = {{"filer_type", Conv::EnumThrough, {}, nullptr, "EZtFilerType"}};

constexpr const char* kInfoOps[] = {"_null"};
constexpr const char* kFilerOps[] = {"_null", "_equal", "copy_settings"};

}  // namespace

namespace ip {

// base must point to an IZtFiler; the cast is unchecked.
const void* filer_info(void* base) { return static_cast<IZtFiler*>(base)->GetIZtFilerInfo(); }
GenApi::INodeMap* filer_nodemap(void* base) { return static_cast<IZtFiler*>(base)->GetINodeMap(); }

// Returns false when strict_utf8 rejects the object under the parameter name "filename"; otherwise
// it copies the text into out.
bool file_name(PyObject* o, GenICam::gcstring& out) {
    std::string name;
    if (!common::strict_utf8(o, "filename", name)) return false;
    out = GenICam::gcstring(name.c_str());
    return true;
}

extern const MethodDef kCreateFilerDef{
    "create_filer",
    create_filer,
    kFilerTypeParam,
    "\n    Create a filer object for file operation.\n\n    :param EZtFilerType filer_type: Type of the filer.\n    ",
    nullptr,
    Kind::Function};

// Registers every filer class from kFilerRows in ns, with kBaseKind for the base class.
int bind_filers(PyObject* ns) { return bind_family<kFilerRows>(ns, kBaseKind); }

}  // namespace ip

extern const ClassSpec kPyZtFilerInfoSpec{
    .name = "PyZtFilerInfo",
    .base = &kPyZtBaseSpec,
    .hooks = hooks<common::InfoObj>(),
    .doc = "\n    Class to provide Filer information.\n    ",
    .props = kInfoProps,
    .ops = kInfoOps,
    .methods = kInfoMethods,
};
extern const ClassSpec kPyZtFilerSpec{
    .name = "PyZtFiler",
    .hooks = hooks<IpObj>(),
    .doc = "\n    Base class for Filer.\n    ",
    .props = kFilerProps,
    .slots = kFilerSlots,
    .ops = kFilerOps,
    .methods = kFilerMethods,
};

}  // namespace pelkora
