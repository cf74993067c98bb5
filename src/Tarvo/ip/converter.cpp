// converter.cpp — PyZtConverterInfo, PyZtConverter (what both converters share: info, node map, line pitch
// alignment, convert, copy_settings, equality), the two concrete converters' tables, and create_converter.
#include "Tarvo/ip/kinds.h"
#include "Tarvo/image/image.h"

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtConverter;
using Tarvo::IZtPixelFormatConverter;
using Tarvo::IZtReverseConverter;

namespace {

// ---- information ---------------------------------------------------------------------------------------------

constexpr char kConverterType[] = "EZtConverterType";

// Read-only doc macro bound to the info class; it is undefined right after its table so the next
// table can bind its own.
#define DOC(name, type, what) PELKORA_IP_RO_DOC("PyZtConverterInfo", name, type, what)
// Both rows have a null setter. converter_type goes through info_enum, which wraps the value as an
// EZtConverterType member.
constexpr PropDef kInfoProps[] = {
    {"converter_type", common::info_enum<&Tarvo::IZtConverterInfo::GetConverterType, kConverterType>, nullptr,
     DOC("converter_type", "EZtConverterType", "Converter type.")},
    {"converter_name", common::info_value<&Tarvo::IZtConverterInfo::GetConverterName>, nullptr,
     DOC("converter_name", "str", "Converter name.")},
};
#undef DOC

// pfnc is converted by Conv::EnumPixel and shown in the signature as
// EZtPixelFormatNamingConvention.
constexpr Param kPixelFormatParam[] = {{"pfnc", Conv::EnumPixel, {}, nullptr, "EZtPixelFormatNamingConvention"}};

// is_supported takes one pixel format and returns a bool from info_is_supported, instantiated for
// IZtConverterInfo.
constexpr MethodDef kInfoMethods[] = {
    {"_dealloc__", info_dealloc},
    {"is_supported", common::info_is_supported<Tarvo::IZtConverterInfo>, kPixelFormatParam,
     "\n        Check if the pixel format is supported or not.\n\n        :param EZtPixelFormatNamingConvention pfnc: "
     "Pixel format.\n        :return: True if the pixel format is supported. False otherwise.\n        ",
     "bool"},
};

// ---- the base class ------------------------------------------------------------------------------------------

PyObject* convert(PyObject* self, const Args& a) {
    // If live_as gives null, src is forced to null as well, so the single check below covers both
    // a null converter and a null source image.
    auto* c = live_as<IZtConverter>(self);
    Tarvo::IZtImage* src = c ? image::image_arg(a.obj(0)) : nullptr;
    if (!src) return nullptr;
    // new_owning_image hands the lambda a destination buffer b, and Convert writes the converted
    // src into it. The image that new_owning_image returns is the result of the call.
    return image::new_owning_image([&](Tarvo::IZtImageBuffer* b) { c->Convert(src, b); });
}

#define DOC(name, type, what) PELKORA_IP_RO_DOC("PyZtConverter", name, type, what)
// info and nodemap are read-only, through info_prop and nodemap_prop. line_pitch_alignment has
// both a getter and a setter.
constexpr PropDef kConverterProps[] = {
    {"info", info_prop, nullptr, DOC("info", "PyZtConverterInfo", "Info of this converter.")},
    {"nodemap", nodemap_prop, nullptr, PELKORA_IP_NODEMAP_DOC("PyZtConverter", "nodemap of the converter.")},
    {"line_pitch_alignment", get_value<&IZtConverter::GetLinePitchAlignment>,
     set_value<&IZtConverter::SetLinePitchAlignment>,
     PELKORA_IP_RW_DOC("PyZtConverter", "line_pitch_alignment", "int", "line pitch alignment value.")},
};
#undef DOC

// The source must be a PyZtImage instance; convert hands it to image_arg.
constexpr Param kSrcImageParam[] = {{"src", Conv::Instance, {}, "PyZtImage", "PyZtImage", true}};
// The settings source must be another PyZtConverter instance, passed to copy_settings instantiated
// for IZtConverter.
constexpr Param kSrcConverterParam[] = {{"src", Conv::Instance, {}, "PyZtConverter", "PyZtConverter", true}};

// Base-class methods. The concrete converters inherit them through their base spec and add only
// context-manager support and release.
constexpr MethodDef kConverterMethods[] = {
    {"convert", convert, kSrcImageParam,
     "\n        Perform conversion.\n\n        :param PyZtImage src: Source image.\n        :return: Conversion "
     "result.\n        ",
     "PyZtImage"},
    {"copy_settings", copy_settings<IZtConverter>, kSrcConverterParam,
     "\n        Copy the settings of the converter.\n\n        :param PyZtConverter src: Source converter.\n        "},
};

// richcompare gives the converters equality. Setting tp_hash to PyObject_HashNotImplemented makes
// instances unhashable, so they cannot be dict keys or set members.
const PyType_Slot kConverterSlots[] = {
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
};

// ---- the concrete classes ------------------------------------------------------------------------------------

// The base's kind; the concrete classes' kinds are their rows (kinds.h).
constexpr ObjKind kBaseKind{&kPyZtConverterSpec, &kPyZtConverterSpec, &kPyZtConverterInfoSpec, converter_info,
                            converter_nodemap};

// Enum names passed as template arguments to get_value and set_value for the Bayer and rotation
// properties.
constexpr char kBayer[] = "EZtBayerInterpolationMethod";
constexpr char kRotation[] = "EZtRotationMode";

#define DOC(name, type, what) PELKORA_IP_RW_DOC("PyZtPixelFormatConverter", name, type, what)
// All five rows are read-write. destination_pixel_format names its enum only on the getter,
// through kPixelFormatName; its setter is given no enum name.
constexpr PropDef kPixelFormatProps[] = {
    {"destination_pixel_format", get_value<&IZtPixelFormatConverter::GetDestinationPixelFormat, kPixelFormatName>,
     set_value<&IZtPixelFormatConverter::SetDestinationPixelFormat>,
     DOC("destination_pixel_format", "EZtPixelFormatNamingConvention", "Destination pixel format.")},
    {"reverse_y", get_value<&IZtPixelFormatConverter::GetReverseY>, set_value<&IZtPixelFormatConverter::SetReverseY>,
     DOC("reverse_y", "bool", "Y-axis reversion setting.")},
    {"bayer_interpolation_method", get_value<&IZtPixelFormatConverter::GetBayerInterpolationMethod, kBayer>,
     set_value<&IZtPixelFormatConverter::SetBayerInterpolationMethod, kBayer>,
     DOC("bayer_interpolation_method", "EZtBayerInterpolationMethod", "Bayer interpolation method.")},
    {"gamma_value", get_value<&IZtPixelFormatConverter::GetGammaValue>,
     set_value<&IZtPixelFormatConverter::SetGammaValue>, DOC("gamma_value", "float", "Gamma value.")},
    {"destination_pixel_format_node_lock", get_value<&IZtPixelFormatConverter::GetDestinationPixelFormatNodeLock>,
     set_value<&IZtPixelFormatConverter::SetDestinationPixelFormatNodeLock>,
     DOC("destination_pixel_format_node_lock", "bool", "Destination pixel format node lock.")},
};
#undef DOC

#define DOC(name, type, what) PELKORA_IP_RW_DOC("PyZtReverseConverter", name, type, what)
// All three reverse-converter properties are read-write. Only rotation_mode is converted through
// an enum name.
constexpr PropDef kReverseProps[] = {
    {"reverse_x", get_value<&IZtReverseConverter::GetReverseX>, set_value<&IZtReverseConverter::SetReverseX>,
     DOC("reverse_x", "bool", "Flag to indicate image reversion in horizontal axis.")},
    {"reverse_y", get_value<&IZtReverseConverter::GetReverseY>, set_value<&IZtReverseConverter::SetReverseY>,
     DOC("reverse_y", "bool", "Flag to indicate image reversion in vertical axis.")},
    {"rotation_mode", get_value<&IZtReverseConverter::GetRotationMode, kRotation>,
     set_value<&IZtReverseConverter::SetRotationMode, kRotation>,
     DOC("rotation_mode", "EZtRotationMode", "Rotation mode.")},
};
#undef DOC

// __enter__ and __exit__ let a concrete converter be used in a with statement. This table is
// shared by both concrete classes.
constexpr MethodDef kConcreteMethods[] = {
    {"__enter__", wrapper_enter},
    {"__exit__", wrapper_exit, kExitParams},
    {"release", wrapper_release, {}, "\n        Release the resource used by the converter.\n        "},
};

// ---- create_converter ------------------------------------------------------------------------------------------

Tarvo::IZtReleasable* make_converter(int32_t type) {
    // Casts the raw integer to the library's converter-type enum and returns the new converter as
    // an IZtReleasable.
    return Tarvo::CreateIZtConverter(static_cast<Tarvo::EZtConverterType_t>(type));
}

// Built at compile time from kConverterRows, so dispatch has a table of the concrete classes to
// choose from.
constexpr auto kConverterClasses = class_specs<kConverterRows>();

// The unused first parameter is the module. dispatch receives the converter type as a 64-bit
// integer, the class table, and make_converter to build the library object.
PyObject* create_converter(PyObject*, const Args& a) { return dispatch(a.i64(0), kConverterClasses, make_converter); }

// converter_type is converted by Conv::EnumThrough and shown in the signature as EZtConverterType.
constexpr Param kConverterTypeParam[] = {{"converter_type", Conv::EnumThrough, {}, nullptr, "EZtConverterType"}};

constexpr const char* kInfoOps[] = {"_null", "is_supported"};
// _equal sits beside the richcompare slot that the base spec installs.
constexpr const char* kConverterOps[] = {"_null", "_equal", "convert", "copy_settings"};
// The same op list serves both concrete converters, matching the shared kConcreteMethods.
constexpr const char* kConcreteOps[] = {"_null_check", "_init_pointer", "release"};

}  // namespace

