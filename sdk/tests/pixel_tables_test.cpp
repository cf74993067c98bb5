// The pixel-format and pixel-component tables, against the PFNC value list and the naming rules, and the
// library's information objects over them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "GCBase/exceptions.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_TL.h"
#include "pixel/formats.h"

namespace {

using namespace pelkora_sdk::pixel;

// Reads the standard value list as tab-separated lines of name and hexadecimal value, skipping
// blank lines and lines that start with '#'. A name listed twice keeps its last value. A missing
// file gives an empty map, which the size check below then fails. A value field that does not
// parse makes std::stoul throw.
std::map<std::string, uint32_t> standard_values() {
    std::ifstream in(std::string(PELKORA_SDK_TEST_DATA) + "/../../../data/pfnc-standard-values.tsv");
    std::map<std::string, uint32_t> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, value;
        std::getline(fields, name, '\t');
        std::getline(fields, value, '\t');
        // Base 16 accepts the digits with or without a leading 0x, so "10A0002" and "0x10A0002"
        // both give 0x010A0002.
        out[name] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
    }
    return out;
}

TEST(PixelTables, FormatsHoldThePfncListAndTheCustomFormats) {
    const auto standard = standard_values();
    // 115 standard values plus the 85 custom formats counted at the end make up the 200 table
    // entries.
    ASSERT_EQ(standard.size(), 115u);
    ASSERT_EQ(all_formats().size(), 200u);
    std::set<uint32_t> values;
    size_t custom = 0;
    for (const Format& f : all_formats()) {
        // Each value may appear only once, and both lookups, by value and by name, must return the
        // address of this very entry.
        EXPECT_TRUE(values.insert(f.value).second) << f.name;
        EXPECT_EQ(find_format(f.value), &f);
        EXPECT_EQ(find_format(f.name), &f);
        // A set top bit marks a custom format. Only formats without it must appear in the standard
        // list, with the same value.
        if (f.value >> 31) {
            ++custom;
        } else {
            ASSERT_TRUE(standard.count(std::string(f.name))) << f.name;
            EXPECT_EQ(standard.at(std::string(f.name)), f.value) << f.name;
        }
        if (f.value != kUnknownFormat) {
            // The pixel bit count is stored in bits 16 to 23 of the value. The unknown format is
            // the one entry exempt from this rule.
            EXPECT_EQ(f.pixel_bits, (f.value >> 16) & 0xFF) << f.name;
        }
    }
    EXPECT_EQ(custom, 85u);
    EXPECT_EQ(all_formats()[0].name, "Unknown");
    EXPECT_EQ(find_format(0x12345678u), nullptr);
    // Lookups by name are case-sensitive, so a lower-case spelling of a listed name finds nothing.
    EXPECT_EQ(find_format("mono8"), nullptr);
}

TEST(PixelTables, ComponentsFollowTheirValueLayout) {
    ASSERT_EQ(all_components().size(), 122u);
    std::set<uint32_t> values;
    for (const Component& c : all_components()) {
        EXPECT_TRUE(values.insert(c.value).second) << c.name;
        // Components use the same layout as formats. For example, 0x010A0002 (Mono10_POL_045)
        // gives (0x010A0002 >> 16) & 0xFF = 0x0A = 10 bits.
        EXPECT_EQ(c.bits, (c.value >> 16) & 0xFF) << c.name;
        EXPECT_EQ(find_component(c.value), &c);
    }
    const std::pair<const char*, uint32_t> some[] = {
        {"Unknown", 0},          {"Mono8", 0x01080000},        {"Mono10_POL_045", 0x010A0002},
        {"R8", 0x02080000},      {"Gb12_POL_135", 0x060C0004}, {"Cr8", 0x09080000},
        {"Data32f", 0x0C200002}, {"Data64s", 0x0C400001}};
    for (const auto& [name, value] : some) {
        ASSERT_NE(find_component(value), nullptr) << name;
        EXPECT_EQ(find_component(value)->name, name);
    }
}

struct Expected {
    const char* name;
    unsigned pixel_bits, depth, component_bits, components, planes, inc_x, inc_y;
    // An empty string means none of the five flags is set.
    const char* kinds;  // c colour, m mono, b Bayer, z compressed, p polarized
};

