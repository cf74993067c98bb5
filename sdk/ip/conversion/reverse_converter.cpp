// reverse_converter.cpp — mirror in X, then flip in Y, then rotate, by moving whole pixels (bytes), so any
// byte-aligned format is handled without decoding. Each output row is a gather from the source with one
// fixed step (a pixel along a row, or a line down a column); the element size picks the copy loop once.
#include <cstring>
#include <unordered_map>

#include "common/operation.h"
#include "image/image.h"
#include "ip/conversion/converter.h"
#include "ip/conversion/pixel_format_converter.h"
#include "pixel/codec.h"

namespace pelkora_sdk::ip {

using pixel::Format;
using pixel::ImageView;
using pixel::Layout;
using pixel::Mosaic;
using pixel::Packing;
using Tarvo::EZtRotationMode_t;

namespace {

using Gather = void (*)(const uint8_t* base, ptrdiff_t step, uint8_t* dst, size_t n);

// Copies `n` elements of `E` bytes, the i-th read from `base + i * step`; `step` is signed because
// mirrored or rotated rows walk the source backwards or up a column.
template <size_t E>
void gather(const uint8_t* base, ptrdiff_t step, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) std::memcpy(dst + i * E, base + static_cast<ptrdiff_t>(i) * step, E);
}

// The element size of a format and the copy loop chosen for it once, when the table is built, so
// Convert never switches per row.
struct Route {
    size_t element;  // bytes of one pixel in one plane
    Gather copy;
};

// Returns null for element sizes with no instantiation, such as 5 or more than 8 bytes; those
// formats stay out of kRoutes, and Convert then reports them as unsupported.
Gather gather_for(size_t element) {
    switch (element) {
        case 1: return gather<1>;
        case 2: return gather<2>;
        case 3: return gather<3>;
        case 4: return gather<4>;
        case 6: return gather<6>;
        case 8: return gather<8>;
        default: return nullptr;
    }
}

// The dispatch table: unpacked mono, Bayer, RGB-family and planar formats the codec knows. Made while the
// library loads and never destroyed, as the pixel-format converter's.
const std::unordered_map<uint32_t, Route>& kRoutes = *[] {
    auto* t = new std::unordered_map<uint32_t, Route>;
    for (const Format& f : pixel::all_formats()) {
        // Moving polarizer mosaics would also need their arrangement renamed: not offered.
        if (!f.codec || f.polarization || f.packing != Packing::Container) continue;
        switch (f.layout) {
            case Layout::Mono:
            case Layout::Bayer:
            case Layout::Rgb:
            case Layout::Bgr:
            case Layout::Rgba:
            case Layout::Bgra:
            case Layout::RgbPlanar: break;
            default: continue;
        }
        // Planar formats hold one component per plane, so an element is one component; interleaved
        // formats move the whole pixel, e.g. 24 pixel bits give an element of 3 bytes.
        const size_t element = f.planes > 1 ? f.component_bits / 8 : f.pixel_bits / 8;
        if (Gather g = gather_for(element)) t->emplace(f.value, Route{element, g});
    }
    return t;
}();

// Handed to ConverterInfo as the check of which source formats this converter accepts.
bool supported(uint32_t format) { return kRoutes.count(format) != 0; }

const ConverterInfo kInfo(Tarvo::EZtConverterType_t::Reverse, "ReverseConverter", supported);

// Copied whole at the start of each Convert, so one conversion never mixes old and new settings;
// the defaults map every pixel to itself.
struct RvSettings {
    bool reverse_x = false;
    bool reverse_y = false;
    EZtRotationMode_t rotation = EZtRotationMode_t::Off;
    size_t alignment = 1;
};

// Where output pixel (u, v) comes from, for an input of w × h.
struct Mapping {
    bool mx, my;
    EZtRotationMode_t rot;
    size_t w, h;
    // Undoes the rotation first, then the mirror and flip, so the forward order is mirror, flip,
    // rotate. Example, w = 4, h = 3, Clockwise90: output (0, 0) gives fx = 0, fy = 2, the
    // bottom-left pixel, as a clockwise turn puts it at the top left.
    void source(size_t u, size_t v, size_t& x, size_t& y) const {
        size_t fx = u, fy = v;  // position in the mirrored and flipped image
        if (rot == EZtRotationMode_t::Clockwise90) fx = v, fy = h - 1 - u;
        if (rot == EZtRotationMode_t::Counterclockwise90) fx = w - 1 - v, fy = u;
        x = mx ? w - 1 - fx : fx;
        y = my ? h - 1 - fy : fy;
    }
};

// Names the Bayer pattern by its top row; when the first site is green, the second decides between
// "GR" and "GB".
const char* mosaic_letters(uint8_t first, uint8_t second) {
    if (first == 0) return "RG";
    if (first == 2) return "BG";
    return second == 0 ? "GR" : "GB";
}

// The Bayer format whose top-left tile shows the colours the moved pixels bring there.
uint32_t renamed_bayer(const Format& f, const Mapping& m) {
    // Each row is the row-major 2 x 2 tile of colour codes for one mosaic, indexed by the mosaic's
    // enum value.
    static constexpr uint8_t kTiles[][4] = {{0, 1, 1, 2}, {0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    const uint8_t* tile = kTiles[static_cast<int>(f.mosaic)];
    uint8_t out[4];
    // A rotation swaps the output's width and height.
    const size_t ow = m.rot == EZtRotationMode_t::Off ? m.w : m.h, oh = m.rot == EZtRotationMode_t::Off ? m.h : m.w;
    for (size_t v = 0; v < 2; ++v)
        for (size_t u = 0; u < 2; ++u) {
            size_t x, y;
            // Clamping keeps the lookup inside images one pixel wide or tall: with ow = 1, u = 1
            // reads column 0 again.
            m.source(std::min(u, ow - 1), std::min(v, oh - 1), x, y);
            // The parity of the source position picks the colour the moved pixel brings from the
            // input tile.
            out[v * 2 + u] = tile[(y & 1) * 2 + (x & 1)];
        }
    std::string name(f.name);
    const auto at = name.find("Bayer");
    name.replace(at + 5, 2, mosaic_letters(out[0], out[1]));
    const Format* renamed = pixel::find_format(name);
    // Falls back to the input format when no format of the new name exists.
    return renamed ? renamed->value : f.value;
}

class ReverseConverter final : public Converter<Tarvo::IZtReverseConverter, RvSettings> {
public:
    ReverseConverter() : Converter(kInfo) {
        map_ = std::make_unique<FeatureMap>(PELKORA_IFACE(IZtReverseConverter), "ReverseConverter", features(), this);
    }

    void Convert(const Tarvo::IZtImage* source, Tarvo::IZtImageBuffer* destination) override {
        Call call(*this, PELKORA_OP(IZtConverter, Convert));
        const auto& image = SourceImage(source, destination, PELKORA_OP(IZtConverter, Convert));
        const RvSettings s = settings_.Copy();
        const uint32_t format = static_cast<uint32_t>(image.GetImagePixelFormat());
        const auto it = kRoutes.find(format);
        if (it == kRoutes.end()) FailUnsupported(PELKORA_OP(IZtConverter, Convert), format);
        const ImageView in = image.view(PELKORA_OP(IZtConverter, Convert));
        const Format& f = *in.format;
        const Mapping m{s.reverse_x, s.reverse_y, s.rotation, in.width, in.height};
        const bool turned = s.rotation != EZtRotationMode_t::Off;
        // Rotated output is h wide and w tall; Mapping still takes the input's sizes.
        const size_t ow = turned ? in.height : in.width, oh = turned ? in.width : in.height;
        // Moving Bayer pixels changes which colour sits at the top left, so the output is tagged
        // with the renamed pattern.
        const uint32_t out_format = f.layout == Layout::Bayer ? renamed_bayer(f, m) : format;
        ResultBlock result(destination, out_format, ow, oh, s.alignment, PELKORA_OP(IZtConverter, Convert));
        result.Allocate();

        const auto e = static_cast<ptrdiff_t>(it->second.element);
        const auto lp = static_cast<ptrdiff_t>(in.line_pitch);
        // Source planes lie `plane_pitch` apart, while output planes are packed `line_pitch × oh`
        // apart.
        for (size_t p = 0; p < f.planes; ++p) {
            const uint8_t* plane = in.data + p * in.plane_pitch;
            uint8_t* out_plane = result.data() + p * result.line_pitch() * oh;
            for (size_t v = 0; v < oh; ++v) {
                // Output row v is a straight run through the source: find its first two pixels.
                size_t x0, y0, x1, y1;
                m.source(0, v, x0, y0);
                // With one output column both lookups hit the same pixel, giving step 0, and only
                // one element is copied.
                m.source(ow > 1 ? 1 : 0, v, x1, y1);
                // Byte distance between neighbouring output pixels in the source. Mirror only: x
                // runs w−1, w−2, so step = −e. Clockwise90: fy falls by one, so step =
                // −line_pitch, up a column.
                const ptrdiff_t step = (static_cast<ptrdiff_t>(x1) - static_cast<ptrdiff_t>(x0)) * e +
                                       (static_cast<ptrdiff_t>(y1) - static_cast<ptrdiff_t>(y0)) * lp;
                it->second.copy(plane + y0 * in.line_pitch + x0 * it->second.element, step,
                                out_plane + v * result.line_pitch(), ow);
            }
        }
        result.Install();
    }

    bool GetReverseX() const override {
        return settings_.Read([](const RvSettings& s) { return s.reverse_x; });
    }
    void SetReverseX(bool reverse) override {
        settings_.Update([&](RvSettings& s) { s.reverse_x = reverse; });
    }
    bool GetReverseY() const override {
        return settings_.Read([](const RvSettings& s) { return s.reverse_y; });
    }
    void SetReverseY(bool reverse) override {
        settings_.Update([&](RvSettings& s) { s.reverse_y = reverse; });
    }
    EZtRotationMode_t GetRotationMode() const override {
        return settings_.Read([](const RvSettings& s) { return s.rotation; });
    }
    void SetRotationMode(EZtRotationMode_t mode) override {
        // Refuses values outside the rotation enum before they are stored.
        CheckMember(PELKORA_OP(IZtReverseConverter, SetRotationMode), mode);
        settings_.Update([&](RvSettings& s) { s.rotation = mode; });
    }

private:
    std::vector<Feature> features() {
        std::vector<Feature> f;
        f.push_back(BoolFeature(
            "ReverseX", [this] { return GetReverseX(); }, [this](bool v) { SetReverseX(v); }));
        f.back().tooltip = "Mirror images horizontally.";
        f.push_back(BoolFeature(
            "ReverseY", [this] { return GetReverseY(); }, [this](bool v) { SetReverseY(v); }));
        f.back().tooltip = "Flip images vertically.";
        f.push_back(EnumFeature(
            "RotationMode", {{"Off", 0}, {"Clockwise90", 1}, {"Counterclockwise90", 2}},
            [this] { return static_cast<int64_t>(GetRotationMode()); },
            [this](int64_t v) { SetRotationMode(static_cast<EZtRotationMode_t>(static_cast<int32_t>(v))); }));
        f.back().tooltip = "Rotation after mirroring and flipping.";
        f.push_back(AlignmentFeature());
        return f;
    }
};

}  // namespace

Tarvo::IZtConverterReleasable* NewReverseConverter() { return new ReverseConverter(); }

}  // namespace pelkora_sdk::ip