namespace ip {

// A module-level function (Kind::Function) with no return type string, unlike the methods that
// name one.
extern const MethodDef kCreateConverterDef{
    "create_converter",
    create_converter,
    kConverterTypeParam,
    "\n    Create a converter object for image conversion.\n\n    :param EZtConverterType converter_type: Type of the "
    "converter.\n    ",
    nullptr,
    Kind::Function};

// static_cast from void* is defined only back to the type the pointer came from, so base must
// point at an IZtConverter.
const void* converter_info(void* base) { return static_cast<IZtConverter*>(base)->GetIZtConverterInfo(); }
// Same cast rule as converter_info; this returns the converter's node map.
GenApi::INodeMap* converter_nodemap(void* base) { return static_cast<IZtConverter*>(base)->GetINodeMap(); }

// Registers the classes in kConverterRows with kBaseKind as their shared base kind, and returns
// what bind_family returns.
int bind_converters(PyObject* ns) { return bind_family<kConverterRows>(ns, kBaseKind); }

}  // namespace ip

// The only spec in this file with kPyZtBaseSpec as its base. It uses the info hooks instead of
// IpObj.
extern const ClassSpec kPyZtConverterInfoSpec{
    .name = "PyZtConverterInfo",
    .base = &kPyZtBaseSpec,
    .hooks = hooks<common::InfoObj>(),
    .doc = "\n    Class to provide converter information.\n    ",
    .props = kInfoProps,
    .ops = kInfoOps,
    .methods = kInfoMethods,
};
// The shared base: it carries the comparison slots and the convert and copy_settings methods. It
// gets no creation path of its own, since kConverterClasses is built from kConverterRows.
extern const ClassSpec kPyZtConverterSpec{
    .name = "PyZtConverter",
    .hooks = hooks<IpObj>(),
    .doc = "\n    Base class for Converter.\n    ",
    .props = kConverterProps,
    .slots = kConverterSlots,
    .ops = kConverterOps,
    .methods = kConverterMethods,
};
// Adds only its properties and the shared concrete ops and methods; everything else comes from
// kPyZtConverterSpec.
extern const ClassSpec kPyZtPixelFormatConverterSpec{
    .name = "PyZtPixelFormatConverter",
    .base = &kPyZtConverterSpec,
    .hooks = hooks<IpObj>(),
    .doc = "\n    Class to perform pixel format conversion.\n    ",
    .props = kPixelFormatProps,
    .ops = kConcreteOps,
    .methods = kConcreteMethods,
};
// Built the same way as the pixel-format converter, differing only in its docstring and its
// property table.
extern const ClassSpec kPyZtReverseConverterSpec{
    .name = "PyZtReverseConverter",
    .base = &kPyZtConverterSpec,
    .hooks = hooks<IpObj>(),
    .doc = "\n    Class to perform reverse conversion.\n    ",
    .props = kReverseProps,
    .ops = kConcreteOps,
    .methods = kConcreteMethods,
};

}  // namespace pelkora
