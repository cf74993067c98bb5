// formats.cpp — the format and component tables, made once from the generated name/value rows: every
// property of a format follows from its name by the naming rules (family, depth, packing, layout suffixes).
#include "pixel/formats.h"

#include <unordered_map>
#include <vector>

#include "pfnc_tables.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::pixel {

namespace pfnc = pelkora::pfnc;  // the generated tables, shared with the module

// make_format calls this last, once every other field of the format is set, to fill Format::codec.
bool codec_supports(const Format& format);  // codec.cpp

namespace {

// An empty prefix always matches, and a prefix longer than s fails because substr clamps its count
// to the end of s.
constexpr bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
constexpr bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Gives the word an unpacked depth sits in: 1..8 → 8, 9..16 → 16, and deeper depths keep their own
// count, so depth 32 → 32.
unsigned container_bits(unsigned depth) { return depth <= 8 ? 8 : depth <= 16 ? 16 : depth; }

// The chroma-subsampled and 4:4:4 luma/chroma formats, by the order their bytes take in memory.
Layout yuv_layout(std::string_view name) {
    // The subsampling tag is searched anywhere in the name, in this order; a luma/chroma name with
    // none of 420, 422 or 411 counts as 4:4:4.
    if (contains(name, "420")) return Layout::Yuv420Planar;
    if (contains(name, "422")) return Layout::Yuv422;
    if (contains(name, "411")) return Layout::Yuv411;
    return Layout::Yuv444;
}

// Holds the pieces of a name that make_format needs; depth stays 0 when no digits follow the
// family and its tags.
struct Parsed {
    std::string_view family;  // Mono, BayerRG, RGB, RGBa, YCbCr, YUV, Data, Pol1Mono, Pol1BayerRG, ...
    unsigned depth = 0;
    bool packed_p = false, packed_legacy = false, planar = false;
    int pol_arrangement_index = -1;  // base 0, X 1, Y 2, XY 3
    bool pol_c = false;
};

// Splits a format name into its family, depth and suffixes. Names are the generated members, so the
// patterns below cover every one of them (formats_test checks the whole table).
Parsed parse(std::string_view name) {
    Parsed p;
    std::string_view rest = name;
    // Pol1 names are Pol1, then Mono or BayerRG, then an optional X, Y or XY arrangement, then an
    // optional C, then the depth.
    if (starts_with(rest, "Pol1")) {
        rest.remove_prefix(4);
        const std::string_view base = starts_with(rest, "Mono") ? "Mono" : "BayerRG";
        // The family keeps its Pol1 prefix: the first 8 characters for Pol1Mono, the first 11 for
        // Pol1BayerRG.
        p.family = starts_with(rest, "Mono") ? name.substr(0, 8) : name.substr(0, 11);
        rest.remove_prefix(base.size());
        p.pol_arrangement_index = 0;
        // XY is tested before X, or an XY name would be read as X with a stray Y left in front of
        // the depth.
        if (starts_with(rest, "XY"))
            p.pol_arrangement_index = 3, rest.remove_prefix(2);
        else if (starts_with(rest, "X"))
            p.pol_arrangement_index = 1, rest.remove_prefix(1);
        else if (starts_with(rest, "Y"))
            p.pol_arrangement_index = 2, rest.remove_prefix(1);
        if (starts_with(rest, "C")) p.pol_c = true, rest.remove_prefix(1);
    } else {
        if (name != "Unknown" && starts_with(rest, "C") && !starts_with(rest, "CJ") && !starts_with(rest, "CH"))
            rest.remove_prefix(1);  // the SDK's own formats keep the standard family after their "C"
        // RGBa and BGRa come before RGB and BGR, which are their prefixes, so the longer family
        // wins; when nothing matches, family stays empty and remove_prefix removes nothing.
        static const char* const kFamilies[] = {"YCbCr", "YUV",     "RGBa",    "BGRa",    "RGB",     "BGR",
                                                "Mono",  "BayerRG", "BayerGR", "BayerGB", "BayerBG", "Data"};
        for (const char* f : kFamilies)
            if (starts_with(rest, f)) {
                p.family = f;
                break;
            }
        rest.remove_prefix(p.family.size());
        // Example: YCbCr601_422_8 leaves 601_422_8 after the family; the first loop drops 601_ and
        // then 422_, so the digit 8 comes next.
        if (p.family == "YCbCr" || p.family == "YUV") {
            // Y formats name their colour standard and subsampling before the depth: YCbCr601_422_8.
            for (std::string_view skip : {"601_", "709_", "411_", "422_", "420_"})
                if (starts_with(rest, skip)) rest.remove_prefix(skip.size());
            for (std::string_view skip : {"411_", "422_", "420_"})
                if (starts_with(rest, skip)) rest.remove_prefix(skip.size());
        }
    }
    // The digits straight after the family and tags give the depth: Mono12p → 12, leaving p for
    // the packing test.
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
        p.depth = p.depth * 10 + static_cast<unsigned>(rest[0] - '0');
        rest.remove_prefix(1);
    }
    // The two packing flags look only at what follows the digits, while planar looks at the whole
    // name.
    p.packed_p = starts_with(rest, "p");
    p.packed_legacy = starts_with(rest, "Packed");
    p.planar = contains(name, "_Planar");
    return p;
}

