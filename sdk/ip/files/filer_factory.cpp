// filer_factory.cpp — CreateIZtFiler: one new filer per call, of a kind among EZtFilerType's members.
#include "Tarvo/Tarvo_IP.h"
#include "ip/files/filer_common.h"
#include "ip/files/still_image_filer.h"
#include "ip/files/video_filer.h"

namespace Tarvo {

IZtFilerReleasable* CreateIZtFiler(EZtFilerType_t type) {
    using namespace pelkora_sdk::ip;
    Enter("CreateIZtFiler");
    CheckMember("Tarvo_IP", "CreateIZtFiler", type);
    if (pelkora_sdk::take_null("CreateIZtFiler")) return nullptr;
    // A test may ask for the other kind, so the binding's failed cast can be seen.
    const bool still = (type == EZtFilerType_t::StillImage) != pelkora_sdk::take_other_kind("CreateIZtFiler");
    return still ? CreateStillImageFiler() : CreateVideoFiler();
}

}  // namespace Tarvo
