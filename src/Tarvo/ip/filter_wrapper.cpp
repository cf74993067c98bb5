// filter_wrapper.cpp — PyZtFilter, PyZtFilterInfo, the members every concrete filter shares (binding,
// release, the `with` statement, destruction, information, node map, apply_filter, copy_settings) and
// the filter factory: create_filter and get_filter_info.
#include "Tarvo/ip/filter_wrapper.h"
#include "core/library_call.h"
#include "Tarvo/ip/kinds.h"
#include "Tarvo/image/image.h"

#include "core/state.h"

#include "GCBase/exceptions.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"

#include <cstring>
#include <string>
#include <utility>

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtFilterInfo;

namespace {

// Enumeration name for filter types, shared by the info property and get_filter_info.
constexpr char kFilterType[] = "EZtFilterType";

// ---- PyZtFilterInfo ----------------------------------------------------------------------------------------

constexpr PropDef kInfoProps[] = {
    {"filter_type", common::info_enum<&IZtFilterInfo::GetFilterType, kFilterType>, nullptr,
     PELKORA_INFO_DOC("PyZtFilterInfo", "filter_type", "EZtFilterType", "Filter type.")},
    {"filter_name", common::info_value<&IZtFilterInfo::GetFilterName>, nullptr,
     PELKORA_INFO_DOC("PyZtFilterInfo", "filter_name", "str", "Filter name.")},
};
// The parser converts this argument as a pixel-format enumeration before is_supported runs.
constexpr Param kPfncParam[] = {{"pfnc", Conv::EnumPixel, {}, nullptr, "EZtPixelFormatNamingConvention"}};
constexpr MethodDef kInfoMethods[] = {
    {"_dealloc__", info_dealloc},
    {"is_supported", common::info_is_supported<IZtFilterInfo>, kPfncParam,
     "\n        Check if the pixel format is supported or not.\n\n        :param EZtPixelFormatNamingConvention pfnc: "
     "Pixel format.\n        :return: True if the pixel format is supported. False otherwise.\n        :rtype: bool\n"
     "        ",
     "bool"},
};
constexpr const char* kInfoOps[] = {"_null", "is_supported"};

// ---- PyZtFilter --------------------------------------------------------------------------------------------

PyObject* apply_filter(PyObject* self, const Args& a) {
    // Stops with null when the wrapper no longer holds a usable filter.
    auto* f = live_as<Tarvo::IZtFilter>(self);
    if (!f) return nullptr;
    // Kept as given so the same Python object can be returned.
    PyObject* arg = a.obj(0);
    // Null, and so failure, when the argument yields no image.
    Tarvo::IZtImage* image = image::image_arg(arg);
    if (!image) return nullptr;
    // An image without pixel memory (made empty, or given back) is refused like a released one.
    bool empty = false;
    // The reads run inside guarded, and a false result is taken as failure that ends the call with
    // null.
    if (!guarded(
            [&] {
                // Any missing part counts as empty: a 640 by 0 image, or one without a buffer, is
                // refused.
                empty = !image->GetImageBuffer() || !image->GetImageWidth() || !image->GetImageHeight();
                return true;
            },
            false))
        return nullptr;
    if (empty) return raise_null();
    // With the interpreter lock held: a filter keeps its working frame, its accumulated frames and its graph
    // list between calls, so the calls on one filter (and the reads of its graph list) must not overlap.
    if (!guarded(
            [&] {
                // Writes the result into the given image.
                f->Filter(image);
                return true;
            },
            false))
        return nullptr;
    // Returns the input object itself with a new reference, so the caller's image and the result
    // are one object.
    return Py_NewRef(arg);
}

constexpr PropDef kFilterProps[] = {
    {"info", info_prop, nullptr,
     "PyZtFilter.info: PyZtFilterInfo\n\n        Property: Info of this filter.\n\n        :getter: Returns the value."
     "\n        :rtype: PyZtFilterInfo\n        "},
    {"nodemap", nodemap_prop, nullptr,
     "PyZtFilter.nodemap: PyNodeMap\n\n        Property: nodemap of the filter.\n\n        :getter: Returns the "
     "nodemap.\n        :rtype: PyNodeMap\n        "},
};
// Only PyZtImage instances are accepted.
constexpr Param kImageParam[] = {{"input_image", Conv::Instance, {}, "PyZtImage", "PyZtImage", true}};
constexpr Param kSrcParam[] = {{"src", Conv::Instance, {}, "PyZtFilter", "PyZtFilter", true}};
constexpr MethodDef kFilterMethods[] = {
    {"_dealloc__", info_dealloc},
    {"apply_filter", apply_filter, kImageParam,
     "\n        Apply filter. Except for GraphData, the input image will be overwritten\n        by the result.\n\n"
     "        :param PyZtImage input_image: Image to filter.\n        :return: The filtered image (the same object).\n"
     "        :rtype: PyZtImage\n        ",
     "PyZtImage"},
    {"copy_settings", copy_settings<Tarvo::IZtFilter>, kSrcParam,
     "\n        Copy the settings of the filter.\n\n        :param PyZtFilter src: Filter to copy the settings from.\n"
     "        "},
};
constexpr const char* kFilterOps[] = {"_null", "apply_filter", "copy_settings"};

// ---- the factory -------------------------------------------------------------------------------------------

// The base's kind; the concrete classes' kinds are their rows (kinds.h).
constexpr ObjKind kBaseKind{&kPyZtFilterSpec, &kPyZtFilterSpec, &kPyZtFilterInfoSpec, filter_info, filter_nodemap};
// Built at compile time from kFilterRows, as for the filers.
constexpr auto kClasses = class_specs<kFilterRows>();

// The lambda converts the integer to the library's filter type and returns the new filter as its
// releasable base.
PyObject* create_filter(PyObject*, const Args& a) {
    return dispatch(a.i64(0), kClasses, [](int32_t type) -> Tarvo::IZtReleasable* {
        return Tarvo::CreateIZtFilter(static_cast<Tarvo::EZtFilterType_t>(type));
    });
}

// The view is allocated before the type is converted. If the conversion fails, the Ref frees it.
PyObject* get_filter_info(PyObject*, const Args& a) {
    long long type = 0;
    Ref view = Ref::steal(make(kPyZtFilterInfoSpec));
    if (!view || !to_enum_int(a.obj(0), kFilterType, false, type)) return nullptr;
    const IZtFilterInfo* i = nullptr;
    if (!guarded(
            [&] {
                // A library exception here ends the call inside guarded, before the view points
                // anywhere.
                i = Tarvo::GetIZtFilterInfo(static_cast<Tarvo::EZtFilterType_t>(type));
                return true;
            },
            false))
        return nullptr;
    // const_cast is needed because point takes a mutable pointer. Cell{} gives the view an empty
    // cell rather than one tied to a filter object.
    common::point(view.get(), const_cast<IZtFilterInfo*>(i), Cell{});
    return view.release();
}

// No conversion kind, since get_filter_info converts the argument itself with to_enum_int.
constexpr Param kFilterTypeParam[] = {{"filter_type"}};
// create_filter instead has the parser convert the type (EnumThrough), so a.i64(0) reads an
// integer.
constexpr Param kFilterMemberParam[] = {{"filter_type", Conv::EnumThrough, {}, nullptr, kFilterType}};

}  // namespace

