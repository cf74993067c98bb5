// pixel_component_info.cpp — PyZtPixelComponentInfo: the library's description of one pixel component.
#include "Tarvo/tl/info_view.h"

#include "Tarvo/IZtImage.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtPixelComponentInfo;

namespace {

// Name of the enumeration that info_enum gets, so `value` comes back as a member of
// EZtPixelComponent and not as a bare integer.
constexpr char kComponent[] = "EZtPixelComponent";

#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtPixelComponentInfo", name, type, what)
// Each property is read-only (no setter) and reads through the info view's pointer with a getter
// of IZtPixelComponentInfo; the docs are built by PELKORA_INFO_DOC from the class name, property
// name and type.
constexpr PropDef kProps[] = {
    {"value", tl::info_enum<&IZtPixelComponentInfo::GetValue, kComponent>, nullptr,
     DOC("value", "EZtPixelComponent", "Pixel component value.")},
    {"name", tl::info_value<&IZtPixelComponentInfo::GetName>, nullptr,
     DOC("name", "str", "Name of the pixel component.")},
    {"bit_count", tl::info_value<&IZtPixelComponentInfo::GetBitCount>, nullptr,
     DOC("bit_count", "int", "Bits count of the pixel component.")},
};
#undef DOC

// The internal operation table holds only "_null".
constexpr const char* kOps[] = {"_null"};

}  // namespace

// No base class and no methods: the class is just the InfoObj layout with the three properties
// above.
extern const ClassSpec kPyZtPixelComponentInfoSpec{"PyZtPixelComponentInfo",
                                                   nullptr,
                                                   hooks<tl::InfoObj>(),
                                                   "\n    Class to provide Pixel component information.\n    ",
                                                   kProps,
                                                   {},
                                                   kOps};

}  // namespace pelkora
