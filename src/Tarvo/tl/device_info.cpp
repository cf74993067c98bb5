// device_info.cpp — PyZtDeviceInfo: a camera's GenTL DEVICE_INFO items, a view of its device or interface.
#include "Tarvo/common/info_view.h"

#include "Tarvo/IZtModules.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtDeviceInfo;

namespace {

// A named constexpr array rather than a literal, because a string literal cannot be a template
// argument. Its text matches the ETLDeviceAccessStatus table among the GenTL enumerations.
constexpr char kStatus[] = "ETLDeviceAccessStatus";

// Builds one read-only row: the name, info_value bound to an IZtDeviceInfo getter, a null third
// slot and a doc. `item` must be a string literal, since it is pasted between "Value of GenTL "
// and ".".
#define INFO(name, fn, type, item)                                                     \
    {                                                                                  \
        name, common::info_value<&IZtDeviceInfo::fn>, nullptr,                         \
            PELKORA_INFO_DOC("PyZtDeviceInfo", name, type, "Value of GenTL " item ".") \
    }
// Every row but access_status goes through INFO. access_status uses info_enum with kStatus, so its
// value is tied to that enumeration instead of read as a plain value.
constexpr PropDef kProps[] = {
    INFO("device_id", GetID, "str", "DEVICE_INFO_ID"),
    INFO("vendor", GetVendor, "str", "DEVICE_INFO_VENDOR"),
    INFO("model", GetModel, "str", "DEVICE_INFO_MODEL"),
    INFO("tl_type", GetTLType, "str", "DEVICE_INFO_TLTYPE"),
    INFO("display_name", GetDisplayName, "str", "DEVICE_INFO_DISPLAYNAME"),
    {"access_status", common::info_enum<&IZtDeviceInfo::GetAccessStatus, kStatus>, nullptr,
     PELKORA_INFO_DOC("PyZtDeviceInfo", "access_status", "ETLDeviceAccessStatus",
                      "Value of GenTL DEVICE_INFO_ACCESS_STATUS.")},
    INFO("user_defined_name", GetUserDefinedName, "str", "DEVICE_INFO_USER_DEFINED_NAME"),
    INFO("serial_number", GetSerialNumber, "str", "DEVICE_INFO_SERIAL_NUMBER"),
    INFO("version", GetVersion, "str", "DEVICE_INFO_VERSION"),
    INFO("timestamp_frequency", GetTimestampFrequency, "int", "DEVICE_INFO_TIMESTAMP_FREQUENCY"),
};
#undef INFO

// Lists only the `_null` operation.
constexpr const char* kOps[] = {"_null"};

}  // namespace

// Initialised positionally: the name, kPyZtBaseSpec as base, hooks for common::InfoObj, the doc,
// the properties, an empty slot and the operations.
extern const ClassSpec kPyZtDeviceInfoSpec{"PyZtDeviceInfo",
                                           &kPyZtBaseSpec,
                                           hooks<common::InfoObj>(),
                                           "\n    Class to provide Device information.\n    ",
                                           kProps,
                                           {},
                                           kOps};

}  // namespace pelkora
