// converter_factory.cpp — CreateIZtConverter: a new converter of the kind asked for.
#include "Tarvo/Tarvo_IP.h"
#include "common/faults.h"
#include "ip/conversion/pixel_format_converter.h"
#include "ip/object.h"

namespace Tarvo {

IZtConverterReleasable* CreateIZtConverter(EZtConverterType_t type) {
    using namespace pelkora_sdk;
    fault_point("CreateIZtConverter");
    pelkora_sdk::ip::CheckMember("Tarvo_IP", "CreateIZtConverter", type);
    if (take_null("CreateIZtConverter")) return nullptr;
    // The test control asks for a converter of the other kind, so a caller's typed cast can be seen to fail.
    const bool pixel_format = (type == EZtConverterType_t::PixelFormat) != take_other_kind("CreateIZtConverter");
    return pixel_format ? pelkora_sdk::ip::NewPixelFormatConverter() : pelkora_sdk::ip::NewReverseConverter();
}

}  // namespace Tarvo
