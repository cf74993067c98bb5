// converter_factory.cpp — CreateIZtConverter: a new converter of the kind asked for.
#include "Tarvo/Tarvo_IP.h"
#include "common/faults.h"
#include "ip/conversion/pixel_format_converter.h"
#include "ip/object.h"

#include <iterator>

namespace {

using Tarvo::EZtConverterType_t;

struct ConverterKind {
    EZtConverterType_t type;
    Tarvo::IZtConverterReleasable* (*make)();
};

// One row per EZtConverterType value, at its index.
constexpr ConverterKind kKinds[] = {
    {EZtConverterType_t::PixelFormat, pelkora_sdk::ip::NewPixelFormatConverter},
    {EZtConverterType_t::Reverse, pelkora_sdk::ip::NewReverseConverter},
};
static_assert(
    [] {
        for (size_t i = 0; i < std::size(kKinds); ++i)
            if (kKinds[i].type != EZtConverterType_t(i)) return false;
        return std::size(kKinds) == size_t(EZtConverterType_t::Count);
    }(),
    "one row per EZtConverterType_t value, in value order");

}  // namespace

namespace Tarvo {

IZtConverterReleasable* CreateIZtConverter(EZtConverterType_t type) {
    using namespace pelkora_sdk;
    fault_point("CreateIZtConverter");
    pelkora_sdk::ip::CheckMember("Tarvo_IP", "CreateIZtConverter", type);
    if (take_null("CreateIZtConverter")) return nullptr;
    // The test control asks for a converter of the other kind, so a caller's typed cast can be seen to fail.
    size_t i = size_t(type);
    if (take_other_kind("CreateIZtConverter")) i = (i + 1) % std::size(kKinds);
    return kKinds[i].make();
}

}  // namespace Tarvo
