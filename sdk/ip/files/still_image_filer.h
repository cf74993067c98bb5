// still_image_filer.h — the still-image filer's factory, for CreateIZtFiler.
#pragma once
#include "Tarvo/IZtFiler.h"

namespace pelkora_sdk::ip {

Tarvo::IZtFilerReleasable* CreateStillImageFiler();

}  // namespace pelkora_sdk::ip
