// tl_def_enums.cpp — the SDK's transport-layer enumerations.
#include "core/enum_tables.h"

namespace pelkora::enums {

std::vector<Table> tl_def_tables() {
    using enum Presence;
    return {
        {"EZtSystemVendor", "Enumeration: Supported GenTL Producer vendor", 21, 45, 9, {
            {"Default", 0, "Default system (USB3Vision and GigEVision)."},
            // The SDK's own producer under its maker's name: the same value, so value 0 stays `Default`.
            {"Morvane", 0, "Kelda Morvane (USB3Vision and GigEVision).", Alias},
            {"Euresys", 1, "Euresys (CoaXPress)."},
            {"Kaya", 2, "Kaya (CoaXPress)."},
            {"SiliconSoftware", 3, "Silicon Software (CoaXPress)."},
            {"ActiveSilicon", 4, "Active Silicon (CoaXPress)."},
            {"Matrox", 5, "Matrox (CoaXPress)."},
            {"TeledyneDALSA", 6, "Teledyne DALSA (CoaXPress)."},
            {"AvalData", 7, "Aval Data (CoaXPress)."},
            {"Count", 8, "Count of vendor."},
        }},
        // Single-bit values, but not a flag set: a combination has no member.
        {"EZtInterfaceType", "Enumeration: Interface type", 26, 26, 7, {
            {"Unknown", 0, "Invalid value."},
            {"USB3Vision", 1, "USB3Vision"},
            {"GigEVision", 2, "GigEVision"},
            {"CoaXPress", 4, "CoaXPress"},
            {"CameraLink", 8, "CameraLink", WindowsOnly},
            {"VirtualFrameGrabber", 16, "VirtualFrameGrabber", WindowsOnly},
            {"All", -1, "All"},
        }},
        {"EZtCallbackType", "Enumeration: Callback type", 33, 37, 12, {
            {"GenTLSystemError", 0, "Error events that occurred on GenTL\nSystem module."},
            {"GenTLInterfaceError", 1, "Error events that occurred on GenTL\nInterface module."},
            {"GenTLDeviceError", 2, "Error events that occurred on GenTL\nDevice module."},
            {"GenTLDataStreamError", 3, "Error events that occurred on GenTL\nDataStream module."},
            {"GenTLStreamBufferError", 4, "Error events that occurred on GenTL\nStreamBuffer module."},
            {"GenTLDataStreamNewBuffer", 5, "New buffer events that occurred on\nGenTL DataStream module."},
            {"TarvoIPVideoFilerOpen", 6, "File open events that have occurred\non the PyZtVideoFiler."},
            {"TarvoIPVideoFilerClose", 7, "File closing events that have\noccurred on the PyZtVideoFiler."},
            {"TarvoIPVideoFilerError", 8, "Error events that have occurred on\nthe PyZtVideoFiler."},
            {"GenTLInterfaceClosing", 14, "Interface closing events that have\noccurred on the PyZtInterface."},
            {"GenTLInterfaceListUpdated", 15, "Interface list updated events that\nhave occurred on the PyZtSystem."},
            {"GenTLDeviceListUpdated", 16, "Device list updated events that\nhave occurred on the PyZtInterface."},
        }},
        {"EZtTimeoutHandling", "Enumeration: Timeout handling type", 20, 38, 3, {
            {"Return", 0, "Return if timeout occurred."},
            {"ThrowException", 1, "Throw exception if timeout occurred."},
            {"Count", 2, "Count of type of timeout handling."},
        }},
        {"EZtOperationType", "Enumeration: Operation type", 24, 28, 5, {
            {"AbsoluteDifference", 0, "Absolute difference."},
            {"Subtraction", 1, "Subtraction value."},
            {"Addition", 2, "Addition value."},
            {"Division", 3, "Division value."},
            {"Count", 4, "Count of operation type."},
        }},
        {"EZtMemoryInitialization", "Enumeration: Initialization process of memory allocation.", 19, 43, 5, {
            {"DoNothing", 0, "Do nothing."},
            {"FilledWith0", 1, "All filled with 0."},
            {"FilledWith1", 2, "All filled with 1."},
            {"Chart_1", 3, "Chart(if supported)"},
            {"Count", 4, "Count of type of memory initialization."},
        }},
    };
}

}  // namespace pelkora::enums
