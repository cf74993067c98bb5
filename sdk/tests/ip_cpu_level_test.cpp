// The instruction-set level the image kernels use: the processor's, capped by a level a test names.
#include <gtest/gtest.h>

#include <string>

#include "ip/cpu_level.h"

using pelkora_sdk::ip::CpuLevel;

// Each case gives the processor's level and the name a test asks for. capped_level returns the
// lower of the named level and the processor's when the name is recognised, and the processor's
// own otherwise. Names must match exactly, so "AVX2" and "avx2 " (trailing space) count as
// unknown.
TEST(IpCpuLevel, ANamedLevelCapsTheProcessors) {
    struct Case {
        CpuLevel processor;
        const char* request;
        CpuLevel expected;
    };
    const Case cases[] = {
        {CpuLevel::Avx512Vbmi, "avx2", CpuLevel::Avx2},
        {CpuLevel::Avx512Vbmi, "avx512", CpuLevel::Avx512},
        {CpuLevel::Avx512, "baseline", CpuLevel::Baseline},
        {CpuLevel::Avx2, "ssse3", CpuLevel::Ssse3},
        {CpuLevel::Avx512Vbmi, "avx512vbmi", CpuLevel::Avx512Vbmi},
        // Never above what the processor has.
        {CpuLevel::Avx2, "avx512vbmi", CpuLevel::Avx2},
        {CpuLevel::Baseline, "avx512", CpuLevel::Baseline},
        // Unset, empty or unknown: the processor's own.
        {CpuLevel::Avx512, nullptr, CpuLevel::Avx512},
        {CpuLevel::Avx512, "", CpuLevel::Avx512},
        {CpuLevel::Avx512, "AVX2", CpuLevel::Avx512},
        {CpuLevel::Avx2, "avx2 ", CpuLevel::Avx2},
        {CpuLevel::Ssse3, "sse4", CpuLevel::Ssse3},
    };
    for (const Case& c : cases) {
        // A null char* cannot be appended to std::string, so a missing request prints as
        // "nothing".
        SCOPED_TRACE(std::string(level_name(c.processor)) + " asked for " + (c.request ? c.request : "nothing"));
        EXPECT_EQ(capped_level(c.processor, c.request), c.expected);
    }
}

TEST(IpCpuLevel, EveryLevelHasTheNameThatAsksForIt) {
    for (CpuLevel level : pelkora_sdk::ip::kCpuLevels)
        EXPECT_EQ(capped_level(CpuLevel::Avx512Vbmi, level_name(level)), level) << level_name(level);
    // The level in effect may be capped below the processor's but never raised above it.
    EXPECT_LE(pelkora_sdk::ip::cpu_level(), pelkora_sdk::ip::processor_level());
}

TEST(IpCpuLevel, TheCapHoldsUntilTheProcessorsOwnLevelLiftsIt) {
    using pelkora_sdk::ip::cap_cpu_level;
    using pelkora_sdk::ip::cpu_level;
    const CpuLevel own = pelkora_sdk::ip::processor_level();
    ASSERT_TRUE(cap_cpu_level("baseline"));
    EXPECT_EQ(cpu_level(), CpuLevel::Baseline);
    EXPECT_FALSE(cap_cpu_level("sse4"));  // unknown: the cap stays
    EXPECT_EQ(cpu_level(), CpuLevel::Baseline);
    // Asking for the processor's own name lifts the baseline cap again, so the level in effect
    // returns to the uncapped one.
    ASSERT_TRUE(cap_cpu_level(level_name(own)));
    EXPECT_EQ(cpu_level(), own);
}
