// noise_reduction.cpp — NoiseReduction: 3 x 3 median per Bayer sub-grid, or subtraction of a dark frame.
#include <algorithm>

#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {

void median3x3(Frame& f) {
    for (size_t c = 0; c < f.colour_planes(); ++c) {
        const std::vector<uint16_t> src = f.ch[c];
        for (const Grid& g : neighbourhood_grids(f)) {
            for (size_t gy = 0; gy < g.h; ++gy) {
                size_t rows[3];
                for (int d = 0; d < 3; ++d) rows[d] = (g.y0 + reflect101(ptrdiff_t(gy) + d - 1, g.h) * g.step) * f.width;
                for (size_t gx = 0; gx < g.w; ++gx) {
                    uint16_t win[9];
                    int n = 0;
                    for (int dx = -1; dx <= 1; ++dx) {
                        const size_t x = g.x0 + reflect101(ptrdiff_t(gx) + dx, g.w) * g.step;
                        for (size_t r : rows) win[n++] = src[r + x];
                    }
                    std::nth_element(win, win + 4, win + 9);
                    f.ch[c][(g.y0 + gy * g.step) * f.width + g.x0 + gx * g.step] = win[4];
                }
            }
        }
    }
}

void subtract_dark(Frame& f, const MeanFrame& dark) {
    const uint32_t max = f.max();
    for (size_t c = 0; c < f.colour_planes(); ++c)
        for (size_t i = 0; i < f.pixels(); ++i) f.ch[c][i] = round_clamp(f.ch[c][i] - dark.at(c, i), max);
}

}  // namespace pelkora_sdk::ip
