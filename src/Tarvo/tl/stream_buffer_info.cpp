// stream_buffer_info.cpp — PyZtStreamBufferInfo: a delivered buffer's GenTL BUFFER_INFO items, a view of
// the buffer that dies with its release.
#include "Tarvo/common/info_view.h"

#include "Tarvo/IZtModules.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtStreamBufferInfo;

namespace {

// Enumeration names for info_enum's template argument: a char array with static storage can be a
// pointer template argument, where a string literal cannot.
constexpr char kPayload[] = "ETLPayloadTypeInfoID";
constexpr char kFormat[] = "EZtPixelFormatNamingConvention";
constexpr char kNamespace[] = "ETLPixelFormatNamespaceID";
constexpr char kEndianness[] = "ETLPixelEndiannessID";
// The same names again as string macros, because ENUM pastes e##Name onto its enum argument for
// the documented type. For example, kPayload becomes kPayloadName, which expands to
// "ETLPayloadTypeInfoID". They are undefined right after the table.
#define kPayloadName "ETLPayloadTypeInfoID"
#define kFormatName "EZtPixelFormatNamingConvention"
#define kNamespaceName "ETLPixelFormatNamespaceID"
#define kEndiannessName "ETLPixelEndiannessID"

// Every property's docstring reads "Value of GenTL <item>.", together with the class name, the
// property name and the type.
#define DOC(name, type, item) PELKORA_INFO_DOC("PyZtStreamBufferInfo", name, type, "Value of GenTL " item ".")
// A read-only property: the getter slot is info_value instantiated on the named
// IZtStreamBufferInfo method, and the setter slot is null.
#define INFO(name, fn, type, item) \
    { name, common::info_value<&IZtStreamBufferInfo::fn>, nullptr, DOC(name, type, item) }
// Like INFO, but the getter is info_enum on the method and the enumeration name array, so the
// value comes back through that enumeration rather than as a plain number.
#define ENUM(name, fn, e, item) \
    { name, common::info_enum<&IZtStreamBufferInfo::fn, e>, nullptr, DOC(name, e##Name, item) }
// Two entries, is_image_present and timestamp_ns, are written out in full only because their item
// text carries an extra note in parentheses. No entry has a setter, so every attribute is
// read-only.
constexpr PropDef kProps[] = {
    INFO("buffer_size", GetSize, "int", "BUFFER_INFO_SIZE"),
    INFO("timestamp", GetTimestamp, "int", "BUFFER_INFO_TIMESTAMP"),
    INFO("is_new_data", IsNewData, "bool", "BUFFER_INFO_NEW_DATA"),
    INFO("is_queued", IsQueued, "bool", "BUFFER_INFO_IS_QUEUED"),
    INFO("is_acquiring", IsAcquiring, "bool", "BUFFER_INFO_IS_ACQUIRING"),
    INFO("is_incomplete", IsIncomplete, "bool", "BUFFER_INFO_IS_INCOMPLETE"),
    INFO("tl_type", GetTLType, "str", "BUFFER_INFO_TLTYPE"),
    INFO("size_filled", GetSizeFilled, "int", "BUFFER_INFO_SIZE_FILLED"),
    INFO("width", GetWidth, "int", "BUFFER_INFO_WIDTH"),
    INFO("height", GetHeight, "int", "BUFFER_INFO_HEIGHT"),
    INFO("offset_x", GetXOffset, "int", "BUFFER_INFO_XOFFSET"),
    INFO("offset_y", GetYOffset, "int", "BUFFER_INFO_YOFFSET"),
    INFO("padding_x", GetXPadding, "int", "BUFFER_INFO_XPADDING"),
    INFO("padding_y", GetYPadding, "int", "BUFFER_INFO_YPADDING"),
    INFO("frame_id", GetFrameID, "int", "BUFFER_INFO_FRAMEID"),
    {"is_image_present", common::info_value<&IZtStreamBufferInfo::IsImagePresent>, nullptr,
     DOC("is_image_present", "bool",
         "BUFFER_INFO_IMAGEPRESENT (True whenever image size and format are known, also for an incomplete "
         "image: combine it with is_incomplete)")},
    INFO("image_offset", GetImageOffset, "int", "BUFFER_INFO_IMAGEOFFSET"),
    ENUM("payload_type", GetPayloadType, kPayload, "BUFFER_INFO_PAYLOADTYPE"),
    ENUM("pixel_format", GetPixelFormat, kFormat, "BUFFER_INFO_PIXELFORMAT"),
    ENUM("pixel_format_namespace", GetPixelFormatNamespace, kNamespace, "BUFFER_INFO_PIXELFORMAT_NAMESPACE"),
    INFO("delivered_image_height", GetDeliveredImageHeight, "int", "BUFFER_INFO_DELIVERED_IMAGEHEIGHT"),
    INFO("delivered_chunk_payload_size", GetDeliveredChunkPayloadSize, "int", "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE"),
    INFO("chunk_layout_id", GetChunkLayoutID, "int", "BUFFER_INFO_CHUNKLAYOUTID"),
    INFO("filename", GetFileName, "str", "BUFFER_INFO_FILENAME"),
    ENUM("pixel_endianness", GetPixelEndianness, kEndianness, "BUFFER_INFO_PIXEL_ENDIANESS"),
    INFO("data_size", GetDataSize, "int", "BUFFER_INFO_DATASIZE"),
    {"timestamp_ns", common::info_value<&IZtStreamBufferInfo::GetTimestampNS>, nullptr,
     DOC("timestamp_ns", "int", "BUFFER_INFO_TIMESTAMP_NS (in units of 1 ns)")},
    INFO("is_data_larger_than_buffer", IsDataLargerThanBuffer, "bool", "BUFFER_INFO_DATA_LARGER_THAN_BUFFER"),
    INFO("has_chunk_data", ContainsChunkData, "bool", "BUFFER_INFO_CONTAINS_CHUNKDATA"),
};
#undef ENUM
#undef INFO
#undef DOC
#undef kPayloadName
#undef kFormatName
#undef kNamespaceName
#undef kEndiannessName

// The only operation name listed is "_null".
constexpr const char* kOps[] = {"_null"};

}  // namespace

// Builds on kPyZtBaseSpec with InfoObj hooks and the property table above. The empty braces give
// it no methods. It is extern so other files can refer to the spec.
extern const ClassSpec kPyZtStreamBufferInfoSpec{"PyZtStreamBufferInfo",
                                                 &kPyZtBaseSpec,
                                                 hooks<common::InfoObj>(),
                                                 "\n    Class to provide StreamBuffer Information.\n    ",
                                                 kProps,
                                                 {},
                                                 kOps};

}  // namespace pelkora
