// filter_frame.cpp — frames of samples and the pieces the filter kernels share.
#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {

// Alpha is kept only for the Colour layout, so a Colour frame gets four planes with alpha and
// three without, and any other layout gets a single plane; every plane holds width × height
// samples, all zero.
Frame make_frame(size_t width, size_t height, unsigned bits, Layout layout, bool alpha, std::array<uint8_t, 4> cfa) {
    Frame f;
    f.width = width;
    f.height = height;
    f.bits = bits;
    f.layout = layout;
    f.alpha = layout == Layout::Colour && alpha;
    f.cfa = cfa;
    const size_t planes = layout == Layout::Colour ? (f.alpha ? 4 : 3) : 1;
    f.ch.assign(planes, std::vector<uint16_t>(width * height, 0));
    return f;
}

// A non-Bayer frame is one grid with step 1 over the whole image. A Bayer frame gets up to four
// step-2 grids, one per origin (0 or 1, 0 or 1), with counts rounded up: for width 5, origin x 0
// gives 3 columns (0, 2, 4) and origin x 1 gives 2 (1, 3).
std::vector<Grid> neighbourhood_grids(const Frame& f) {
    if (f.layout != Layout::Bayer) return {{0, 0, 1, f.width, f.height}};
    std::vector<Grid> grids;
    for (size_t y0 = 0; y0 < 2 && y0 < f.height; ++y0)
        for (size_t x0 = 0; x0 < 2 && x0 < f.width; ++x0)
            grids.push_back({x0, y0, 2, (f.width - x0 + 1) / 2, (f.height - y0 + 1) / 2});
    return grids;
}

// Each sample value is used directly as an index into the table, so the table must have an entry
// for every value that can occur.
void apply_table(Frame& f, const std::vector<uint16_t>& table) {
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (uint16_t& v : f.ch[c]) v = table[v];
}

// A null entry leaves that plane unchanged.
void apply_tables(Frame& f, const std::array<const std::vector<uint16_t>*, 3>& per_channel) {
    for (size_t c = 0; c < f.colour_planes(); ++c)
        if (per_channel[c])
            for (uint16_t& v : f.ch[c]) v = (*per_channel[c])[v];
}

// The first frame fixes the shape (its fields, without samples) and the 64-bit sums. Later frames
// are indexed by the first frame's plane count and their own pixel count, so they must match it.
void MeanFrame::add(const Frame& f) {
    if (count == 0) {
        shape = f;
        shape.ch.clear();
        sums.assign(f.colour_planes(), std::vector<uint64_t>(f.pixels(), 0));
    }
    for (size_t c = 0; c < sums.size(); ++c)
        for (size_t i = 0; i < f.pixels(); ++i) sums[c][i] += f.ch[c][i];
    ++count;
}

}  // namespace pelkora_sdk::ip