namespace ip {

// Registered as a module-level function, not as a method.
extern const MethodDef kCreateFilterDef{"create_filter",
                                        create_filter,
                                        kFilterMemberParam,
                                        "\n    Create a filter object for applying image filter.\n\n    :param "
                                        "EZtFilterType filter_type: Type of the filter.\n    ",
                                        nullptr,
                                        Kind::Function};
extern const MethodDef kGetFilterInfoDef{"get_filter_info",
                                         get_filter_info,
                                         kFilterTypeParam,
                                         "\n    Get the information of the given filter type.\n\n    :param "
                                         "EZtFilterType filter_type: Type of the filter.\n    ",
                                         "PyZtFilterInfo",
                                         Kind::Function};

// base must point to an IZtFilter; the cast is unchecked.
const void* filter_info(void* base) { return static_cast<Tarvo::IZtFilter*>(base)->GetIZtFilterInfo(); }
GenApi::INodeMap* filter_nodemap(void* base) { return static_cast<Tarvo::IZtFilter*>(base)->GetINodeMap(); }

// Registers every filter class from kFilterRows, with kBaseKind for the base.
int bind_filters(PyObject* ns) { return bind_family<kFilterRows>(ns, kBaseKind); }

}  // namespace ip

extern const ClassSpec kPyZtFilterInfoSpec{
    .name = "PyZtFilterInfo",
    .base = &kPyZtBaseSpec,
    .hooks = hooks<common::InfoObj>(),
    .doc = "\n    Class to provide Filter information.\n    ",
    .props = kInfoProps,
    .ops = kInfoOps,
    .methods = kInfoMethods,
};
// No base spec here; concrete filters derive from this one through PELKORA_FILTER_SPEC.
extern const ClassSpec kPyZtFilterSpec{
    .name = "PyZtFilter",
    .hooks = hooks<IpObj>(),
    .doc = "\n    Base class for Filter.\n    ",
    .props = kFilterProps,
    .ops = kFilterOps,
    .methods = kFilterMethods,
};

}  // namespace pelkora
