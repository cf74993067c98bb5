// classes.h — the transport layer's class specs, by which other code names its classes.
#pragma once
#include "core/classes.h"

namespace pelkora {

extern const core::ClassSpec kPyZtPortURLInfoSpec, kPyZtPortInfoSpec, kPyZtPortSpec, kPyZtFeatureBagSpec,
    kPyZtStreamBufferInfoSpec, kPyZtStreamBufferSpec, kPyZtDataStreamInfoSpec, kPyZtDataStreamSpec,
    kPyZtDataStreamListSpec, kPyZtDeviceInfoSpec, kPyZtDeviceSpec, kPyZtDeviceListSpec, kPyZtInterfaceInfoSpec,
    kPyZtInterfaceSpec, kPyZtSystemInfoSpec, kPyZtSystemSpec, kPyZtSystemListSpec;

}  // namespace pelkora
