// defective_pixel_detection.cpp — DefectivePixelDetection: pixels far from the mean of their own colour,
// over the whole image or a window around them (window sums from a summed-area table per colour sub-grid).
#include <cmath>

#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {

void detect_defects(const Frame& f, const DefectSettings& s, std::vector<DefectRecord>& found,
                    std::unordered_set<uint64_t>& seen, size_t limit, bool& overflow) {
    const double max = f.max();
    const std::vector<uint16_t>& plane = f.ch[0];
    // Sub-grid of each position: one for mono, four Bayer sites; each a threshold target.
    const std::vector<Grid> grids = neighbourhood_grids(f);
    struct Table {
        std::vector<uint64_t> sat;  // (w + 1) x (h + 1) summed-area table
        double mean = 0;
        size_t target = 0;
    };
    std::vector<Table> tables(grids.size());
    for (size_t k = 0; k < grids.size(); ++k) {
        const Grid& g = grids[k];
        Table& t = tables[k];
        t.target = f.layout == Layout::Bayer ? 1 + f.site(g.x0, g.y0) : 0;
        t.sat.assign((g.w + 1) * (g.h + 1), 0);
        for (size_t gy = 0; gy < g.h; ++gy) {
            uint64_t row = 0;
            for (size_t gx = 0; gx < g.w; ++gx) {
                row += plane[(g.y0 + gy * g.step) * f.width + g.x0 + gx * g.step];
                t.sat[(gy + 1) * (g.w + 1) + gx + 1] = t.sat[gy * (g.w + 1) + gx + 1] + row;
            }
        }
        t.mean = double(t.sat.back()) / double(g.w * g.h);
    }
    const size_t kr = s.peripheral;
    for (size_t y = 0; y < f.height; ++y) {
        for (size_t x = 0; x < f.width; ++x) {
            const size_t k = f.layout == Layout::Bayer ? (y & 1) * 2 + (x & 1) : 0;
            const Grid& g = grids[k];
            const Table& t = tables[k];
            const double v = plane[y * f.width + x];
            double reference = t.mean;
            if (!s.whole_image) {
                const size_t gx = (x - g.x0) / g.step, gy = (y - g.y0) / g.step;
                const size_t x0 = gx > kr ? gx - kr : 0, y0 = gy > kr ? gy - kr : 0;
                const size_t x1 = std::min(g.w, gx + kr + 1), y1 = std::min(g.h, gy + kr + 1);
                const size_t stride = g.w + 1;
                const uint64_t sum = t.sat[y1 * stride + x1] - t.sat[y0 * stride + x1] - t.sat[y1 * stride + x0] +
                                     t.sat[y0 * stride + x0];
                const size_t n = (x1 - x0) * (y1 - y0) - 1;
                if (n == 0) continue;  // a lone pixel has nothing to compare with
                reference = (double(sum) - v) / double(n);
            }
            const double ratio = (v - reference) / max;
            if (!(std::fabs(ratio) > s.threshold[t.target])) continue;
            if (!seen.insert(uint64_t(y) << 32 | x).second) continue;
            if (found.size() >= limit) {
                overflow = true;
                continue;
            }
            found.push_back({x, y, v, reference, ratio});
        }
    }
}

}  // namespace pelkora_sdk::ip
