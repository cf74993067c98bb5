// operations.cpp — the image-processing operations that tests may arm faults on.
#include "common/faults.h"

namespace pelkora_sdk::ip {
namespace {

[[maybe_unused]] const bool kOperationsAdded = register_fault_operations({
    "CreateIZtConverter", "IZtConverter::Convert", "IZtConverter::CopySettings",
    "IZtConverterInfo::GetConverterType", "CreateIZtFilter", "GetIZtFilterInfo", "CreateIZtGraphDataBufferList",
    "CreateIZtFiler", "IZtFilerInfo::GetFilerType", "IZtFilerInfo::GetFilerName", "IZtFiler::GetINodeMap",
    "IZtFiler::CopySettings", "IZtStillImageFiler::Save", "IZtStillImageFiler::Load",
    "IZtStillImageFiler::IsSaveSupported", "IZtStillImageFiler::IsLoadSupported", "IZtStillImageFiler::GetQuality",
    "IZtStillImageFiler::GetCompressionLevel", "IZtVideoFiler::RegisterImage", "IZtVideoFiler::RegisterFileName",
    "IZtVideoFiler::Reset", "IZtVideoFiler::IsStopped", "IZtVideoFiler::GetVideoFileFormat",
    "IZtVideoFiler::GetVideoFileCompression"
});

}  // namespace
}  // namespace pelkora_sdk::ip
