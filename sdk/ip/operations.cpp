// operations.cpp — the image-processing operations that tests may arm faults on.
#include "Tarvo/IZtFiler.h"
#include "Tarvo/Tarvo_IP.h"
#include "common/faults.h"
#include "common/operation.h"

namespace pelkora_sdk::ip {
namespace {

// Each entry names an operation that tests may arm a fault on: PELKORA_FN for a free factory
// function, PELKORA_OP for an interface method given by its interface and method name. The whole
// list goes to register_fault_operations once, as this variable's initializer, so the registration
// runs during the dynamic initialization of this translation unit and not from any call. The bool
// it yields is never read, hence [[maybe_unused]]. A new factory or interface method that tests
// should reach is added as one more entry here.
[[maybe_unused]] const bool kOperationsAdded =
    register_fault_operations({PELKORA_FN(CreateIZtConverter),
                               PELKORA_FN(CreateIZtFilter),
                               PELKORA_FN(GetIZtFilterInfo),
                               PELKORA_FN(CreateIZtGraphDataBufferList),
                               PELKORA_FN(CreateIZtFiler),
                               PELKORA_OP(IZtConverter, Convert),
                               PELKORA_OP(IZtConverter, CopySettings),
                               PELKORA_OP(IZtConverterInfo, GetConverterType),
                               PELKORA_OP(IZtFilerInfo, GetFilerType),
                               PELKORA_OP(IZtFilerInfo, GetFilerName),
                               PELKORA_OP(IZtFiler, GetINodeMap),
                               PELKORA_OP(IZtFiler, CopySettings),
                               PELKORA_OP(IZtStillImageFiler, Save),
                               PELKORA_OP(IZtStillImageFiler, Load),
                               PELKORA_OP(IZtStillImageFiler, IsSaveSupported),
                               PELKORA_OP(IZtStillImageFiler, IsLoadSupported),
                               PELKORA_OP(IZtStillImageFiler, GetQuality),
                               PELKORA_OP(IZtStillImageFiler, GetCompressionLevel),
                               PELKORA_OP(IZtVideoFiler, RegisterImage),
                               PELKORA_OP(IZtVideoFiler, RegisterFileName),
                               PELKORA_OP(IZtVideoFiler, Reset),
                               PELKORA_OP(IZtVideoFiler, IsStopped),
                               PELKORA_OP(IZtVideoFiler, GetVideoFileFormat),
                               PELKORA_OP(IZtVideoFiler, GetVideoFileCompression)});

}  // namespace
}  // namespace pelkora_sdk::ip
