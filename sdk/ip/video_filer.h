// video_filer.h — the video filer's factory and kind information, for CreateIZtFiler.
#pragma once
#include "Tarvo/IZtFiler.h"

namespace pelkora_sdk::ip {

Tarvo::IZtFilerReleasable* CreateVideoFiler();
const Tarvo::IZtFilerInfo* VideoFilerInfo();

}  // namespace pelkora_sdk::ip
