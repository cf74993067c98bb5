// classes.h — the GenApi class specs, by which other code names its classes.
#pragma once
#include "core/classes.h"

namespace pelkora {

extern const core::ClassSpec kPyLockSpec, kPyIValueSpec, kPyIBooleanSpec, kPyICommandSpec, kPyIEnumEntrySpec,
    kPyIEnumerationSpec, kPyIFloatSpec, kPyIIntegerSpec, kPyIRegisterSpec, kPyICategorySpec, kPyIStringSpec,
    kPyIPortSpec, kPyNodeSpec, kPyNodeMapSpec;

}  // namespace pelkora
