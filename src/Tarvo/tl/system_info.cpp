// system_info.cpp — PyZtSystemInfo: the producer's GenTL TL_INFO items, a view of its system.
#include "Tarvo/common/info_view.h"

#include "Tarvo/IZtModules.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtSystemInfo;

namespace {

// The enumeration name for char_encoding, a static array usable as info_enum's template argument.
constexpr char kEncoding[] = "ETLCharEncoding";

// A read-only property whose getter is info_value on the named IZtSystemInfo method. The item text
// may carry a note in parentheses that ends up in the docstring.
#define INFO(name, fn, type, item)                                                     \
    {                                                                                  \
        name, common::info_value<&IZtSystemInfo::fn>, nullptr,                         \
            PELKORA_INFO_DOC("PyZtSystemInfo", name, type, "Value of GenTL " item ".") \
    }
// char_encoding is the only entry written out in full, because it goes through info_enum. Every
// other item is a plain str or int value.
constexpr PropDef kProps[] = {
    INFO("tl_id", GetID, "str", "TL_INFO_ID (GenTL Producer ID)"),
    INFO("vendor", GetVendor, "str", "TL_INFO_VENDOR (GenTL Producer vendor name)"),
    INFO("model", GetModel, "str", "TL_INFO_MODEL (GenTL Producer model)"),
    INFO("version", GetVersion, "str", "TL_INFO_VERSION (GenTL Producer version)"),
    INFO("tl_type", GetTLType, "str", "TL_INFO_TLTYPE (transport layer type supported)"),
    INFO("name", GetName, "str", "TL_INFO_NAME (file name and extension of the GenTL Producer)"),
    INFO("path_name", GetPathName, "str", "TL_INFO_PATHNAME (full path of the GenTL Producer)"),
    INFO("display_name", GetDisplayName, "str", "TL_INFO_DISPLAYNAME (GenTL Producer name)"),
    {"char_encoding", common::info_enum<&IZtSystemInfo::GetCharEncoding, kEncoding>, nullptr,
     PELKORA_INFO_DOC("PyZtSystemInfo", "char_encoding", "ETLCharEncoding", "Value of GenTL TL_INFO_CHAR_ENCODING.")},
    INFO("gentl_version_major", GetGenTLVersionMajor, "int",
         "TL_INFO_VERSION_MAJOR (GenTL standard version the GenTL Producer complies with)"),
    INFO("gentl_version_minor", GetGenTLVersionMinor, "int",
         "TL_INFO_VERSION_MINOR (GenTL standard version the GenTL Producer complies with)"),
};
#undef INFO

// The only operation name listed is "_null".
constexpr const char* kOps[] = {"_null"};

}  // namespace

// Builds on kPyZtBaseSpec with InfoObj hooks and the properties above. The empty braces give it no
// methods.
extern const ClassSpec kPyZtSystemInfoSpec{"PyZtSystemInfo",
                                           &kPyZtBaseSpec,
                                           hooks<common::InfoObj>(),
                                           "\n    Class to provide System Information.\n    ",
                                           kProps,
                                           {},
                                           kOps};

}  // namespace pelkora
