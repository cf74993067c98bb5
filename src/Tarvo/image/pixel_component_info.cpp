// pixel_component_info.cpp — PyZtPixelComponentInfo: the library's description of one pixel component.
#include "Tarvo/common/info_view.h"
#include "Tarvo/image/classes.h"

#include "Tarvo/IZtImage.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtPixelComponentInfo;

namespace {

// Enum type name for the value property. It is a named constexpr char array because a string
// literal cannot be a template argument, and info_enum takes it as one.
constexpr char kComponent[] = "EZtPixelComponent";

// Fixes the class name once for every doc in the table; the #undef after the table keeps this DOC
// out of any later code.
#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtPixelComponentInfo", name, type, what)
// Each row forwards to one IZtPixelComponentInfo getter and has a null setter, so all three
// properties are read-only.
constexpr PropDef kProps[] = {
    {"value", common::info_enum<&IZtPixelComponentInfo::GetValue, kComponent>, nullptr,
     DOC("value", "EZtPixelComponent", "Pixel component value.")},
    {"name", common::info_value<&IZtPixelComponentInfo::GetName>, nullptr,
     DOC("name", "str", "Name of the pixel component.")},
    {"bit_count", common::info_value<&IZtPixelComponentInfo::GetBitCount>, nullptr,
     DOC("bit_count", "int", "Bits count of the pixel component.")},
};
#undef DOC

constexpr const char* kOps[] = {"_null"};

}  // namespace

// Positional form. By the field order that the designated specs follow, the nullptr is the base
// and {} the slots. kOps is the last argument, so no methods are given.
extern const ClassSpec kPyZtPixelComponentInfoSpec{"PyZtPixelComponentInfo",
                                                   nullptr,
                                                   hooks<common::InfoObj>(),
                                                   "\n    Class to provide Pixel component information.\n    ",
                                                   kProps,
                                                   {},
                                                   kOps};

}  // namespace pelkora
