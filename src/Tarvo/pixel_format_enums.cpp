// pixel_format_enums.cpp — the pixel-format enumerations. The two large ones come from the table that the
// build generates from the PFNC value list in data/ and the rules of the SDK's own formats and components.
#include "core/enum_tables.h"
#include "pfnc_tables.h"

#include <cstdio>
#include <iterator>
#include <span>

namespace pelkora::enums {
namespace {

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

static_assert(std::size(pfnc::kFormats) == 200, "the pixel-format table must hold 200 formats");
static_assert(std::size(pfnc::kComponents) == 122, "the pixel-component table must hold 122 components");

// Names and values come from the generated table that the stand-in's pixel module reads too; the
// docstring shows each value in hex.
std::vector<Member> members_of(std::span<const pfnc::Row> rows) {
    std::vector<Member> members;
    members.reserve(rows.size());
    for (const pfnc::Row& row : rows) members.push_back({row.name, row.value, hex(row.value)});
    return members;
}

Table pixel_format_naming_convention() {
    std::vector<Member> members = members_of(pfnc::kFormats);
    // The published table writes this one value in upper case; the docstring keeps it so.
    for (Member& m : members)
        if (m.name == "CYCbCr420_8_YY_Cb_Cr_Planar") m.description = "0x820C0152";
    return {"EZtPixelFormatNamingConvention", "Pixel Format", 29, 13, 200, std::move(members), 4, "Values"};
}

Table pixel_component() {
    return {"EZtPixelComponent", "Pixel Components", 18, 14, 122, members_of(pfnc::kComponents), 4, "Values"};
}

}  // namespace

std::vector<Table> pixel_format_tables() {
    // One row per member, laid out by hand.
    // clang-format off
    return {
        pixel_format_naming_convention(),
        pixel_component(),
        // The polarized members name the Pol1 pixel-format families without their depth.
        {"EZtPixelColorFilter", "Enumeration: Pixel Color Filter", 21, 17, 22, {
            {"Unknown", 0, "Unknown"},
            {"ColorFilterNone", 1, "No color filter"},
            {"BayerRG", 2, "Bayer RG"},
            {"BayerGR", 3, "Bayer GR"},
            {"BayerGB", 4, "Bayer GB"},
            {"BayerBG", 5, "Bayer BG"},
            {"Pol1Mono", 6, "Pol1Mono"},
            {"Pol1MonoX", 7, "Pol1MonoX"},
            {"Pol1MonoY", 8, "Pol1MonoY"},
            {"Pol1MonoXY", 9, "Pol1MonoXY"},
            {"Pol1BayerRG", 10, "Pol1BayerRG"},
            {"Pol1BayerRGX", 11, "Pol1BayerRGX"},
            {"Pol1BayerRGY", 12, "Pol1BayerRGY"},
            {"Pol1BayerRGXY", 13, "Pol1BayerRGXY"},
            {"Pol1MonoC", 14, "Pol1MonoC"},
            {"Pol1MonoXC", 15, "Pol1MonoXC"},
            {"Pol1MonoYC", 16, "Pol1MonoYC"},
            {"Pol1MonoXYC", 17, "Pol1MonoXYC"},
            {"Pol1BayerRGC", 18, "Pol1BayerRGC"},
            {"Pol1BayerRGXC", 19, "Pol1BayerRGXC"},
            {"Pol1BayerRGYC", 20, "Pol1BayerRGYC"},
            {"Pol1BayerRGXYC", 21, "Pol1BayerRGXYC"},
        }},
        // Names list the four polarizer angles (degrees) in the order the filters repeat.
        {"EZtOrderOfPolarizedFilters", "Enumeration: Order Of Polarized Filter", 21, 23, 10, {
            {"Unknown", 0, "Unknown"},
            {"_90_45_135_0", 1, "90->45->135->0"},
            {"_45_90_0_135", 2, "45->90->0->135"},
            {"_135_0_90_45", 3, "135->0->90->45"},
            {"_0_135_45_90", 4, "0->135->45->90"},
            {"_135_90_0_45", 5, "135->90->0->45"},
            {"_0_45_135_90", 6, "0->45->135->90"},
            {"_90_135_45_0", 7, "90->135->45->0"},
            {"_45_0_90_135", 8, "45->0->90->135"},
            {"Count", 9, "Count of enumerator"},
        }},
    };
    // clang-format on
}

}  // namespace pelkora::enums
