// components.cpp — one component of an image: the component values of a pixel, and clearing,
// exporting and importing a component. A component is a set of sites: a channel of every pixel (mono,
// colour, luma/chroma) or a channel on one phase of the 2 × 2 tile (a Bayer colour, a polarizer angle).
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/operation.h"
#include "image/image.h"
#include "image/lines.h"

namespace pelkora_sdk::image {

using pelkora_sdk::GenTLCode;
using pixel::ComponentKind;
using pixel::Layout;

namespace {

// The colour at each position of a Bayer tile, in row order, for RG, GR, GB, BG.
constexpr ComponentKind kBayerSites[4][4] = {
    {ComponentKind::R, ComponentKind::Gr, ComponentKind::Gb, ComponentKind::B},
    {ComponentKind::Gr, ComponentKind::R, ComponentKind::B, ComponentKind::Gb},
    {ComponentKind::Gb, ComponentKind::B, ComponentKind::R, ComponentKind::Gr},
    {ComponentKind::B, ComponentKind::Gb, ComponentKind::Gr, ComponentKind::R},
};

// Polarizer angle / 45 at each position of the tile, in row order, by EZtOrderOfPolarizedFilters value.
constexpr uint8_t kPolarizerSites[9][4] = {
    {0, 0, 0, 0}, {2, 1, 3, 0}, {1, 2, 0, 3}, {3, 0, 2, 1}, {0, 3, 1, 2},
    {3, 2, 0, 1}, {0, 1, 3, 2}, {2, 3, 1, 0}, {1, 0, 2, 3},
};

// A component value carries its kind in the top byte and a variant in the low 16 bits; select
// reads the variant from the low 16 bits, where a polarizer angle index plus 1 is stored.
ComponentKind kind_of(uint32_t component) { return static_cast<ComponentKind>(component >> 24); }

// Sites of one component: channel ch at the columns of parity px and rows of parity py (-1: all of them).
struct Site {
    // Index of the sample within one pixel's group of unpacked channels, so sample x of a line is
    // at x × channels + channel.
    unsigned channel;
    int px, py;
};

// Two sites are room for a Bayer G, which lies on both the Gr and the Gb position of the tile;
// depth is the format's depth, used to pick the mono codec for export and import.
struct Selection {
    Site sites[2];
    unsigned count = 0;
    unsigned depth = 0;
    void add(unsigned ch, int px, int py) { sites[count++] = {ch, px, py}; }
};

// The sites of component c in format f; refuses a component the format does not have, naming both.
Selection select(const pixel::Codec& codec, uint32_t c, const char* where) {
    const pixel::Format& f = codec.format();
    const pixel::Component* component = pixel::find_component(c);
    if (!component)
        pelkora_sdk::fail(where, "unknown pixel component " + pelkora_sdk::hex(c), GenTLCode::InvalidParameter);
    Selection s;
    s.depth = f.depth;
    const ComponentKind kind = kind_of(c);
    const unsigned variant = c & 0xFFFF;
    // A component whose bit width differs from the format's depth matches no branch, so count
    // stays 0 and the call is refused below.
    if (component->bits == f.depth) {
        if (f.layout == Layout::Bayer && variant == 0) {
            // The mosaic value minus 1 indexes the table, so mosaics 1 to 4 map to the RG, GR, GB
            // and BG rows.
            const auto& tile = kBayerSites[static_cast<int>(f.mosaic) - 1];
            // Tile position i has column parity i & 1 and row parity i >> 1. On RG, B is at i = 3,
            // giving site (1, 1); G matches i = 1 and i = 2, giving the two sites (1, 0) and (0,
            // 1).
            for (int i = 0; i < 4; ++i)
                if (tile[i] == kind ||
                    (kind == ComponentKind::G && (tile[i] == ComponentKind::Gr || tile[i] == ComponentKind::Gb)))
                    s.add(0, i & 1, i >> 1);
        } else if (f.layout == Layout::Mono && kind == ComponentKind::Mono) {
            // Variant 0 is the whole mono plane; variants 1 to 4 pick the tile position whose
            // angle / 45 equals variant − 1, and only on a polarized format.
            if (variant == 0)
                s.add(0, -1, -1);
            else if (f.polarization && variant <= 4)
                for (int i = 0; i < 4; ++i)
                    if (kPolarizerSites[f.pol_order][i] == variant - 1) s.add(0, i & 1, i >> 1);
        } else if (variant == 0) {
            // Interleaved and other layouts: every channel whose component equals c exactly,
            // across all pixels.
            for (unsigned ch = 0; ch < codec.channels(); ++ch)
                if (codec.component(ch) == c) s.add(ch, -1, -1);
        }
    }
    if (s.count == 0)
        pelkora_sdk::fail(where,
                          "pixel format " + std::string(f.name) + " has no component " + std::string(component->name),
                          GenTLCode::InvalidParameter);
    return s;
}

// Width and height of the grid of one site.
size_t grid(size_t size, int phase) { return phase < 0 ? size : (size - static_cast<size_t>(phase) + 1) / 2; }

// The mono format that holds a component of this depth.
const pixel::Codec& mono_codec(unsigned depth, const char* where) {
    // Depths under 8 use the packed names, so depth 4 asks for Mono4p and depth 12 for Mono12.
    const std::string name = depth < 8 ? "Mono" + std::to_string(depth) + "p" : "Mono" + std::to_string(depth);
    const pixel::Format* f = pixel::find_format(name);
    // A name missing from the table passes kUnknownFormat on to Codec::require.
    return pixel::Codec::require(f ? f->value : pixel::kUnknownFormat, where);
}

// A component of one site only, for the operations that move it to or from a mono image.
const Site& single_site(const Selection& s, const pixel::Format& f, uint32_t c, const char* where) {
    // Export and import map one site onto one grid, so a G spread over Gr and Gb must be named as
    // one of those two.
    if (s.count != 1)
        pelkora_sdk::fail(where,
                          "component " + std::string(pixel::find_component(c)->name) + " of " + std::string(f.name) +
                              " lies on two sites; name one of them",
                          GenTLCode::InvalidParameter);
    return s.sites[0];
}

}  // namespace

Tarvo::IZtPixelComponentValue* Image::GetIZtPixelComponentValue(size_t x, size_t y) {
    const char* where = PELKORA_OP(IZtImage, GetIZtPixelComponentValue);
    // The view is taken first, so a detached or empty image is refused before the coordinates are
    // checked.
    const pixel::ImageView v = view(where);
    if (x >= width_ || y >= height_)
        pelkora_sdk::fail(where,
                          "pixel " + std::to_string(x) + ", " + std::to_string(y) + " lies outside the " +
                              std::to_string(width_) + " x " + std::to_string(height_) + " image",
                          GenTLCode::InvalidIndex);
    const pixel::Codec& codec = pixel::Codec::require(format_, where);
    const pixel::Format& f = codec.format();
    LineBuffer line(codec, width_);
    // The whole line y is unpacked to 16-bit samples, and the pixel is read from it at x ×
    // channels.
    codec.unpack_line(v, y, line.data());
    const uint16_t* pixel = line.data() + x * codec.channels();
    uint32_t components[4];
    uint16_t values[4];
    // The tile index uses the tables' row order: x = 3, y = 2 gives 0 × 2 + 1 = 1.
    const size_t tile = (y & 1) * 2 + (x & 1);
    // The table has no alpha component, so RGBa and BGRa give their colours only.
    const unsigned count = codec.channels() - (codec.has_alpha() ? 1 : 0);
    // Slots follow memory order; memory_channel maps each slot to its index among the unpacked
    // channels.
    for (unsigned slot = 0; slot < count; ++slot) {
        const unsigned ch = codec.memory_channel(slot);
        values[slot] = pixel[ch];
        components[slot] = codec.component(ch);
    }
    // A Bayer pixel's single channel is reported as the colour at its tile position, at the
    // format's depth; a polarized pixel gets the angle index + 1 in its variant bits, the form
    // select accepts.
    if (f.layout == Layout::Bayer)
        components[0] = pixel::component_value(kBayerSites[static_cast<int>(f.mosaic) - 1][tile], f.depth);
    else if (f.polarization)
        components[0] |= kPolarizerSites[f.pol_order][tile] + 1u;
    // take copies the values into a slot of the shared ring, so the caller gets no memory of its
    // own.
    return PixelComponentValue::take(count, components, values);
}

void Image::ClearComponentData(Tarvo::EZtPixelComponent_t component) {
    const char* where = PELKORA_OP(IZtImage, ClearComponentData);
    const pixel::ImageView v = view(where);
    const pixel::Codec& codec = pixel::Codec::require(format_, where);
    const Selection s = select(codec, static_cast<uint32_t>(component), where);
    const unsigned channels = codec.channels();
    LineBuffer line(codec, width_);
    // Each line is unpacked, its sites zeroed and the line repacked; lines no site touches are
    // never rewritten.
    for (size_t y = 0; y < height_; ++y) {
        bool touched = false;
        codec.unpack_line(v, y, line.data());
        for (unsigned i = 0; i < s.count; ++i) {
            const Site& site = s.sites[i];
            // A site fixed to one row parity skips the rows of the other parity.
            if (site.py >= 0 && (y & 1) != static_cast<size_t>(site.py)) continue;
            const size_t step = site.px < 0 ? 1 : 2;
            // A site with a column parity starts at that column and steps two pixels; otherwise
            // every pixel is cleared.
            for (size_t x = site.px < 0 ? 0 : site.px; x < width_; x += step)
                line.data()[x * channels + site.channel] = 0;
            touched = true;
        }
        if (touched) write_line_keep_tail(codec, v, y, line.data());
    }
}

void Image::ExportComponentData(Tarvo::EZtPixelComponent_t component, Tarvo::IZtImageBuffer* destination) {
    const char* where = PELKORA_OP(IZtImage, ExportComponentData);
    ImageBuffer& out = ImageBuffer::from(destination, where);
    const pixel::ImageView v = view(where);
    const pixel::Codec& codec = pixel::Codec::require(format_, where);
    const uint32_t c = static_cast<uint32_t>(component);
    const Selection s = select(codec, c, where);
    const Site site = single_site(s, codec.format(), c, where);
    const pixel::Codec& mono = mono_codec(s.depth, where);
    // The grid size comes from the site: RG Bayer 5 × 4, component R, phase (0, 0), gives a 3 × 2
    // mono image.
    const size_t w = grid(width_, site.px), h = grid(height_, site.py);
    const Geometry g = check_geometry(w, h, mono.format().value, where);
    // This image is passed as a source, so a destination block shared with it is not reused while
    // it is being read.
    pixel::BlockRef block = out.block_for(g.bytes, g.line_pitch, where, {this});
    const pixel::ImageView to{block.data(), w, h, g.line_pitch, g.plane_pitch, g.format};
    LineBuffer line(codec, width_), result(mono, w);
    const unsigned channels = codec.channels();
    const size_t x0 = site.px < 0 ? 0 : site.px, step = site.px < 0 ? 1 : 2;
    for (size_t j = 0; j < h; ++j) {
        // Grid row j is source row j for a site on all rows, else row 2j + py.
        codec.unpack_line(v, site.py < 0 ? j : 2 * j + site.py, line.data());
        const uint16_t* from = line.data() + x0 * channels + site.channel;
        // The pointer advances step × channels samples per grid pixel, skipping the other channels
        // and the other column parity.
        for (size_t i = 0; i < w; ++i, from += step * channels) result.data()[i] = *from;
        mono.pack_line(result.data(), to, j);
    }
    // The buffer takes on the new block and geometry only after every line has been packed.
    out.install(std::move(block), w, h, mono.format().value, g.line_pitch);
}

void Image::ImportComponentData(Tarvo::EZtPixelComponent_t component, const Tarvo::IZtImage* source) {
    const char* where = PELKORA_OP(IZtImage, ImportComponentData);
    const Image& src = from(source, where);
    const pixel::ImageView v = view(where);
    const pixel::Codec& codec = pixel::Codec::require(format_, where);
    const uint32_t c = static_cast<uint32_t>(component);
    const Selection s = select(codec, c, where);
    const Site site = single_site(s, codec.format(), c, where);
    const size_t w = grid(width_, site.px), h = grid(height_, site.py);
    const pixel::ImageView sv = src.view(where);
    const pixel::Codec* mono = pixel::Codec::find(src.format_);
    // The source must already have the exact grid size and the component's depth, in a mono
    // layout.
    if (!mono || mono->format().layout != Layout::Mono || mono->depth() != s.depth || sv.width != w || sv.height != h)
        pelkora_sdk::fail(where,
                          "source must be a " + std::to_string(w) + " x " + std::to_string(h) + " mono image of " +
                              std::to_string(s.depth) + " bits, not " + std::to_string(sv.width) + " x " +
                              std::to_string(sv.height) + " " + std::string(sv.format->name),
                          GenTLCode::InvalidParameter);
    // The whole source first: it may be this image's own memory.
    const std::vector<uint16_t> samples = mono->unpack(sv);
    // Each destination line is unpacked, filled at the site's positions from the matching source
    // row, and repacked, so the other channels and parities keep their values.
    LineBuffer line(codec, width_);
    const unsigned channels = codec.channels();
    const size_t x0 = site.px < 0 ? 0 : site.px, step = site.px < 0 ? 1 : 2;
    for (size_t j = 0; j < h; ++j) {
        const size_t y = site.py < 0 ? j : 2 * j + site.py;
        codec.unpack_line(v, y, line.data());
        uint16_t* to = line.data() + x0 * channels + site.channel;
        const uint16_t* in = samples.data() + j * w;
        for (size_t i = 0; i < w; ++i, to += step * channels) *to = in[i];
        write_line_keep_tail(codec, v, y, line.data());
    }
}

}  // namespace pelkora_sdk::image