// Fields are set before any return, so Unknown and the compressed formats still get one plane,
// increments of 1, Layout::None and Container packing.
Format make_format(const pfnc::Row& row) {
    const std::string_view name = row.name;
    Format f{};
    f.value = row.value;
    f.name = name;
    // The top bit of the value marks a custom format.
    f.custom = (row.value & 0x80000000u) != 0;
    f.increment_x = f.increment_y = 1;
    f.planes = 1;
    f.layout = Layout::None;
    f.packing = Packing::Container;
    f.mosaic = Mosaic::None;
    if (name == "Unknown") {
        f.description = "Unknown pixel format";
        return f;
    }
    // Bits 16 to 23 of the value give the pixel's total bit count; Unknown returns before this and
    // keeps the 0 from f{}.
    f.pixel_bits = (row.value >> 16) & 0xFF;
    if (name == "CJpeg" || name == "CH264") {
        f.compressed = true;
        f.description = std::string(name == "CJpeg" ? "JPEG" : "H.264") + " compressed data";
        return f;
    }
    const Parsed p = parse(name);
    f.depth = p.depth;
    const bool packed = p.packed_p || p.packed_legacy;
    // Packed formats give each component exactly depth bits; unpacked ones round up to a word, so
    // depth 10 → 16 and depth 8 → 8.
    f.component_bits = packed ? p.depth : container_bits(p.depth);
    // When both flags were set, the p suffix decides the packing.
    f.packing = p.packed_p ? Packing::LsbStream : p.packed_legacy ? Packing::TwoInThree : Packing::Container;
    const std::string_view fam = p.family;
    const bool yuv = fam == "YCbCr" || fam == "YUV";
    const bool rgb = fam == "RGB" || fam == "BGR" || fam == "RGBa" || fam == "BGRa";
    f.bayer = contains(fam, "Bayer");
    f.polarization = p.pol_arrangement_index >= 0;
    f.mono = starts_with(fam, "Mono") || starts_with(fam, "Pol1Mono");
    f.color = rgb || yuv || f.bayer;
    // Alpha families count 4 components, the other RGB and luma/chroma families 3, and Mono,
    // Bayer, Data and Pol1 families 1.
    f.components = (fam == "RGBa" || fam == "BGRa") ? 4 : (rgb || yuv) ? 3 : 1;
    // The whole || expression is the condition of ?:, so planar names and 4:2:0 luma/chroma names
    // both get three planes.
    f.planes = p.planar || (yuv && contains(name, "420")) ? 3 : 1;
    if (yuv) {
        f.layout = yuv_layout(name);
        if (f.layout == Layout::Yuv422) f.increment_x = 2;
        if (f.layout == Layout::Yuv411) f.increment_x = 4;
        if (f.layout == Layout::Yuv420Planar) f.increment_x = f.increment_y = 2;
    } else if (p.planar) {
        f.layout = Layout::RgbPlanar;
    } else if (rgb) {
        f.layout = fam == "RGB"    ? Layout::Rgb
                   : fam == "BGR"  ? Layout::Bgr
                   : fam == "RGBa" ? Layout::Rgba
                                   : Layout::Bgra;
    } else if (f.bayer) {
        f.layout = Layout::Bayer;
        // The mosaic is read from the family's last two letters: BayerGB → GB, and Pol1BayerRG →
        // RG.
        const std::string_view tile = fam.substr(fam.size() - 2);
        f.mosaic = tile == "RG" ? Mosaic::RG : tile == "GR" ? Mosaic::GR : tile == "GB" ? Mosaic::GB : Mosaic::BG;
    } else if (f.mono) {
        f.layout = Layout::Mono;
    }  // Data words keep Layout::None: signed and floating-point words are not samples
    if (f.polarization) {
        // Mono arrangements start at 6 and Bayer at 10; the index adds 0..3 and C adds 8, so Mono
        // spans 6..9 and 14..17, Bayer 10..13 and 18..21. Example: Pol1MonoYC → 6 + 2 + 8 = 16.
        const int base = f.bayer ? 10 : 6;
        f.pol_arrangement = base + p.pol_arrangement_index + (p.pol_c ? 8 : 0);
        // Row 0 is used without C and row 1 with C, and the arrangement index picks the column:
        // for the YC example kOrder[1][2] = 6.
        static constexpr int32_t kOrder[2][4] = {{1, 2, 3, 4}, {5, 7, 6, 8}};
        f.pol_order = kOrder[p.pol_c][p.pol_arrangement_index];
    }
    f.codec = codec_supports(f);
    f.description = std::string(name) + ": " + std::to_string(f.components) +
                    (f.components == 1 ? " component" : " components") + " of " + std::to_string(f.depth) + " bits, " +
                    std::to_string(f.pixel_bits) + " bits per pixel" + (packed ? ", packed" : "") +
                    (f.planes > 1 ? ", planar" : "");
    return f;
}

