// namespace.h — the engine's own namespace. The engine implements GenApi's interfaces, so it names them (and
// what GenApi takes from GenICam) without qualification, as code inside GenApi would.
#pragma once

namespace GenApi {}

namespace pelkora_sdk::genapi {
using namespace GenApi;
}  // namespace pelkora_sdk::genapi
