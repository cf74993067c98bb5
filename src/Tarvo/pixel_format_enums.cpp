// pixel_format_enums.cpp — the pixel-format enumerations. The two large ones are computed: the
// standard formats from the PFNC value list in data/, the SDK's own formats and the pixel components
// from the rules by which their values are laid out.
#include "core/enum_tables.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace pelkora::enums {
namespace {

struct PfncRow {
    const char* name;
    std::uint32_t value;
    int bits;  // bits one pixel occupies, padding included
};

constexpr PfncRow kPfncStandard[] = {
#include "pfnc_standard_values.inc"
};

consteval bool size_fields_match() {
    for (const PfncRow& row : kPfncStandard)
        if (static_cast<int>((row.value >> 16) & 0xFF) != row.bits) return false;
    return true;
}
static_assert(std::size(kPfncStandard) == 115, "the PFNC list must hold the 115 standard formats");
static_assert(size_fields_match(), "a PFNC value's size field disagrees with its bits per pixel");

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// 32-bit PFNC layout: custom flag (bit 31), component class (24-30), occupied bits (16-23), id (0-15).
constexpr std::uint32_t kCustom = 0x80000000u;
constexpr std::uint32_t pfnc(std::uint32_t component_class, std::uint32_t bits, std::uint32_t id) {
    return component_class << 24 | bits << 16 | id;
}

Member pixel_member(std::string name, std::uint32_t value) {
    return {std::move(name), value, hex(value)};
}

// The SDK's polarized formats: "Pol1" + base + filter arrangement + "C" (second half) + depth,
// numbered from identifier 2 in that order, the depth varying slower than the arrangement.
void append_polarized_formats(std::vector<Member>& out) {
    struct Depth { std::string_view name; std::uint32_t bits; };
    constexpr std::array<Depth, 3> unpacked{{{"8", 8}, {"10", 16}, {"12", 16}}};
    constexpr std::array<Depth, 2> packed{{{"10p", 10}, {"12p", 12}}};
    constexpr std::array<std::string_view, 4> arrangements{"", "X", "Y", "XY"};
    std::uint32_t id = 2;
    auto block = [&](std::string_view base, std::string_view c, auto const& depths) {
        for (const Depth& depth : depths)
            for (std::string_view arrangement : arrangements) {
                std::string name = "Pol1";
                ((name += base) += arrangement) += c;
                name += depth.name;
                out.push_back(pixel_member(std::move(name), kCustom | pfnc(1, depth.bits, id++)));
            }
    };
    for (std::string_view c : {"", "C"}) {
        block("Mono", c, unpacked);
        block("BayerRG", c, unpacked);
        block("Mono", c, packed);
        block("BayerRG", c, packed);
    }
}

Table pixel_format_naming_convention() {
    std::vector<Member> members;
    members.push_back(pixel_member("Unknown", 0xFFFFFFFFu));  // all bits set: no format
    for (const PfncRow& row : kPfncStandard) {
        members.push_back(pixel_member(row.name, row.value));
        // The SDK's own packed BGR format stands among the standard colour formats.
        if (std::string_view(row.name) == "RGB16")
            members.push_back(pixel_member("CBGR10p32", kCustom | pfnc(2, 32, 1)));
    }
    append_polarized_formats(members);
    // The published table writes this one value in upper case; the docstring keeps it so.
    members.push_back({"CYCbCr420_8_YY_Cb_Cr_Planar", kCustom | pfnc(2, 12, 0x152), "0x820C0152"});
    members.push_back(pixel_member("CJpeg", kCustom | pfnc(0, 8, 0x53)));
    members.push_back(pixel_member("CH264", kCustom | pfnc(0, 8, 0x54)));
    auto custom = std::count_if(members.begin(), members.end(), [](const Member& m) { return m.value & kCustom; });
    if (custom != 85) throw std::logic_error("EZtPixelFormatNamingConvention: 85 custom formats expected");
    return {"EZtPixelFormatNamingConvention", "Pixel Format", 29, 13, 200, std::move(members), 4, "Values"};
}

// Value = kind << 24 | bits << 16 | variant. Each depth token is "-" for the bare kind (bits 0),
// a number, a number with "*" for the four polarizer variants that follow it (variants 1 to 4),
// or a number with "s" (variant 1) or "f" (variant 2) for the signed and floating-point data words.
struct ComponentKind {
    std::string_view prefix;
    std::uint32_t code;
    std::string_view depths;
};

constexpr std::string_view kColourDepths = "- 4 8* 10* 12* 14 16";
constexpr ComponentKind kComponentKinds[] = {
    {"Mono", 1, "- 1 2 4 8* 10* 12* 14 16 32"},
    {"R", 2, kColourDepths},
    {"G", 3, "- 4 8 10 12 14 16"},
    {"B", 4, kColourDepths},
    {"Gr", 5, kColourDepths},
    {"Gb", 6, kColourDepths},
    {"Y", 7, "- 8"},
    {"Cb", 8, "8"},
    {"Cr", 9, "8"},
    {"U", 10, "8"},
    {"V", 11, "8"},
    {"Data", 12, "8 8s 16 16s 32 32f 32s 64 64f 64s"},
};

Table pixel_component() {
    std::vector<Member> members{pixel_member("Unknown", 0)};
    for (const ComponentKind& kind : kComponentKinds) {
        std::string_view rest = kind.depths;
        while (!rest.empty()) {
            std::string_view token = rest.substr(0, rest.find(' '));
            rest.remove_prefix(std::min(rest.size(), token.size() + 1));
            std::uint32_t bits = 0, variant = 0;
            bool polarized = false;
            std::string name(kind.prefix);
            if (token != "-") {
                std::size_t digits = token.find_first_not_of("0123456789");
                std::string_view number = token.substr(0, digits);
                for (char d : number) bits = bits * 10 + static_cast<std::uint32_t>(d - '0');
                char suffix = digits == std::string_view::npos ? '\0' : token[digits];
                polarized = suffix == '*';
                variant = suffix == 's' ? 1 : suffix == 'f' ? 2 : 0;
                name += polarized ? number : token;
            }
            std::uint32_t value = kind.code << 24 | bits << 16;
            members.push_back(pixel_member(name, value | variant));
            if (polarized)
                for (std::uint32_t angle : {0u, 45u, 90u, 135u}) {
                    char suffix[16];
                    std::snprintf(suffix, sizeof suffix, "_POL_%03u", angle);
                    members.push_back(pixel_member(name + suffix, value | ++variant));
                }
        }
    }
    return {"EZtPixelComponent", "Pixel Components", 18, 14, 122, std::move(members), 4, "Values"};
}

}  // namespace

std::vector<Table> pixel_format_tables() {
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
}

}  // namespace pelkora::enums
