// edge_enhancement.cpp — EdgeEnhancement: unsharp masking against the 3 x 3 box mean, per Bayer sub-grid.
#include <cmath>

#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {

void edge_enhance(Frame& f, double strength, uint32_t threshold) {
    if (strength == 0) return;
    const uint32_t max = f.max();
    for (size_t c = 0; c < f.colour_planes(); ++c) {
        const std::vector<uint16_t> src = f.ch[c];  // the box reads unchanged neighbours
        for (const Grid& g : neighbourhood_grids(f)) {
            for (size_t gy = 0; gy < g.h; ++gy) {
                for (size_t gx = 0; gx < g.w; ++gx) {
                    uint32_t sum = 0;
                    for (ptrdiff_t dy = -1; dy <= 1; ++dy) {
                        const size_t y = g.y0 + reflect101(ptrdiff_t(gy) + dy, g.h) * g.step;
                        for (ptrdiff_t dx = -1; dx <= 1; ++dx)
                            sum += src[y * f.width + g.x0 + reflect101(ptrdiff_t(gx) + dx, g.w) * g.step];
                    }
                    const size_t i = (g.y0 + gy * g.step) * f.width + g.x0 + gx * g.step;
                    const double d = src[i] - sum / 9.0;
                    if (std::fabs(d) > threshold) f.ch[c][i] = round_clamp(src[i] + strength * d, max);
                }
            }
        }
    }
}

}  // namespace pelkora_sdk::ip