TEST(PixelTables, PropertiesFollowTheName) {
    // Some cases where the counts differ: Mono10 stores 10 significant bits in 16. RGB12_Planar
    // spreads 48 bits over 3 planes of 16-bit components. YCbCr422_8 has increment_x 2, and its
    // 4:2:0 planar form steps by 2 in both directions.
    const Expected cases[] = {
        {"Unknown", 0, 0, 0, 0, 1, 1, 1, ""},
        {"Mono8", 8, 8, 8, 1, 1, 1, 1, "m"},
        {"Mono10", 16, 10, 16, 1, 1, 1, 1, "m"},
        {"Mono10p", 10, 10, 10, 1, 1, 1, 1, "m"},
        {"Mono12Packed", 12, 12, 12, 1, 1, 1, 1, "m"},
        {"Mono4p", 4, 4, 4, 1, 1, 1, 1, "m"},
        {"Mono32", 32, 32, 32, 1, 1, 1, 1, "m"},
        {"BayerGB12p", 12, 12, 12, 1, 1, 1, 1, "cb"},
        {"RGB8", 24, 8, 8, 3, 1, 1, 1, "c"},
        {"BGRa16", 64, 16, 16, 4, 1, 1, 1, "c"},
        {"RGB10p32", 32, 10, 10, 3, 1, 1, 1, "c"},
        {"RGB12_Planar", 48, 12, 16, 3, 3, 1, 1, "c"},
        {"YCbCr422_8", 16, 8, 8, 3, 1, 2, 1, "c"},
        {"YUV411_8_UYYVYY", 12, 8, 8, 3, 1, 4, 1, "c"},
        {"CYCbCr420_8_YY_Cb_Cr_Planar", 12, 8, 8, 3, 3, 2, 2, "c"},
        {"Data32f", 32, 32, 32, 1, 1, 1, 1, ""},
        {"CBGR10p32", 32, 10, 10, 3, 1, 1, 1, "c"},
        {"Pol1MonoXC12p", 12, 12, 12, 1, 1, 1, 1, "mp"},
        {"Pol1BayerRG10", 16, 10, 16, 1, 1, 1, 1, "cbp"},
        {"CJpeg", 8, 0, 0, 0, 1, 1, 1, "z"},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.name);
        // Every case name must be in the table, because the result is dereferenced without a
        // check.
        const Format& f = *find_format(e.name);
        EXPECT_EQ(f.pixel_bits, e.pixel_bits);
        EXPECT_EQ(f.depth, e.depth);
        EXPECT_EQ(f.component_bits, e.component_bits);
        EXPECT_EQ(f.components, e.components);
        EXPECT_EQ(f.planes, e.planes);
        EXPECT_EQ(f.increment_x, e.inc_x);
        EXPECT_EQ(f.increment_y, e.inc_y);
        const std::string k = e.kinds;
        // Each flag must be true exactly when its letter appears in the kinds string.
        EXPECT_EQ(f.color, k.find('c') != k.npos);
        EXPECT_EQ(f.mono, k.find('m') != k.npos);
        EXPECT_EQ(f.bayer, k.find('b') != k.npos);
        EXPECT_EQ(f.compressed, k.find('z') != k.npos);
        EXPECT_EQ(f.polarization, k.find('p') != k.npos);
    }
}

TEST(PixelTables, ColourFilterAtEachPosition) {
    // Values of EZtPixelColorFilter: Unknown 0, None 1, BayerRG 2, GR 3, GB 4, BG 5, Pol1Mono 6.. XY 9,
    // Pol1BayerRG 10.. 13, the C forms 8 further on.
    const struct {
        const char* format;
        int64_t x, y;
        int32_t filter;
    } cases[] = {
        {"Unknown", 0, 0, 0},    {"Mono8", 3, 5, 1},       {"RGB8", 0, 0, 1},         {"BayerRG8", 0, 0, 2},
        {"BayerRG8", 1, 0, 3},   {"BayerRG8", 0, 1, 4},    {"BayerRG8", 1, 1, 5},     {"BayerBG8", 1, 1, 2},
        {"BayerGR8", -1, 0, 2},  {"BayerGB8", 2, -3, 2},   {"Pol1Mono8", 0, 0, 6},    {"Pol1Mono8", 1, 0, 7},
        {"Pol1MonoX8", 1, 1, 8}, {"Pol1MonoXY8", 1, 1, 6}, {"Pol1MonoYC8", 0, 1, 14}, {"Pol1BayerRGX10p", 0, 1, 13},
    };
    for (const auto& c : cases)
        EXPECT_EQ(color_filter_at(*find_format(c.format), c.x, c.y), c.filter) << c.format << " " << c.x << "," << c.y;
}

