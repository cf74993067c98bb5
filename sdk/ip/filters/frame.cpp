// frame.cpp — frames of samples and the pieces the filter kernels share.
#include "ip/filters/frame.h"

namespace pelkora_sdk::ip {

Frame make_frame(size_t width, size_t height, unsigned bits, Layout layout, bool alpha, std::array<uint8_t, 4> cfa) {
    Frame f;
    f.width = width;
    f.height = height;
    f.bits = bits;
    f.layout = layout;
    // Alpha is kept only for colour frames. Mono and Bayer frames always have one plane.
    f.alpha = layout == Layout::Colour && alpha;
    f.cfa = cfa;
    const size_t planes = layout == Layout::Colour ? (f.alpha ? 4 : 3) : 1;
    f.ch.assign(planes, std::vector<uint16_t>(width * height, 0));
    return f;
}

std::vector<Grid> neighbourhood_grids(size_t width, size_t height, bool bayer) {
    if (!bayer) return {{0, 0, 1, width, height}};
    std::vector<Grid> grids;
    for (size_t y0 = 0; y0 < 2 && y0 < height; ++y0)
        for (size_t x0 = 0; x0 < 2 && x0 < width; ++x0)
            grids.push_back({x0, y0, 2, (width - x0 + 1) / 2, (height - y0 + 1) / 2});
    return grids;
}

void for_each_window_row(
    Frame& f, size_t plane,
    const std::function<void(const Grid&, size_t, const uint16_t*, const uint16_t*, const uint16_t*)>& row) {
    const std::vector<uint16_t>& src = f.ch[plane];
    for (const Grid& g : neighbourhood_grids(f)) {
        // Three padded rows roll down the sub-grid, row r in ring[r % 3]: a row is gathered before the
        // kernel writes over it, so the kernel may write each result straight into the plane.
        std::vector<uint16_t> ring[3];
        auto gather = [&](size_t gy) {
            std::vector<uint16_t>& out = ring[gy % 3];
            out.resize(g.w + 2);
            const uint16_t* in = src.data() + (g.y0 + gy * g.step) * f.width + g.x0;
            for (size_t gx = 0; gx < g.w; ++gx) out[gx + 1] = in[gx * g.step];
            // The ends mirror the second sample from each side: out[0] copies sample 1. For w = 1,
            // reflect101 gives 0, so both ends copy the single sample.
            out[0] = out[1 + reflect101(-1, g.w)];
            out[g.w + 1] = out[1 + reflect101(ptrdiff_t(g.w), g.w)];
        };
        // Row -1 reads row 1, and row h reads row h-2. The three ring slots hold rows gy-1, gy and
        // gy+1.
        auto at = [&](ptrdiff_t gy) { return ring[reflect101(gy, g.h) % 3].data(); };
        gather(0);
        for (size_t gy = 0; gy < g.h; ++gy) {
            // Row gy+1 goes into the slot of row gy-2, which is no longer needed. It is gathered
            // before row() runs, so row -1 (reflected to row 1) is ready when gy is 0.
            if (gy + 1 < g.h) gather(gy + 1);
            row(g, gy, at(ptrdiff_t(gy) - 1), at(ptrdiff_t(gy)), at(ptrdiff_t(gy) + 1));
        }
    }
}

void apply_table(Frame& f, const std::vector<uint16_t>& table) {
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (uint16_t& v : f.ch[c]) v = table[v];
}

void apply_tables(Frame& f, const std::array<const std::vector<uint16_t>*, 3>& per_channel) {
    for (size_t c = 0; c < f.colour_planes(); ++c)
        if (per_channel[c])
            for (uint16_t& v : f.ch[c]) v = (*per_channel[c])[v];
}

void MeanFrame::add(const Frame& f) {
    // The first frame fixes the shape, with its planes cleared, and sizes the sums to its colour
    // planes only. Later frames are added without a shape check here.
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
