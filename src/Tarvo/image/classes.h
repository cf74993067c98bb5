// classes.h — the image classes' specs, by which other code names its classes.
#pragma once
#include "core/classes.h"

namespace pelkora {

extern const core::ClassSpec kPyZtPixelComponentValueSpec, kPyZtPixelComponentInfoSpec, kPyZtPixelFormatInfoSpec,
    kPyZtImageSpec;

}  // namespace pelkora
