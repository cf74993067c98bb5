// converter_factory.cpp — CreateIZtConverter: a new converter of the kind asked for.
#include "Tarvo/Tarvo_IP.h"
#include "ip/object.h"
#include "ip/conversion/pixel_format_converter.h"
#include "tl/session.h"

namespace Tarvo {

IZtConverterReleasable* CreateIZtConverter(EZtConverterType_t type) {
    namespace tl = pelkora_sdk::tl;
    tl::fault_point("CreateIZtConverter");
    pelkora_sdk::ip::CheckMember("Tarvo_IP", "CreateIZtConverter", type);
    if (tl::take_null("CreateIZtConverter")) return nullptr;
    // The test control asks for a converter of the other kind, so a caller's typed cast can be seen to fail.
    const bool pixel_format = (type == EZtConverterType_t::PixelFormat) != tl::take_other_kind("CreateIZtConverter");
    return pixel_format ? pelkora_sdk::ip::NewPixelFormatConverter() : pelkora_sdk::ip::NewReverseConverter();
}

}  // namespace Tarvo