TEST(PixelTables, PolarizerOrder) {
    const std::pair<const char*, int32_t> cases[] = {
        {"Pol1Mono8", 1},        {"Pol1MonoX8", 2},        {"Pol1MonoY10", 3},
        {"Pol1BayerRGXY12p", 4}, {"Pol1MonoC8", 5},        {"Pol1MonoXC8", 7},
        {"Pol1MonoYC8", 6},      {"Pol1BayerRGXYC10p", 8}, {"Mono8", 0}};
    // Order 0 means the format has no polarizer. Note that YC sorts before XC here, with 6 and 7.
    for (const auto& [name, order] : cases) EXPECT_EQ(find_format(name)->pol_order, order) << name;
}

TEST(PixelTables, InformationObjectsAnswerFromTheTables) {
    using namespace Tarvo;
    for (const Format& f : all_formats()) {
        IZtPixelFormatInfo* info = GetIZtPixelFormatInfo(static_cast<EZtPixelFormatNamingConvention_t>(f.value));
        // The value lookup and the name lookup must return the same pointer.
        EXPECT_EQ(GetIZtPixelFormatInfo(std::string(f.name).c_str()), info);  // one object per format
        EXPECT_EQ(static_cast<uint32_t>(info->GetValue()), f.value);
        EXPECT_EQ(info->GetName().str(), f.name);
        EXPECT_EQ(info->GetEachPixelTotalBitCount(), f.pixel_bits);
        EXPECT_EQ(info->GetEachPixelTotalComponentCount(), f.components);
        EXPECT_EQ(static_cast<int32_t>(info->GetOrderOfPolarizedFilters()), f.pol_order);
    }
    for (const Component& c : all_components()) {
        IZtPixelComponentInfo* info = GetIZtPixelComponentInfo(static_cast<EZtPixelComponent_t>(c.value));
        EXPECT_EQ(static_cast<uint32_t>(info->GetValue()), c.value);
        EXPECT_EQ(info->GetName().str(), c.name);
        EXPECT_EQ(info->GetBitCount(), c.bits);
    }
    // Each call must throw InvalidArgumentException with exactly this description. The value is
    // printed in hexadecimal without leading zeros, and a null name gets its own message.
    const std::pair<std::function<void()>, const char*> refused[] = {
        {[] { GetIZtPixelFormatInfo(static_cast<EZtPixelFormatNamingConvention_t>(0x01080002u)); },
         "GetIZtPixelFormatInfo: unknown pixel format 0x1080002 [ErrInvalidParameter -1009]"},
        {[] { GetIZtPixelFormatInfo("Mono9"); },
         "GetIZtPixelFormatInfo: unknown pixel format 'Mono9' [ErrInvalidParameter -1009]"},
        {[] { GetIZtPixelFormatInfo(static_cast<const char*>(nullptr)); },
         "GetIZtPixelFormatInfo: null pixel format name [ErrInvalidParameter -1009]"},
        {[] { GetIZtPixelComponentInfo(static_cast<EZtPixelComponent_t>(7)); },
         "GetIZtPixelComponentInfo: unknown pixel component 0x7 [ErrInvalidParameter -1009]"},
    };
    for (const auto& [call, text] : refused) {
        try {
            call();
            // Reached only when the call returned normally. An exception of any other type leaves
            // the loop and fails the test.
            ADD_FAILURE() << text;
        } catch (const GenICam::InvalidArgumentException& e) {
            EXPECT_STREQ(e.GetDescription(), text);
        }
    }
}

}  // namespace
