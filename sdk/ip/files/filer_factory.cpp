// filer_factory.cpp — CreateIZtFiler: one new filer per call, of a kind among EZtFilerType's members.
#include "Tarvo/Tarvo_IP.h"
#include "ip/files/filer_common.h"
#include "ip/files/still_image_filer.h"
#include "ip/files/video_filer.h"
#include "ip/kind_rows.h"

#include <iterator>

namespace {

using Tarvo::EZtFilerType_t;

constexpr pelkora_sdk::ip::MakerRow<EZtFilerType_t, Tarvo::IZtFilerReleasable> kKinds[] = {
    {EZtFilerType_t::StillImage, pelkora_sdk::ip::CreateStillImageFiler},
    {EZtFilerType_t::Video, pelkora_sdk::ip::CreateVideoFiler},
};
static_assert(pelkora_sdk::ip::keyed_by_value<EZtFilerType_t>(kKinds), "one row per EZtFilerType_t value");

}  // namespace

namespace Tarvo {

IZtFilerReleasable* CreateIZtFiler(EZtFilerType_t type) {
    using namespace pelkora_sdk::ip;
    Enter(PELKORA_FN(CreateIZtFiler));
    CheckMember(PELKORA_FN_IN(Tarvo_IP, CreateIZtFiler), type);
    if (pelkora_sdk::take_null(PELKORA_FN(CreateIZtFiler))) return nullptr;
    // A test may ask for the other kind, so the binding's failed cast can be seen.
    size_t i = size_t(type);
    if (pelkora_sdk::take_other_kind(PELKORA_FN(CreateIZtFiler))) i = (i + 1) % std::size(kKinds);
    return kKinds[i].make();
}

}  // namespace Tarvo
