// data_stream_info.cpp — PyZtDataStreamInfo: a data stream's GenTL STREAM_INFO items, a view of the stream.
#include "Tarvo/tl/module_wrapper.h"

#include "Tarvo/IZtModules.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtDataStreamInfo;

namespace {

// Builds one read-only property: the getter reads the named IZtDataStreamInfo method and the
// setter is null. For example, INFO("num_queued", GetNumQueued, "int", "STREAM_INFO_NUM_QUEUED")
// gets the docstring text "Value of GenTL STREAM_INFO_NUM_QUEUED."
#define INFO(name, fn, type, item)                                                         \
    {                                                                                      \
        name, common::info_value<&IZtDataStreamInfo::fn>, nullptr,                         \
            PELKORA_INFO_DOC("PyZtDataStreamInfo", name, type, "Value of GenTL " item ".") \
    }
// Fourteen items, each giving its Python name, getter, type and GenTL item side by side, so adding
// an item means supplying all four.
constexpr PropDef kProps[] = {
    INFO("datastream_id", GetID, "str", "STREAM_INFO_ID"),
    INFO("num_delivered", GetNumDelivered, "int", "STREAM_INFO_NUM_DELIVERED"),
    INFO("num_underrun", GetNumUnderrun, "int", "STREAM_INFO_NUM_UNDERRUN"),
    INFO("num_announced", GetNumAnnounced, "int", "STREAM_INFO_NUM_ANNOUNCED"),
    INFO("num_queued", GetNumQueued, "int", "STREAM_INFO_NUM_QUEUED"),
    INFO("num_await_delivery", GetNumAwaitDelivery, "int", "STREAM_INFO_NUM_AWAIT_DELIVERY"),
    INFO("num_started", GetNumStarted, "int", "STREAM_INFO_NUM_STARTED"),
    INFO("payload_size", GetPayloadSize, "int", "STREAM_INFO_PAYLOAD_SIZE"),
    INFO("is_grabbing", IsGrabbing, "bool", "STREAM_INFO_IS_GRABBING"),
    INFO("is_payloadsize_defined", DefinesPayloadSize, "bool", "STREAM_INFO_DEFINES_PAYLOADSIZE"),
    INFO("tl_type", GetTLType, "str", "STREAM_INFO_TLTYPE"),
    INFO("num_chunks_max", GetNumChunksMax, "int", "STREAM_INFO_NUM_CHUNKS_MAX"),
    INFO("buf_announce_min", GetBufAnnounceMin, "int", "STREAM_INFO_BUF_ANNOUNCE_MIN"),
    INFO("buf_alignment", GetBufAlignment, "int", "STREAM_INFO_BUF_ALIGNMENT"),
};
#undef INFO

// Does nothing and returns None.
PyObject* dealloc_(PyObject*, const Args&) { Py_RETURN_NONE; }

constexpr MethodDef kMethods[] = {{"_dealloc__", dealloc_}};
// Only "_null" is named as an internal operation.
constexpr const char* kOps[] = {"_null"};

}  // namespace

// Based on the shared PyZtBase spec and laid out as common::InfoObj.
extern const ClassSpec kPyZtDataStreamInfoSpec{
    .name = "PyZtDataStreamInfo",
    .base = &kPyZtBaseSpec,
    .hooks = hooks<common::InfoObj>(),
    .doc = "\n    Class to provide DataStream information.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
