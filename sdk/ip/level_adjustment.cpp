// level_adjustment.cpp — LevelAdjustment: tone curves from control points (piecewise linear or monotone
// cubic), range stretching and histogram equalisation, each as a table per channel.
#include <algorithm>
#include <cmath>

#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {
namespace {

// Fritsch–Carlson slopes, with the three-point end formula of the common PCHIP form.
std::vector<double> pchip_slopes(const std::vector<CurvePoint>& p) {
    const size_t n = p.size();
    // h holds interval widths and m secant slopes. The points need at least two entries and
    // strictly rising inputs, since each h divides.
    std::vector<double> h(n - 1), m(n - 1), d(n, 0.0);
    for (size_t k = 0; k + 1 < n; ++k) {
        h[k] = p[k + 1].input - p[k].input;
        m[k] = (p[k + 1].output - p[k].output) / h[k];
    }
    if (n == 2) return {m[0], m[0]};
    for (size_t k = 1; k + 1 < n; ++k) {
        // Where neighbouring secants differ in sign or one is zero, the slope stays 0, which keeps
        // the curve monotone there.
        if (m[k - 1] * m[k] <= 0) continue;
        const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
        // Weighted harmonic mean of the secants. With equal widths 1 and secants 1 and 3, w1 = w2
        // = 3, so d = 6 / (3 + 1) = 1.5.
        d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
    }
    auto edge = [](double h0, double h1, double m0, double m1) {
        double e = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
        // An end slope that opposes its secant is set to 0. When the secants change sign, it is
        // capped at three times the end secant.
        if (std::signbit(e) != std::signbit(m0) || e == 0 || m0 == 0) return 0.0;
        if (std::signbit(m0) != std::signbit(m1) && std::fabs(e) > 3 * std::fabs(m0)) return 3 * m0;
        return e;
    };
    d[0] = edge(h[0], h[1], m[0], m[1]);
    d[n - 1] = edge(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
    return d;
}

double evaluate(const std::vector<CurvePoint>& p, const std::vector<double>& d, Interpolation how, double t) {
    if (t <= p.front().input) return p.front().output;
    if (t >= p.back().input) return p.back().output;
    // k is the last point whose input is ≤ t. The ends are handled above, so k + 1 exists.
    const size_t k = size_t(std::upper_bound(p.begin(), p.end(), t, [](double v, const CurvePoint& q) { return v < q.input; }) -
                            p.begin()) - 1;
    const double h = p[k + 1].input - p[k].input, s = (t - p[k].input) / h;
    // For points (0,0), (0.5,0.8), (1,1) and t = 0.25: k = 0, s = 0.5, result 0.4.
    if (how == Interpolation::Linear) return p[k].output + s * (p[k + 1].output - p[k].output);
    const double s2 = s * s, s3 = s2 * s;
    // Cubic Hermite basis, with the slopes scaled by the interval width h.
    return (2 * s3 - 3 * s2 + 1) * p[k].output + (s3 - 2 * s2 + s) * h * d[k] + (-2 * s3 + 3 * s2) * p[k + 1].output +
           (s3 - s2) * h * d[k + 1];
}

std::vector<uint16_t> identity(uint32_t max) {
    std::vector<uint16_t> t(size_t(max) + 1);
    for (uint32_t v = 0; v <= max; ++v) t[v] = uint16_t(v);
    return t;
}

}  // namespace

std::vector<uint16_t> curve_table(unsigned bits, const std::vector<CurvePoint>& points, Interpolation how) {
    const uint32_t max = (1u << bits) - 1;
    if (points.empty()) return identity(max);
    const std::vector<double> d = how == Interpolation::Curve ? pchip_slopes(points) : std::vector<double>{};
    std::vector<uint16_t> t(size_t(max) + 1);
    // Curve points live in [0,1] on both axes; each input sample is normalised, evaluated and
    // scaled back to the depth.
    for (uint32_t v = 0; v <= max; ++v) t[v] = round_clamp(evaluate(points, d, how, double(v) / max) * max, max);
    return t;
}

std::vector<uint16_t> range_table(const std::vector<uint16_t>& plane, unsigned bits) {
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> t = identity(max);
    if (plane.empty()) return t;
    const auto [lo, hi] = std::minmax_element(plane.begin(), plane.end());
    if (*lo == *hi) return t;
    // The plane's lowest value maps to 0 and its highest to max. For 8 bits with lo 50 and hi 100,
    // v = 75 gives 25 · 255 / 50 = 127.5 before rounding.
    for (uint32_t v = *lo; v <= *hi; ++v) t[v] = round_clamp(double(v - *lo) * max / double(*hi - *lo), max);
    return t;
}

std::vector<uint16_t> equalize_table(const std::vector<uint16_t>& plane, unsigned bits) {
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> t = identity(max);
    std::vector<uint64_t> cdf(size_t(max) + 1, 0);
    // Samples must not exceed the depth's maximum, since each one indexes the histogram.
    for (uint16_t v : plane) ++cdf[v];
    for (size_t v = 1; v < cdf.size(); ++v) cdf[v] += cdf[v - 1];
    const uint64_t total = plane.size();
    uint64_t cdf_min = 0;
    for (uint64_t c : cdf)
        if (c) {
            // The count at the smallest value present, so that value maps to 0.
            cdf_min = c;
            break;
        }
    if (total == cdf_min) return t;  // a constant channel (or none at all) stays as it is
    for (uint32_t v = 0; v <= max; ++v)
        t[v] = cdf[v] < cdf_min ? 0 : round_clamp(double(cdf[v] - cdf_min) / double(total - cdf_min) * max, max);
    return t;
}

}  // namespace pelkora_sdk::ip
