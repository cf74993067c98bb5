// video_filer.h — the video filer's factory, for CreateIZtFiler.
#pragma once
#include "Tarvo/IZtFiler.h"

namespace pelkora_sdk::ip {

Tarvo::IZtFilerReleasable* CreateVideoFiler();

}  // namespace pelkora_sdk::ip
