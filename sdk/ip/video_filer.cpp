// video_filer.cpp — placeholder until the video filer lands.
#include "ip/video_filer.h"

#include "ip/object.h"

namespace pelkora_sdk::ip {

Tarvo::IZtFilerReleasable* CreateVideoFiler() {
    Fail<GenICam::RuntimeException>("Tarvo_IP", "CreateIZtFiler", "video filer not available yet");
}
const Tarvo::IZtFilerInfo* VideoFilerInfo() { return nullptr; }

}  // namespace pelkora_sdk::ip