// The maps hold indices into the vectors rather than pointers, so the vectors may grow while they
// are filled; emplace keeps the first row on a duplicate value or name.
struct Tables {
    std::vector<Format> formats;
    std::vector<Component> components;
    std::unordered_map<uint32_t, size_t> format_by_value;
    std::unordered_map<std::string_view, size_t> format_by_name;
    std::unordered_map<uint32_t, size_t> component_by_value;

    Tables() {
        // The vector is reserved at its final size and nothing here adds to it after construction,
        // so the pointers the find functions hand out point into one fixed array.
        formats.reserve(std::size(pfnc::kFormats));
        for (const pfnc::Row& row : pfnc::kFormats) {
            format_by_value.emplace(row.value, formats.size());
            format_by_name.emplace(row.name, formats.size());
            formats.push_back(make_format(row));
        }
        for (const pfnc::Row& row : pfnc::kComponents) {
            component_by_value.emplace(row.value, components.size());
            // A component's bits come from the same byte as a format's pixel_bits, matching
            // component_value (kind << 24 | bits << 16).
            components.push_back({row.value, row.name, (row.value >> 16) & 0xFF});
        }
    }
};

pelkora_sdk::MadeOnce<Tables> g_tables;
// Every lookup below reaches the tables through this one accessor.
const Tables& tables() { return g_tables.get(); }

}  // namespace

std::span<const Format> all_formats() { return tables().formats; }
std::span<const Component> all_components() { return tables().components; }

// Each lookup returns a pointer into the built table, or nullptr when the key is absent.
const Format* find_format(uint32_t value) {
    const Tables& t = tables();
    auto it = t.format_by_value.find(value);
    return it == t.format_by_value.end() ? nullptr : &t.formats[it->second];
}

const Format* find_format(std::string_view name) {
    const Tables& t = tables();
    auto it = t.format_by_name.find(name);
    return it == t.format_by_name.end() ? nullptr : &t.formats[it->second];
}

const Component* find_component(uint32_t value) {
    const Tables& t = tables();
    auto it = t.component_by_value.find(value);
    return it == t.component_by_value.end() ? nullptr : &t.components[it->second];
}

// Planar RGB counts one component per pixel in each plane, the 4:2:0 layout measures its Y plane
// at 8 bits a pixel, and every other layout uses the whole pixel: at 12 bits a pixel, a width of 5
// takes (60 + 7) / 8 = 8 bytes.
size_t line_pitch(const Format& format, size_t width) {
    const size_t bits = format.planes > 1 && format.layout == Layout::RgbPlanar ? format.component_bits
                        : format.layout == Layout::Yuv420Planar                 ? 8
                                                                                : format.pixel_bits;
    return (width * bits + 7) / 8;
}

int32_t color_filter_at(const Format& format, int64_t x, int64_t y) {
    // The Unknown format answers 0 before any mosaic check.
    if (format.value == kUnknownFormat) return 0;
    const int odd_x = static_cast<int>(x & 1), odd_y = static_cast<int>(y & 1);  // x mod 2, negatives too
    if (format.polarization) {
        // base is the start of the arrangement's group of four: for 16, (16 − 6) % 4 = 2 gives
        // base 14; at (1, 1) the index is 2 ^ 1 ^ 2 = 1, returning 15.
        const int32_t base = format.pol_arrangement - (format.pol_arrangement - (format.bayer ? 10 : 6)) % 4;
        const int32_t index = (format.pol_arrangement - base) ^ odd_x ^ (odd_y << 1);
        return base + index;
    }
    if (format.mosaic != Mosaic::None) {
        // RG 0, GR 1, GB 2, BG 3: an odd column swaps the tile's columns (bit 0), an odd row its rows (bit 1).
        const int tile = static_cast<int>(format.mosaic) - 1;
        return 2 + (tile ^ odd_x ^ (odd_y << 1));
    }
    // Formats with neither a mosaic nor a polarizer, such as Mono and RGB, report 1.
    return 1;
}

}  // namespace pelkora_sdk::pixel
