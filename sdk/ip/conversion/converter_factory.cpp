// converter_factory.cpp — CreateIZtConverter: a new converter of the kind asked for.
#include "Tarvo/Tarvo_IP.h"
#include "common/faults.h"
#include "common/operation.h"
#include "ip/conversion/pixel_format_converter.h"
#include "ip/kind_rows.h"
#include "ip/object.h"

#include <iterator>

namespace {

using Tarvo::EZtConverterType_t;

constexpr pelkora_sdk::ip::MakerRow<EZtConverterType_t, Tarvo::IZtConverterReleasable> kKinds[] = {
    {EZtConverterType_t::PixelFormat, pelkora_sdk::ip::NewPixelFormatConverter},
    {EZtConverterType_t::Reverse, pelkora_sdk::ip::NewReverseConverter},
};
static_assert(pelkora_sdk::ip::keyed_by_value<EZtConverterType_t>(kKinds), "one row per EZtConverterType_t value");

}  // namespace

namespace Tarvo {

IZtConverterReleasable* CreateIZtConverter(EZtConverterType_t type) {
    using namespace pelkora_sdk;
    fault_point(PELKORA_FN(CreateIZtConverter));
    pelkora_sdk::ip::CheckMember(PELKORA_FN_IN(Tarvo_IP, CreateIZtConverter), type);
    if (take_null(PELKORA_FN(CreateIZtConverter))) return nullptr;
    // The test control asks for a converter of the other kind, so a caller's typed cast can be seen to fail.
    size_t i = size_t(type);
    if (take_other_kind(PELKORA_FN(CreateIZtConverter))) i = (i + 1) % std::size(kKinds);
    return kKinds[i].make();
}

}  // namespace Tarvo
