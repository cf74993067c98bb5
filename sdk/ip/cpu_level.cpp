// cpu_level.cpp — the processor's instruction sets, read once, and the cap a test or benchmark sets.
#include "ip/cpu_level.h"

#include "Tarvo/TestSupport.h"

#include <atomic>
#include <cstring>

namespace pelkora_sdk::ip {

namespace {

constexpr const char* kNames[] = {"baseline", "ssse3", "avx2", "avx512", "avx512vbmi"};

CpuLevel read_processor() {
#if defined(__x86_64__) && defined(__GNUC__)
    // The library may load before the compiler's own start-up has read the processor.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("ssse3")) return CpuLevel::Baseline;
    if (!__builtin_cpu_supports("avx2")) return CpuLevel::Ssse3;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return CpuLevel::Avx2;
    if (!__builtin_cpu_supports("avx512vbmi")) return CpuLevel::Avx512;
    return CpuLevel::Avx512Vbmi;
#else
    return CpuLevel::Baseline;
#endif
}

// Read while the library loads, and kept without a static's guard, which a thread reading it at a fork would
// leave taken in the child: one not read yet is read again, to the same value.
constexpr uint8_t kUnset = 0xff;
std::atomic<uint8_t> processor_read{kUnset}, cap{kUnset};

[[maybe_unused]] const CpuLevel kAtLoad = processor_level();

}  // namespace

CpuLevel processor_level() {
    uint8_t level = processor_read.load(std::memory_order_relaxed);
    if (level == kUnset) processor_read.store(level = uint8_t(read_processor()), std::memory_order_relaxed);
    return CpuLevel(level);
}

CpuLevel capped_level(CpuLevel processor, const char* request) {
    if (!request) return processor;
    for (CpuLevel level : kCpuLevels)
        if (std::strcmp(request, level_name(level)) == 0) return level < processor ? level : processor;
    return processor;
}

CpuLevel cpu_level() {
    const uint8_t capped = cap.load(std::memory_order_relaxed);
    return capped == kUnset ? processor_level() : CpuLevel(capped);
}

bool cap_cpu_level(const char* name) {
    for (CpuLevel level : kCpuLevels)
        if (std::strcmp(name, level_name(level)) == 0) {
            cap.store(uint8_t(capped_level(processor_level(), name)), std::memory_order_relaxed);
            return true;
        }
    return false;
}

const char* level_name(CpuLevel level) { return kNames[static_cast<size_t>(level)]; }

}  // namespace pelkora_sdk::ip

bool Tarvo::testing::CapCpuLevel(const gcstring& level) { return pelkora_sdk::ip::cap_cpu_level(level.c_str()); }
