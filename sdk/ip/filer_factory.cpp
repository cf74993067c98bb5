// filer_factory.cpp — CreateIZtFiler: one new filer per call, of a kind among EZtFilerType's members.
#include "Tarvo/Tarvo_IP.h"
#include "ip/object.h"
#include "ip/still_image_filer.h"
#include "ip/video_filer.h"

namespace Tarvo {

IZtFilerReleasable* CreateIZtFiler(EZtFilerType_t type) {
    pelkora_sdk::ip::CheckMember("Tarvo_IP", "CreateIZtFiler", type);
    if (type == EZtFilerType_t::StillImage) return pelkora_sdk::ip::CreateStillImageFiler();
    return pelkora_sdk::ip::CreateVideoFiler();
}

}  // namespace Tarvo
