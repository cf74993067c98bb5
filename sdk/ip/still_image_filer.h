// still_image_filer.h — the still-image filer's factory and kind information, for CreateIZtFiler.
#pragma once
#include "Tarvo/IZtFiler.h"

namespace pelkora_sdk::ip {

Tarvo::IZtFilerReleasable* CreateStillImageFiler();
const Tarvo::IZtFilerInfo* StillImageFilerInfo();

}  // namespace pelkora_sdk::ip
