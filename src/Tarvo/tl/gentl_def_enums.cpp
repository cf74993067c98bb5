// gentl_def_enums.cpp — the enumerations of GenTL standard constants.
#include "core/enum_tables.h"

namespace pelkora::enums {

// Builds ten tables afresh on each call. Each table has a name, a doc, three numbers and its
// members, and each member has a name, an integer value and a description. Member names repeat
// across tables (Default, CustomID, Unknown, File), so a member is only unique within its table.
// Values are not contiguous: ErrCustomID is -10000, and most CustomID members are 1000. Some
// descriptions hold embedded newlines, which are kept as written.
std::vector<Table> gentl_def_tables() {
    // One row per member, laid out by hand.
    // clang-format off
    return {
        {"ETLError", "Enumeration: GenTL Error code (refer to GenTL doc for the detail)", 30, 43, 24, {
            {"ErrSuccess", 0, "Operation was successful. No error\noccurred."},
            {"ErrError", -1001, "Unspecified runtime error."},
            {"ErrNotInitialized", -1002, "Module or resource not initialized."},
            {"ErrNotImplemented", -1003, "Requested operation not implemented."},
            {"ErrResourceInUse", -1004, "Requested resource is already in use."},
            {"ErrAccessDenied", -1005, "Requested operation is not allowed."},
            {"ErrInvalidHandle", -1006, "Given handle does not support the\noperation."},
            {"ErrInvalidID", -1007, "ID could not be connected to a resource."},
            {"ErrNoData", -1008, "The function has no data to work on."},
            {"ErrInvalidParameter", -1009, "One of the parameter given was not valid."},
            {"ErrIO", -1010, "Communication error has occurred."},
            {"ErrTimeout", -1011, "An operation's timeout time expired\nbefore it could be completed."},
            {"ErrAbort", -1012, "An operation has been aborted before\nit could be completed."},
            {"ErrInvalidBuffer", -1013, "The GenTL consumer has not announced\nenough buffer."},
            {"ErrNotAvailable", -1014, "Resource or information is not available."},
            {"ErrInvalidAddress", -1015, "A given address is out of range or\ninvalid."},
            {"ErrBufferTooSmall", -1016, "A provided buffer is too small."},
            {"ErrInvalidIndex", -1017, "A provided index is out of bounds."},
            {"ErrParsingChunkData", -1018, "An error occurred when parsing a buffer\ncontaining chunk data"},
            {"ErrInvalidValue", -1019, "A register was trying to write an\ninvalid value."},
            {"ErrResourceExhausted", -1020, "A requested resource is exhausted."},
            {"ErrOutOfMemory", -1021, "The system and/or other hardware ran\nout of memory."},
            {"ErrBusy", -1022, "The required operation cannot be\nexecuted because the resource is busy."},
            {"ErrCustomID", -10000, "Custom error (generic runtime error)"},
        }},
        {"ETLCharEncoding", "Enumeration: Char encoding of the GenTL Producer", 19, 33, 2, {
            {"EncodingAscii", 0, "ASCII"},
            {"EncodingUtf8", 1, "UTF-8"},
        }},
        {"ETLDeviceAccessFlags", "Enumeration: Device Access Flags", 21, 46, 5, {
            {"AccessUnknown", 0, "Not used in a command."},
            {"AccessNone", 1, "Device is not open."},
            {"AccessReadOnly", 2, "Open the device read only."},
            {"AccessControl", 3, "Open the device in a way that other host can\nhave read only access."},
            {"AccessExclusive", 4, "Open the device in a way that only this host\ncan have access to the device."},
        }},
        {"ETLDeviceAccessStatus", "Enumeration: Device Access Status", 25, 47, 8, {
            {"StatusUnknown", 0, "Current availability is unknown."},
            {"StatusReadWrite", 1, "Available to be opened for read/write access.\nCurrently is not opened"},
            {"StatusReadOnly", 2, "Available to be opened for read access."},
            {"StatusNoAccess", 3, "Not available for access."},
            {"StatusBusy", 4, "Already opened by other process."},
            {"StatusOpenReadWrite", 5, "Already opened by this GenTL with RW access."},
            {"StatusOpenRead", 6, "Already opened by this GenTL with RO access."},
            {"StatusCustomID", 1000, "Custom (reserved)."},
        }},
        {"ETLAcqStopFlags", "Enumeration: Stop flags for the acquisition engine", 17, 53, 3, {
            {"Default", 0, "Stop acquisition when the currently running task is\ncompleted."},
            {"Kill", 1, "Stop acquisition immediately."},
            {"CustomID", 1000, "Custom (reserved)."},
        }},
        {"ETLAcqStartFlags", "Enumeration: Start flags for the acquisition engine", 17, 38, 2, {
            {"Default", 0, "Default behavior."},
            {"CustomID", 1000, "Custom (reserved)."},
        }},
        {"ETLPayloadTypeInfoID", "Enumeration: Type of payload", 20, 40, 12, {
            {"Unknown", 0, "Payload type is unknown."},
            {"Image", 1, "Payload contains image data."},
            {"RawData", 2, "Payload contains raw unspecified data."},
            {"File", 3, "Payload contains data of a file."},
            {"ChunkData", 4, "Payload contains chunk data."},
            {"Jpeg", 5, "Payload contains JPEG data."},
            {"Jpeg2000", 6, "Payload contains JPEG2000 data."},
            {"H264", 7, "Payload contains H264 data."},
            {"ChunkOnly", 8, "Payload contains only chunk data."},
            {"DeviceSpecific", 9, "Payload contains device specific data."},
            {"MultiPart", 10, "Payload contains multiple parts of\ndifferent payload types."},
            {"CustomID", 10000, "Custom (reserved)."},  // 10000 here, unlike the other CustomID members
        }},
        {"ETLPixelFormatNamespaceID", "Enumeration: Pixel format namespace", 17, 32, 6, {
            {"Unknown", 0, "Pixel format value is unknown."},
            {"GEV", 1, "Reference to GigE Vision."},
            {"IIDC", 2, "Reference to IIDC."},
            {"PFNC16Bit", 3, "Reference to PFNC 16 bit."},
            {"PFNC32Bit", 4, "Reference to PFNC 32 bit."},
            {"CustomID", 1000, "Custom (reserved)."},
        }},
        {"ETLPixelEndiannessID", "Enumeration: Pixel endianness", 13, 24, 3, {
            {"Unknown", 0, "Endianness is unknown."},
            {"Little", 1, "Little endian."},
            {"Big", 2, "Big endian."},
        }},
        {"ETLURLSchemeID", "Enumeration: Port URL Scheme.", 17, 48, 4, {
            {"Local", 0, "The XML file is to be retrieved from the local\nregister map."},
            {"Http", 1, "The XML file is to be retrieved using http\nprotocol."},
            {"File", 2, "The XML file is to be retrieved from the\nlocal hard disk."},
            {"CustomID", 1000, "Custom (reserved)."},
        }},
    };
    // clang-format on
}

}  // namespace pelkora::enums
