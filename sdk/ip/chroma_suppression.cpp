// chroma_suppression.cpp — ChromaSuppression: pulls colours towards their luma in dark and bright parts.
#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {

void chroma_suppress(Frame& f, const ChromaParts& p) {
    const uint32_t max = f.max();
    // A suppression of 0 gives a factor of 1, leaving colour unchanged, and 255 gives 0, which is
    // pure grey; 51 gives 0.8.
    const double k_low = 1.0 - p.suppression_low / 255.0, k_high = 1.0 - p.suppression_high / 255.0;
    for (size_t i = 0; i < f.pixels(); ++i) {
        const double r = f.ch[ChR][i], g = f.ch[ChG][i], b = f.ch[ChB][i];
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        // Luma is rescaled to 0..255, so the thresholds compare on an 8-bit scale whatever the
        // frame's bit depth.
        const double y8 = std::round(y * 255.0 / max);
        const double k = y8 <= p.threshold_low ? k_low : y8 >= p.threshold_high ? k_high : 1.0;
        if (k == 1.0) continue;
        // Each channel keeps the fraction k of its distance from the luma.
        f.ch[ChR][i] = round_clamp(y + k * (r - y), max);
        f.ch[ChG][i] = round_clamp(y + k * (g - y), max);
        f.ch[ChB][i] = round_clamp(y + k * (b - y), max);
    }
}

}  // namespace pelkora_sdk::ip
