// interface_info.cpp — PyZtInterfaceInfo: an interface's GenTL INTERFACE_INFO items, a view of it.
#include "Tarvo/common/info_view.h"

#include "Tarvo/IZtModules.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtInterfaceInfo;

namespace {

// Builds one read-only string property whose getter reads the named IZtInterfaceInfo method
// through common::info_value.
#define INFO(name, fn, item)                                                               \
    {                                                                                      \
        name, common::info_value<&IZtInterfaceInfo::fn>, nullptr,                          \
            PELKORA_INFO_DOC("PyZtInterfaceInfo", name, "str", "Value of GenTL " item ".") \
    }
// There are three items, and each one's docstring names its GenTL INTERFACE_INFO key.
constexpr PropDef kProps[] = {
    INFO("interface_id", GetID, "INTERFACE_INFO_ID (interface ID)"),
    INFO("display_name", GetDisplayName, "INTERFACE_INFO_DISPLAYNAME (interface display name)"),
    INFO("tl_type", GetTLType, "INTERFACE_INFO_TLTYPE (transport layer type)"),
};
#undef INFO

constexpr const char* kOps[] = {"_null"};

}  // namespace

// The class is built on InfoObj and kPyZtBaseSpec rather than on the module base, and it defines
// no methods of its own.
extern const ClassSpec kPyZtInterfaceInfoSpec{"PyZtInterfaceInfo",
                                              &kPyZtBaseSpec,
                                              hooks<common::InfoObj>(),
                                              "\n    Class to provide Interface information.\n    ",
                                              kProps,
                                              {},
                                              kOps};

}  // namespace pelkora
