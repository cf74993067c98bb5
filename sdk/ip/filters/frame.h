// frame.h — what the filters compute on: an image unpacked into planes of 16-bit samples, with the
// kernels that every filter family shares. Kernels take plain frames, so they are tested without images.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ip/cpu_level.h"

namespace pelkora_sdk::ip {

enum class Layout : uint8_t { Mono, Bayer, Colour };

// Colour sites of a Bayer mosaic; also the defective-pixel threshold targets 1 to 4 minus one.
enum Site : uint8_t { SiteR = 0, SiteGr = 1, SiteGb = 2, SiteB = 3 };

// Channel order of colour frames, whatever the memory order of the format.
enum Channel : uint8_t { ChR = 0, ChG = 1, ChB = 2, ChA = 3 };

struct Frame {
    size_t width = 0, height = 0;
    unsigned bits = 8;
    Layout layout = Layout::Mono;
    std::array<uint8_t, 4> cfa{};           // Bayer: the sites at (0,0), (1,0), (0,1), (1,1)
    bool alpha = false;                     // colour with a fourth, untouched channel
    std::vector<std::vector<uint16_t>> ch;  // mono and Bayer: one plane; colour: R, G, B (, A)

    uint32_t max() const { return (1u << bits) - 1; }
    size_t pixels() const { return width * height; }
    // Planes a filter changes: alpha passes unchanged.
    size_t colour_planes() const { return layout == Layout::Colour ? 3 : 1; }
    Site site(size_t x, size_t y) const { return Site(cfa[(y & 1) * 2 + (x & 1)]); }
    // R 0, G 1, B 2 of a plane sample: colour planes are themselves; a Bayer site gives both greens G.
    size_t colour_of(size_t plane, size_t x, size_t y) const {
        if (layout != Layout::Bayer) return plane;
        const Site s = site(x, y);
        return s == SiteR ? 0 : s == SiteB ? 2 : 1;
    }
    bool same_shape(const Frame& o) const {
        return width == o.width && height == o.height && bits == o.bits && layout == o.layout && cfa == o.cfa &&
               alpha == o.alpha;
    }
};

// A frame of the given shape with zeroed planes.
Frame make_frame(size_t width, size_t height, unsigned bits, Layout layout, bool alpha = false,
                 std::array<uint8_t, 4> cfa = {SiteR, SiteGr, SiteGb, SiteB});

// Rounded half away from zero, then clamped to [0, max].
inline uint16_t round_clamp(double v, uint32_t max) {
    if (!(v > 0)) return 0;  // NaN included
    const double r = std::round(v);
    return r >= max ? uint16_t(max) : uint16_t(r);
}

// Reflect-101 index for an offset of at most one step outside [0, n).
inline size_t reflect101(ptrdiff_t i, size_t n) {
    if (n == 1) return 0;
    if (i < 0) return size_t(-i);
    if (size_t(i) >= n) return 2 * n - 2 - size_t(i);
    return size_t(i);
}

// One plane seen through a step (1, or 2 for a Bayer colour sub-grid) from an origin.
struct Grid {
    size_t x0, y0, step, w, h;  // w, h: positions of the sub-grid
};
// The sub-grids a neighbourhood filter works on separately: one for mono and colour, four for Bayer.
std::vector<Grid> neighbourhood_grids(size_t width, size_t height, bool bayer);
inline std::vector<Grid> neighbourhood_grids(const Frame& f) {
    return neighbourhood_grids(f.width, f.height, f.layout == Layout::Bayer);
}

// Calls row(g, gy, above, at, below) for every row of every sub-grid of one plane, the three rows of the
// 3 x 3 window gathered into contiguous buffers of g.w + 2 samples with one reflect-101 sample at each end,
// so a kernel runs over whole rows without a border test (and the compiler can vectorise it). The source
// rows are read from a copy: a kernel may write its results into the plane as it goes.
void for_each_window_row(Frame& f, size_t plane,
                         const std::function<void(const Grid& g, size_t gy, const uint16_t* above, const uint16_t* at,
                                                  const uint16_t* below)>& row);
// Where sample gx of row gy of grid g lies in its plane.
inline size_t grid_index(const Frame& f, const Grid& g, size_t gx, size_t gy) {
    return (g.y0 + gy * g.step) * f.width + g.x0 + gx * g.step;
}

// --- kernels (each in the file of its filter) ---

std::vector<uint16_t> gamma_table(unsigned bits, double gamma);  // round(max (v/max)^(1/g))
void apply_table(Frame& f, const std::vector<uint16_t>& table);  // every plane but alpha
// The same on 8-bit image lines (`pitch` bytes apart, `channels` bytes a pixel), through a byte table, the
// fourth byte of a pixel kept where keep_alpha; `level`: the instruction sets it may use (every level gives
// the same bytes; tests and benchmarks pick one).
void table8_lines(uint8_t* data, size_t width, size_t height, size_t pitch, size_t channels, bool keep_alpha,
                  const std::array<uint8_t, 256>& table, CpuLevel level = cpu_level());
// The same with a table for each byte of a pixel (tables.size() bytes a pixel; a null table keeps the byte).
void tables8_lines(uint8_t* data, size_t width, size_t height, size_t pitch,
                   const std::vector<const std::array<uint8_t, 256>*>& tables, CpuLevel level = cpu_level());
void apply_tables(Frame& f, const std::array<const std::vector<uint16_t>*, 3>& per_channel);

struct ColourTransform {
    bool enabled = false;
    std::array<double, 12> values{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // row-major 3 x (3 gains + offset)
    double hue = 0, saturation = 0;
};
void colour_transform(Frame& f, const ColourTransform& t);

void edge_enhance(Frame& f, double strength, uint32_t threshold);

struct Balance {
    std::array<double, 6> ratio{1, 1, 1, 1, 1, 1};  // R, G, B, Y, Cb, Cr
    std::array<int32_t, 6> before{}, after{};
};
void balance(Frame& f, const Balance& b);  // R, G, B of colour and Bayer frames
void balance_ycbcr422(uint8_t* data, size_t width, size_t height, size_t pitch, const Balance& b);
std::array<double, 3> grey_world_ratios(const Frame& f);  // R, G, B

void median3x3(Frame& f);
// The same median in place on 8-bit image lines (`pitch` bytes apart), without sample planes: `channels`
// samples a pixel, each filtered on its own, `filtered` of them (all, or 3 of 4: alpha, the fourth, keeps its
// value); a Bayer mosaic (one channel) on each of its four sub-grids. Gives exactly what median3x3 gives on
// the frame of those samples, on every `level`.
void median3x3_bytes(uint8_t* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered,
                     bool bayer, CpuLevel level = cpu_level());
// The same on 16-bit samples (`pitch` in samples), every sample above `max` first taken as `max`, as unpacking
// does: alpha included.
void median3x3_words(uint16_t* data, size_t width, size_t height, size_t pitch, size_t channels, size_t filtered,
                     bool bayer, uint16_t max, CpuLevel level = cpu_level());
// Mean frames of the calibrating filters: 64-bit sums per sample.
struct MeanFrame {
    Frame shape;  // geometry and layout; its planes hold nothing
    std::vector<std::vector<uint64_t>> sums;
    uint64_t count = 0;
    void add(const Frame& f);
    double at(size_t plane, size_t i) const { return double(sums[plane][i]) / double(count); }
};
void subtract_dark(Frame& f, const MeanFrame& dark);
enum class FlatMode { Off, Multiplication, Addition };
void flat_field(Frame& f, const MeanFrame& flat, FlatMode mode, uint32_t target);

// Index 0 the low-luminance part, 1 the high-luminance part.
struct ChromaParts {
    std::array<uint32_t, 2> threshold{32, 224}, suppression{0, 0};
};
void chroma_suppress(Frame& f, const ChromaParts& p);

// --- measuring kernels ---

// A pixel component of the pixel module's table: kind << 24 | bits << 16 (Mono 1, R 2, G 3, B 4).
inline int32_t component_id(unsigned kind, unsigned bits) { return int32_t(kind << 24 | bits << 16); }

// What a measuring filter reports on: the one mono plane; R, G, B planes; or Bayer sites of one colour.
struct Component {
    int32_t id;
    size_t plane;
    int colour;  // -1: every sample of the plane; 0, 1, 2: only Bayer sites of R, G (both greens), B
    bool has(const Frame& f, size_t x, size_t y) const { return colour < 0 || int(f.colour_of(plane, x, y)) == colour; }
};
std::vector<Component> measured_components(const Frame& f);

struct Region {
    size_t x = 0, y = 0, w = 0, h = 0;
};

// Frames of one signal-to-noise measurement: exact 64-bit sums per pixel and per frame.
class SNAccumulator {
public:
    struct Item {
        int32_t component;
        uint64_t pixel_count;
        double average, temporal_sd, frame_sd;
    };
    void clear();
    uint64_t frames() const { return frames_; }
    bool fits(const Frame& f, const Region& r) const;  // the same shape and region as the first frame
    void add(const Frame& f, const Region& r);         // first frame: any; later ones must fit
    std::vector<Item> result() const;

private:
    Frame shape_;
    Region region_;
    std::vector<Component> components_;
    std::vector<uint64_t> sum_, squares_;                                 // per region sample, plane-major
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> frame_sums_;  // per component, per frame
    uint64_t frames_ = 0;
};

enum class GraphType { Histogram = 1, Vertical = 2, Horizontal = 3 };
// One computed graph: info items in enumeration order (component, theoretical maximum, index of the
// maximum, maximum, integration count), values of 32 bits (histogram) or 64 bits (integrations).
struct GraphValues {
    GraphType type;
    std::array<uint32_t, 5> info{};
    unsigned value_bits = 32;
    std::vector<uint64_t> values;
};
std::vector<GraphValues> compute_graphs(const Frame& f, const Region& r, GraphType type);
// The histogram of one 8-bit sample a pixel on image lines `pitch` bytes apart: what compute_graphs gives
// for the Mono8 frame of those lines. It counts samples one by one, or neighbours two at a time where a look at
// the lines finds them close together (the tests pick each way on every picture).
enum class Counting { Chosen, Samples, Pairs };
GraphValues histogram8(const uint8_t* data, size_t pitch, const Region& r, int32_t component,
                       Counting how = Counting::Chosen);

// Defective-pixel detection of one frame: appends to `found` (scan order) the positions not yet in `seen`.
struct DefectRecord {
    uint64_t x, y;
    double evaluation, reference, delta_ratio;
};
struct DefectSettings {
    std::array<double, 5> threshold{0.25, 0.25, 0.25, 0.25, 0.25};  // Mono, Red, GreenR, GreenB, Blue
    bool whole_image = false;
    size_t peripheral = 2;
};
// At most `limit` records are kept; `overflow` is set when more were defective.
void detect_defects(const Frame& f, const DefectSettings& s, std::vector<DefectRecord>& found,
                    std::unordered_set<uint64_t>& seen, size_t limit, bool& overflow);

struct CurvePoint {
    double input, output;
};
enum class Interpolation { Linear, Curve };
// round(curve(v / max) x max) for every v; no points is the identity. Points sorted by distinct inputs.
std::vector<uint16_t> curve_table(unsigned bits, const std::vector<CurvePoint>& points, Interpolation how);
std::vector<uint16_t> range_table(const std::vector<uint16_t>& plane, unsigned bits);     // constant: identity
std::vector<uint16_t> equalize_table(const std::vector<uint16_t>& plane, unsigned bits);  // constant: identity

}  // namespace pelkora_sdk::ip
