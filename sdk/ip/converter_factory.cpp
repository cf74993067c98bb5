// converter_factory.cpp — CreateIZtConverter: a new converter of the kind asked for.
#include "Tarvo/Tarvo_IP.h"
#include "ip/object.h"
#include "ip/pixel_format_converter.h"

namespace Tarvo {

IZtConverterReleasable* CreateIZtConverter(EZtConverterType_t type) {
    pelkora_sdk::ip::CheckMember("Tarvo_IP", "CreateIZtConverter", type);
    return type == EZtConverterType_t::PixelFormat ? pelkora_sdk::ip::NewPixelFormatConverter()
                                                   : pelkora_sdk::ip::NewReverseConverter();
}

}  // namespace Tarvo
