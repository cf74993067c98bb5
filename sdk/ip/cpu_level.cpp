// cpu_level.cpp — the processor's instruction sets, read once, capped by PELKORA_CPU_LEVEL.
#include "ip/cpu_level.h"

#include <atomic>
#include <cstdlib>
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

// Both are read while the library loads, and kept without a static's guard, which a thread reading them at
// a fork would leave taken in the child: one not read yet is read again, to the same value.
constexpr uint8_t kUnread = 0xff;
std::atomic<uint8_t> processor_read{kUnread}, in_force_read{kUnread};

[[maybe_unused]] const CpuLevel kAtLoad = cpu_level();

}  // namespace

CpuLevel processor_level() {
    uint8_t level = processor_read.load(std::memory_order_relaxed);
    if (level == kUnread) processor_read.store(level = uint8_t(read_processor()), std::memory_order_relaxed);
    return CpuLevel(level);
}

CpuLevel capped_level(CpuLevel processor, const char* request) {
    if (!request) return processor;
    for (CpuLevel level : kCpuLevels)
        if (std::strcmp(request, level_name(level)) == 0) return level < processor ? level : processor;
    return processor;
}

CpuLevel cpu_level() {
    uint8_t level = in_force_read.load(std::memory_order_relaxed);
    if (level == kUnread) {
        level = uint8_t(capped_level(processor_level(), std::getenv("PELKORA_CPU_LEVEL")));
        in_force_read.store(level, std::memory_order_relaxed);
    }
    return CpuLevel(level);
}

const char* level_name(CpuLevel level) { return kNames[static_cast<size_t>(level)]; }

}  // namespace pelkora_sdk::ip
