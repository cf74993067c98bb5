// cpu_level.h — the instruction sets the image kernels may use, read in this one place: what the processor
// has, or less while a test or a benchmark caps it (Tarvo::testing::CapCpuLevel), to run the path a processor
// without the newer instructions takes; nothing else sets it.
#pragma once
#include <cstdint>

namespace pelkora_sdk::ip {

// Each level includes the ones before it. On other processors than x86-64 every level is Baseline.
enum class CpuLevel : uint8_t {
    Baseline,    // x86-64 as every such processor has it (SSE2)
    Ssse3,       // byte shuffles
    Avx2,        // 32-byte integer vectors
    Avx512,      // AVX-512F and BW: 64-byte vectors of bytes and words
    Avx512Vbmi,  // byte permutations across a whole vector
};
constexpr CpuLevel kCpuLevels[] = {CpuLevel::Baseline, CpuLevel::Ssse3, CpuLevel::Avx2, CpuLevel::Avx512,
                                   CpuLevel::Avx512Vbmi};

// The level the kernels use: the processor's, at most the cap.
CpuLevel cpu_level();
// The processor's own level.
CpuLevel processor_level();
// `processor` capped at the level `request` names ("baseline", "ssse3", "avx2", "avx512", "avx512vbmi"); a
// null, empty or unknown name leaves it as it is.
CpuLevel capped_level(CpuLevel processor, const char* request);
const char* level_name(CpuLevel level);
// Caps the level the kernels use at the one `name` names, never above the processor's (the processor's own
// lifts the cap); false, changing nothing, for a name it does not know.
bool cap_cpu_level(const char* name);

}  // namespace pelkora_sdk::ip
