// tl_def_enums.cpp — the SDK's transport-layer enumerations. A member the library defines takes its name and
// value from the library's enumerator; only an alias the library does not define is written out.
#include "core/enum_tables.h"

#include "Tarvo/IZtCallback.h"
#include "Tarvo/TLTypes.h"

namespace pelkora::enums {

// Builds a fresh vector on each call, with the tables in the order listed. Each table has a name,
// a docstring, three numbers and its member rows. A PELKORA_ENUM_MEMBER row takes its name and
// value from the library enumerator. The "Morvane" row is literal, value 0, marked Alias so that
// Default keeps that value's name. CameraLink and VirtualFrameGrabber carry WindowsOnly presence.
// The other rows carry no presence mark.
std::vector<Table> tl_def_tables() {
    using enum Presence;
    using namespace Tarvo;
    // One row per member, laid out by hand.
    // clang-format off
    return {
        {"EZtSystemVendor", "Enumeration: Supported GenTL Producer vendor", 21, 45, 9, {
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, Default), "Default system (USB3Vision and GigEVision)."},
            // The SDK's own producer under its maker's name: the same value, so value 0 stays `Default`.
            {"Morvane", 0, "Kelda Morvane (USB3Vision and GigEVision).", Alias},
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, Euresys), "Euresys (CoaXPress)."},
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, Kaya), "Kaya (CoaXPress)."},
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, SiliconSoftware), "Silicon Software (CoaXPress)."},
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, ActiveSilicon), "Active Silicon (CoaXPress)."},
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, Matrox), "Matrox (CoaXPress)."},
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, TeledyneDALSA), "Teledyne DALSA (CoaXPress)."},
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, AvalData), "Aval Data (CoaXPress)."},
            {PELKORA_ENUM_MEMBER(EZtSystemVendor_t, Count), "Count of vendor."},
        }},
        // Single-bit values, but not a flag set: a combination has no member.
        {"EZtInterfaceType", "Enumeration: Interface type", 26, 26, 7, {
            {PELKORA_ENUM_MEMBER(EZtInterfaceType_t, Unknown), "Invalid value."},
            {PELKORA_ENUM_MEMBER(EZtInterfaceType_t, USB3Vision), "USB3Vision"},
            {PELKORA_ENUM_MEMBER(EZtInterfaceType_t, GigEVision), "GigEVision"},
            {PELKORA_ENUM_MEMBER(EZtInterfaceType_t, CoaXPress), "CoaXPress"},
            {PELKORA_ENUM_MEMBER(EZtInterfaceType_t, CameraLink), "CameraLink", WindowsOnly},
            {PELKORA_ENUM_MEMBER(EZtInterfaceType_t, VirtualFrameGrabber), "VirtualFrameGrabber", WindowsOnly},
            {PELKORA_ENUM_MEMBER(EZtInterfaceType_t, All), "All"},
        }},
        {"EZtCallbackType", "Enumeration: Callback type", 33, 37, 12, {
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLSystemError),
             "Error events that occurred on GenTL\nSystem module."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLInterfaceError),
             "Error events that occurred on GenTL\nInterface module."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLDeviceError),
             "Error events that occurred on GenTL\nDevice module."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLDataStreamError),
             "Error events that occurred on GenTL\nDataStream module."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLStreamBufferError),
             "Error events that occurred on GenTL\nStreamBuffer module."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLDataStreamNewBuffer),
             "New buffer events that occurred on\nGenTL DataStream module."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, TarvoIPVideoFilerOpen),
             "File open events that have occurred\non the PyZtVideoFiler."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, TarvoIPVideoFilerClose),
             "File closing events that have\noccurred on the PyZtVideoFiler."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, TarvoIPVideoFilerError),
             "Error events that have occurred on\nthe PyZtVideoFiler."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLInterfaceClosing),
             "Interface closing events that have\noccurred on the PyZtInterface."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLInterfaceListUpdated),
             "Interface list updated events that\nhave occurred on the PyZtSystem."},
            {PELKORA_ENUM_MEMBER(EZtCallbackType, GenTLDeviceListUpdated),
             "Device list updated events that\nhave occurred on the PyZtInterface."},
        }},
        {"EZtTimeoutHandling", "Enumeration: Timeout handling type", 20, 38, 3, {
            {PELKORA_ENUM_MEMBER(EZtTimeoutHandling_t, Return), "Return if timeout occurred."},
            {PELKORA_ENUM_MEMBER(EZtTimeoutHandling_t, ThrowException), "Throw exception if timeout occurred."},
            {PELKORA_ENUM_MEMBER(EZtTimeoutHandling_t, Count), "Count of type of timeout handling."},
        }},
        {"EZtOperationType", "Enumeration: Operation type", 24, 28, 5, {
            {PELKORA_ENUM_MEMBER(EZtOperationType_t, AbsoluteDifference), "Absolute difference."},
            {PELKORA_ENUM_MEMBER(EZtOperationType_t, Subtraction), "Subtraction value."},
            {PELKORA_ENUM_MEMBER(EZtOperationType_t, Addition), "Addition value."},
            {PELKORA_ENUM_MEMBER(EZtOperationType_t, Division), "Division value."},
            {PELKORA_ENUM_MEMBER(EZtOperationType_t, Count), "Count of operation type."},
        }},
        {"EZtMemoryInitialization", "Enumeration: Initialization process of memory allocation.", 19, 43, 5, {
            {PELKORA_ENUM_MEMBER(EZtMemoryInitialization_t, DoNothing), "Do nothing."},
            {PELKORA_ENUM_MEMBER(EZtMemoryInitialization_t, FilledWith0), "All filled with 0."},
            {PELKORA_ENUM_MEMBER(EZtMemoryInitialization_t, FilledWith1), "All filled with 1."},
            {PELKORA_ENUM_MEMBER(EZtMemoryInitialization_t, Chart_1), "Chart(if supported)"},
            {PELKORA_ENUM_MEMBER(EZtMemoryInitialization_t, Count), "Count of type of memory initialization."},
        }},
    };
    // clang-format on
}

}  // namespace pelkora::enums
