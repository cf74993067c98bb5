// color_transformation.cpp — ColorTransformation: a 3 x 4 colour matrix, then hue rotation and chroma scale
// in BT.601 YCbCr. Everything stays in double until the one rounding at the end.
#include <cmath>
#include <numbers>

#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {

void colour_transform(Frame& f, const ColourTransform& t) {
    const bool rotate = t.hue != 0 || t.saturation != 0;
    if (!t.enabled && !rotate) return;
    const double angle = t.hue * std::numbers::pi / 180.0;
    const double k = std::max(0.0, 1.0 + t.saturation / 100.0);
    const double cs = std::cos(angle) * k, sn = std::sin(angle) * k;
    const auto& m = t.values;
    const uint32_t max = f.max();
    for (size_t i = 0; i < f.pixels(); ++i) {
        double r = f.ch[ChR][i], g = f.ch[ChG][i], b = f.ch[ChB][i];
        if (t.enabled) {
            const double r2 = m[0] * r + m[1] * g + m[2] * b + m[3];
            const double g2 = m[4] * r + m[5] * g + m[6] * b + m[7];
            const double b2 = m[8] * r + m[9] * g + m[10] * b + m[11];
            r = r2, g = g2, b = b2;
        }
        if (rotate) {
            // Chroma centred at zero: the half-scale offset of full-range YCbCr cancels out.
            const double y = 0.299 * r + 0.587 * g + 0.114 * b;
            const double cb = (b - y) / 1.772, cr = (r - y) / 1.402;
            const double cb2 = cb * cs - cr * sn, cr2 = cb * sn + cr * cs;
            r = y + 1.402 * cr2;
            b = y + 1.772 * cb2;
            g = (y - 0.299 * r - 0.114 * b) / 0.587;
        }
        f.ch[ChR][i] = round_clamp(r, max);
        f.ch[ChG][i] = round_clamp(g, max);
        f.ch[ChB][i] = round_clamp(b, max);
    }
}

}  // namespace pelkora_sdk::ip
