// pixel_format_info.cpp — PyZtPixelFormatInfo: the library's description of one pixel format (kept by the
// library for the process's life, so the view needs no owner).
#include "Tarvo/common/info_view.h"
#include "Tarvo/image/classes.h"

#include "Tarvo/IZtImage.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtPixelFormatInfo;

namespace {

// Enum type names that are passed as template arguments to enum_of and enum_from, so they are
// named constexpr arrays rather than literals.
constexpr char kFormat[] = "EZtPixelFormatNamingConvention";
constexpr char kOrder[] = "EZtOrderOfPolarizedFilters";
constexpr char kFilter[] = "EZtPixelColorFilter";

// The format value is unsigned: Unknown is 4294967295.
uint32_t format_value(IZtPixelFormatInfo* p) { return static_cast<uint32_t>(p->GetValue()); }
// Unlike format_value, which keeps the value unsigned, this casts to int32_t. Cast that way, the
// format's Unknown value of 4294967295 would read as -1.
int32_t polarized_order(IZtPixelFormatInfo* p) { return static_cast<int32_t>(p->GetOrderOfPolarizedFilters()); }

// Builds a read-only property getter. F turns the live info into an integer, and enum_from wraps
// that integer as a member of the enum named by Enum. It is instantiated twice, once for value and
// once for order_of_polarized_filters.
template <auto F, const char* Enum>
PyObject* enum_of(PyObject* self) {
    auto* p = common::live_info<IZtPixelFormatInfo>(self);
    // Returning here keeps F from running on a null pointer.
    if (!p) return nullptr;
    return common::enum_from(Enum, [&] { return F(p); });
}

// Returns the colour filter at (pos_x, pos_y). Both coordinates default to 0 in kPositionParams,
// so a call with no arguments asks about position (0, 0).
PyObject* get_pixel_color_filter(PyObject* self, const Args& a) {
    auto* p = common::live_info<IZtPixelFormatInfo>(self);
    if (!p) return nullptr;
    return common::enum_from(kFilter, [&] { return static_cast<int32_t>(p->GetPixelColorFilter(a.i32(0), a.i32(1))); });
}

#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtPixelFormatInfo", name, type, what)
// Expands to one read-only row from a getter name. The #undef lines after the table end both
// macros.
#define INFO(name, fn, type, what) \
    { name, common::info_value<&IZtPixelFormatInfo::fn>, nullptr, DOC(name, type, what) }
// Every row has a null setter. Only value and order_of_polarized_filters go through enum_of; the
// rest go through info_value.
constexpr PropDef kProps[] = {
    {"value", enum_of<format_value, kFormat>, nullptr,
     DOC("value", "EZtPixelFormatNamingConvention", "Pixel format value.")},
    INFO("name", GetName, "str", "Pixel format name."),
    INFO("description", GetDescription, "str", "Description of the pixel format."),
    INFO("each_pixel_total_bit_count", GetEachPixelTotalBitCount, "int", "Total bit counts of each pixel."),
    INFO("each_component_total_bit_count", GetEachComponentTotalBitCount, "int", "Total bit counts of each component."),
    INFO("each_component_valid_bit_count", GetEachComponentValidBitCount, "int",
         "The effective bit counts of each component."),
    INFO("each_pixel_total_component_count", GetEachPixelTotalComponentCount, "int",
         "Number of components of each pixel."),
    INFO("plane_count", GetPlaneCount, "int", "Number of plane."),
    INFO("pixel_increment_x", GetPixelIncrementX, "int", "The minimum unit (in pixel) of image in horizontal."),
    INFO("pixel_increment_y", GetPixelIncrementY, "int", "The minimum unit (in pixel) of image in vertical."),
    INFO("is_color", IsColor, "bool", "Flag to indicate if the image data contains color information."),
    INFO("is_mono", IsMono, "bool", "Flag to indicate if the image data is monochrome."),
    INFO("is_bayer", IsBayer, "bool", "Flag to indicate if the image data is in Bayer arrangement."),
    INFO("is_compressed", IsCompressed, "bool", "Flag to indicate if the image data is a compressed data."),
    INFO("is_polarization", IsPolarization, "bool", "Flag to indicate if the image data is polarization data."),
    {"order_of_polarized_filters", enum_of<polarized_order, kOrder>, nullptr,
     DOC("order_of_polarized_filters", "EZtOrderOfPolarizedFilters", "Order of polarized filters.")},
};
#undef INFO
#undef DOC

constexpr Param kPositionParams[] = {{"pos_x", Conv::Int32, dInt(0), "int"}, {"pos_y", Conv::Int32, dInt(0), "int"}};
constexpr MethodDef kMethods[] = {
    {"get_pixel_color_filter", get_pixel_color_filter, kPositionParams,
     "\n        Get pixel color filter (color arrangement data) from a given position.\n\n        :param int pos_x: "
     "X-axis offset value in pixel.\n        :param int pos_y: y-axis offset value in pixel.\n        :rtype: "
     "EZtPixelColorFilter\n        "},
};
// After _null, the names match kMethods.
constexpr const char* kOps[] = {"_null", "get_pixel_color_filter"};

}  // namespace

// No base is given. The props, ops and methods are this file's own tables.
extern const ClassSpec kPyZtPixelFormatInfoSpec{
    .name = "PyZtPixelFormatInfo",
    .hooks = hooks<common::InfoObj>(),
    .doc = "\n    Class to provide information related to the pixel format.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
