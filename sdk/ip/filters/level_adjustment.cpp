// level_adjustment.cpp — LevelAdjustment: tone curves from control points (piecewise linear or monotone
// cubic), range stretching and histogram equalisation, each as a table per channel.
#include <algorithm>
#include <cmath>

#include "ip/filters/filter_object.h"
#include "ip/filters/line_image.h"

namespace pelkora_sdk::ip {
namespace {

// Fritsch–Carlson slopes, with the three-point end formula of the common PCHIP form.
std::vector<double> pchip_slopes(const std::vector<CurvePoint>& p) {
    const size_t n = p.size();
    std::vector<double> h(n - 1), m(n - 1), d(n, 0.0);
    for (size_t k = 0; k + 1 < n; ++k) {
        h[k] = p[k + 1].input - p[k].input;
        m[k] = (p[k + 1].output - p[k].output) / h[k];
    }
    // With only two points both end slopes equal the one secant, so the cubic Hermite segment
    // reduces to the straight line between them.
    if (n == 2) return {m[0], m[0]};
    for (size_t k = 1; k + 1 < n; ++k) {
        // Where the neighbouring secants differ in sign or one is flat, the point is a local
        // extreme or sits on a plateau, so its slope stays 0 and the curve cannot overshoot there.
        if (m[k - 1] * m[k] <= 0) continue;
        const double w1 = 2 * h[k] + h[k - 1], w2 = h[k] + 2 * h[k - 1];
        // Weighted harmonic mean of the two secants. For points (0,0), (0.5,0.25), (1,1): h is 0.5
        // and 0.5, m is 0.5 and 1.5, and w1 = w2 = 1.5, so d[1] = 3 / (3 + 1) = 0.75.
        d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k]);
    }
    auto edge = [](double h0, double h1, double m0, double m1) {
        double e = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
        // An end slope whose sign differs from the first secant's, or that is zero, becomes 0. In
        // the example above, d[0] = ((1 + 0.5) * 0.5 - 0.5 * 1.5) / 1 = 0.
        if (std::signbit(e) != std::signbit(m0) || e == 0 || m0 == 0) return 0.0;
        if (std::signbit(m0) != std::signbit(m1) && std::fabs(e) > 3 * std::fabs(m0)) return 3 * m0;
        return e;
    };
    d[0] = edge(h[0], h[1], m[0], m[1]);
    // The last slope applies the same formula mirrored, taking the last two intervals in reverse
    // order; with three points h[n - 3] is h[0].
    d[n - 1] = edge(h[n - 2], h[n - 3], m[n - 2], m[n - 3]);
    return d;
}

double evaluate(const std::vector<CurvePoint>& p, const std::vector<double>& d, Interpolation how, double t) {
    // Outside the points' inputs the curve is flat at the first or last output.
    if (t <= p.front().input) return p.front().output;
    if (t >= p.back().input) return p.back().output;
    // k is the last point whose input is at most t. Since t lies strictly inside the range, k is
    // from 0 to n - 2 and s falls in [0, 1).
    const size_t k =
        size_t(std::upper_bound(p.begin(), p.end(), t, [](double v, const CurvePoint& q) { return v < q.input; }) -
               p.begin()) -
        1;
    const double h = p[k + 1].input - p[k].input, s = (t - p[k].input) / h;
    if (how == Interpolation::Linear) return p[k].output + s * (p[k + 1].output - p[k].output);
    const double s2 = s * s, s3 = s2 * s;
    // Cubic Hermite basis on segment k, using the slopes d scaled by the segment's width h.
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
    // bits must be below 32 so the shift is defined. At 8 bits max is 255, and every table has max
    // + 1 entries.
    const uint32_t max = (1u << bits) - 1;
    // No points (a component set with count 0) means an identity table.
    if (points.empty()) return identity(max);
    const std::vector<double> d = how == Interpolation::Curve ? pchip_slopes(points) : std::vector<double>{};
    std::vector<uint16_t> t(size_t(max) + 1);
    // Each level v is mapped into [0, 1], put through the curve, scaled back by max and passed
    // through round_clamp. With the default points (0,0), (1,1) and linear interpolation, v = 100
    // gives 100/255, then 100.
    for (uint32_t v = 0; v <= max; ++v) t[v] = round_clamp(evaluate(points, d, how, double(v) / max) * max, max);
    return t;
}

// Values from lo to hi stretch linearly onto 0 to max, and entries outside that span stay as the
// identity. At 8 bits, with lo 20 and hi 220, v = 120 gives 100 * 255 / 200 = 127.5 before
// round_clamp.
std::vector<uint16_t> range_table(const std::vector<uint16_t>& plane, unsigned bits) {
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> t = identity(max);
    if (plane.empty()) return t;
    const auto [lo, hi] = std::minmax_element(plane.begin(), plane.end());
    // A constant or empty plane has no span to stretch, so it keeps the identity.
    if (*lo == *hi) return t;
    for (uint32_t v = *lo; v <= *hi; ++v) t[v] = round_clamp(double(v - *lo) * max / double(*hi - *lo), max);
    return t;
}

std::vector<uint16_t> equalize_table(const std::vector<uint16_t>& plane, unsigned bits) {
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> t = identity(max);
    std::vector<uint64_t> cdf(size_t(max) + 1, 0);
    // Each sample indexes the histogram directly, so samples must be at most max.
    for (uint16_t v : plane) ++cdf[v];
    for (size_t v = 1; v < cdf.size(); ++v) cdf[v] += cdf[v - 1];
    const uint64_t total = plane.size();
    // cdf_min is the count up to the lowest value present, which becomes 0 in the output.
    uint64_t cdf_min = 0;
    for (uint64_t c : cdf)
        if (c) {
            cdf_min = c;
            break;
        }
    if (total == cdf_min) return t;  // a constant channel (or none at all) stays as it is
    for (uint32_t v = 0; v <= max; ++v)
        t[v] = cdf[v] < cdf_min ? 0 : round_clamp(double(cdf[v] - cdf_min) / double(total - cdf_min) * max, max);
    return t;
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

using Tarvo::EZtLevelAdjustmentCorrectionPointsInterpolationMode_t;
using Tarvo::EZtLevelAdjustmentMode_t;

// SetLevelAdjustmentCorrectionPoints accepts a non-empty curve of 2 to this many points.
constexpr uint32_t kMaxPoints = 1024;

struct LevelSettings {
    EZtLevelAdjustmentMode_t mode = EZtLevelAdjustmentMode_t::Off;
    EZtLevelAdjustmentCorrectionPointsInterpolationMode_t how =
        EZtLevelAdjustmentCorrectionPointsInterpolationMode_t::Linear;
    std::array<std::vector<CurvePoint>, 4> points;  // Mono, R, G, B
    // Every slot starts as the straight line from (0,0) to (1,1), whose table is the identity.
    LevelSettings() { points.fill({{0, 0}, {1, 1}}); }
};

class LevelAdjustmentFilter final : public SimpleFilter<LevelSettings, Tarvo::IZtLevelAdjustmentFilter> {
public:
    LevelAdjustmentFilter()
        : SimpleFilter(Tarvo::EZtFilterType_t::LevelAdjustment, PELKORA_IFACE(IZtLevelAdjustmentFilter)) {
        set_features(
            {EnumFeature(
                 "LevelAdjustmentMode",
                 {{"Off", 0}, {"Manual_Points", 1}, {"Auto_RangeAdjustment", 2}, {"Auto_HistogramEqualization", 3}},
                 [this] { return int64_t(GetLevelAdjustmentMode()); },
                 [this](int64_t v) { SetLevelAdjustmentMode(EZtLevelAdjustmentMode_t(v)); }),
             EnumFeature(
                 "LevelAdjustmentCorrectionPointsInterpolationMode", {{"Linear", 0}, {"Curve", 1}},
                 [this] { return int64_t(GetLevelAdjustmentCorrectionPointsInterpolationMode()); },
                 [this](int64_t v) {
                     SetLevelAdjustmentCorrectionPointsInterpolationMode(
                         EZtLevelAdjustmentCorrectionPointsInterpolationMode_t(v));
                 })});
    }
    EZtLevelAdjustmentMode_t GetLevelAdjustmentMode() const override { return s_.Copy().mode; }
    void SetLevelAdjustmentMode(EZtLevelAdjustmentMode_t mode) override {
        CheckMember(PELKORA_OP(IZtLevelAdjustmentFilter, SetLevelAdjustmentMode), mode);
        s_.Update([&](LevelSettings& s) { s.mode = mode; });
    }
    EZtLevelAdjustmentCorrectionPointsInterpolationMode_t GetLevelAdjustmentCorrectionPointsInterpolationMode()
        const override {
        return s_.Copy().how;
    }
    void SetLevelAdjustmentCorrectionPointsInterpolationMode(
        EZtLevelAdjustmentCorrectionPointsInterpolationMode_t how) override {
        CheckMember(PELKORA_OP(IZtLevelAdjustmentFilter, SetLevelAdjustmentCorrectionPointsInterpolationMode), how);
        s_.Update([&](LevelSettings& s) { s.how = how; });
    }
    void GetLevelAdjustmentCorrectionPoints(Tarvo::EZtPixelComponent_t component, uint32_t* count,
                                            Tarvo::ZtLevelAdjustPoint* points) override {
        static constexpr const char* kOp = PELKORA_OP(IZtLevelAdjustmentFilter, GetLevelAdjustmentCorrectionPoints);
        // The component is checked before count, so a bad component is reported even when count is
        // null.
        const size_t k = slot(component, kOp);
        CheckNotNull(kOp, count, "count");
        const std::vector<CurvePoint> have = s_.Read([&](const LevelSettings& s) { return s.points[k]; });
        // With no array the call is a size query: *count receives the number of stored points.
        if (!points) {
            *count = uint32_t(have.size());
            return;
        }
        // *count is the caller's capacity on the way in and the number written on the way out.
        // With 5 points stored and room for 3, the first 3 by input come back and *count becomes
        // 3.
        const uint32_t n = std::min(*count, uint32_t(have.size()));
        for (uint32_t i = 0; i < n; ++i) points[i] = {have[i].input, have[i].output};
        *count = n;
    }
    void SetLevelAdjustmentCorrectionPoints(Tarvo::EZtPixelComponent_t component, uint32_t count,
                                            const Tarvo::ZtLevelAdjustPoint* points) override {
        static constexpr const char* kOp = PELKORA_OP(IZtLevelAdjustmentFilter, SetLevelAdjustmentCorrectionPoints);
        const size_t k = slot(component, kOp);
        std::vector<CurvePoint> curve;
        // A count of 0 clears the slot to an empty curve, which curve_table treats as the
        // identity.
        if (count != 0) {
            CheckRangeU(kOp, count, 2, kMaxPoints);
            CheckNotNull(kOp, points, "points");
            for (uint32_t i = 0; i < count; ++i) {
                CheckFloat(kOp, points[i].input, 0, 1);
                CheckFloat(kOp, points[i].output, 0, 1);
                curve.push_back({points[i].input, points[i].output});
            }
            // Sorting first puts equal inputs next to each other, so checking adjacent pairs finds
            // every duplicate.
            std::sort(curve.begin(), curve.end(), [](auto& a, auto& b) { return a.input < b.input; });
            for (size_t i = 1; i < curve.size(); ++i)
                if (curve[i].input == curve[i - 1].input)
                    Fail<GenICam::InvalidArgumentException>(
                        kOp, "two points have the input " + std::to_string(curve[i].input));
        }
        // Reached only when every check has passed, so a refused call leaves the slot as it was.
        s_.Update([&](LevelSettings& s) { s.points[k] = std::move(curve); });
    }

    // Correction points on an image of 8-bit containers go through byte tables on its own lines; the
    // automatic modes, which measure the image first, and everything else take the shared path.
    void Filter(Tarvo::IZtImage* image) override {
        // One call spans both paths: a Release in between must not free the filter before the shared path runs.
        Call call(*this, PELKORA_OP(IZtLevelAdjustmentFilter, Filter));
        if (!filter_lines(image)) FilterCore::Filter(image);
    }

private:
    bool filter_lines(Tarvo::IZtImage* image) {
        const std::optional<LineImage> lines = line_image(image, info_, kMonoBayerColour, 8);
        const LevelSettings s = s_.Copy();
        // Only Manual_Points can use the byte tables. The automatic modes first measure each
        // channel, so they, and images that are not 8-bit, return false here and take the shared
        // path.
        if (!lines || s.mode != EZtLevelAdjustmentMode_t::Manual_Points) return false;
        // The tables as the shared path makes them: R, G and B each through their curve, then the Mono one.
        const std::array<std::vector<uint16_t>, 4> wide = tables_for(s, 8, lines->cls == kColour);
        std::array<std::array<uint8_t, 256>, 4> narrow;
        for (size_t t = 0; t < 4; ++t)
            for (size_t v = 0; v < 256 && !wide[t].empty(); ++v) narrow[t][v] = uint8_t(wide[t][v]);
        const pixel::Format& f = *lines->format;
        // By default every component, Bayer ones included, goes through the Mono table, matching
        // apply's choice for images that are not colour.
        std::vector<const std::array<uint8_t, 256>*> per_byte(f.components, &narrow[0]);
        if (lines->cls == kColour) {
            const bool bgr = f.layout == pixel::Layout::Bgr || f.layout == pixel::Layout::Bgra;
            // One curve for all three (the usual case) keeps the vector path of a single table.
            const bool same = narrow[1] == narrow[2] && narrow[2] == narrow[3];
            // Table slots 1 to 3 are R, G and B. In a BGR or BGRa layout R is component 2, so c =
            // 0 lands at 2 - 0 = 2.
            for (size_t c = 0; c < 3; ++c) per_byte[bgr ? 2 - c : c] = &narrow[same ? 1 : 1 + c];
            if (f.components == 4) per_byte[3] = nullptr;  // alpha keeps its value
        }
        const pixel::ImageView& view = lines->held.view;
        tables8_lines(view.data, view.width, view.height, view.line_pitch, per_byte);
        return true;
    }
    // The Mono table, and for colour the R, G and B tables (each its own curve followed by the Mono curve).
    static std::array<std::vector<uint16_t>, 4> tables_for(const LevelSettings& s, unsigned bits, bool colour) {
        const Interpolation how = s.how == EZtLevelAdjustmentCorrectionPointsInterpolationMode_t::Curve
                                      ? Interpolation::Curve
                                      : Interpolation::Linear;
        std::array<std::vector<uint16_t>, 4> tables;
        // The Mono table is built at the image's own depth and is then also applied after each
        // colour curve.
        tables[0] = curve_table(bits, s.points[0], how);
        if (colour)
            for (size_t c = 0; c < 3; ++c) {
                tables[1 + c] = curve_table(bits, s.points[1 + c], how);
                // The tables are composed: if the R curve maps 100 to 150 and the Mono curve maps
                // 150 to 160, the R table maps 100 to 160.
                for (uint16_t& v : tables[1 + c]) v = tables[0][v];
            }
        return tables;
    }

    // Mono, R, G, B: the bare kinds, 0x1000000 to 0x4000000.
    size_t slot(Tarvo::EZtPixelComponent_t component, const char* op) const {
        const uint32_t v = uint32_t(component);
        // The value must be a whole multiple of 0x1000000 from 1 to 4 times it. For example,
        // 0x3000000 (G) gives slot 2.
        if (v & 0xFFFFFF || v < 0x1000000 || v > 0x4000000)
            Fail<GenICam::InvalidArgumentException>(op, "pixel component " + hex(v) + " is not Mono, R, G or B");
        return (v >> 24) - 1;
    }
    bool apply(FilterImage& image) override {
        const LevelSettings s = s_.Copy();
        Frame& f = image.frame;
        switch (s.mode) {
            case EZtLevelAdjustmentMode_t::Manual_Points: {
                // A colour frame goes through its R, G and B tables, each already followed by the
                // Mono curve. Any other layout goes through the Mono table alone.
                const std::array<std::vector<uint16_t>, 4> tables = tables_for(s, f.bits, f.layout == Layout::Colour);
                if (f.layout != Layout::Colour)
                    apply_table(f, tables[0]);
                else
                    apply_tables(f, {&tables[1], &tables[2], &tables[3]});
                return true;
            }
            case EZtLevelAdjustmentMode_t::Auto_RangeAdjustment:
            case EZtLevelAdjustmentMode_t::Auto_HistogramEqualization: {
                const bool range = s.mode == EZtLevelAdjustmentMode_t::Auto_RangeAdjustment;
                std::array<std::vector<uint16_t>, 3> tables;
                // Each colour plane gets a table measured from its own samples, and planes the
                // frame lacks are passed as null.
                for (size_t c = 0; c < f.colour_planes(); ++c)
                    tables[c] = range ? range_table(f.ch[c], f.bits) : equalize_table(f.ch[c], f.bits);
                apply_tables(f, {&tables[0], f.colour_planes() > 1 ? &tables[1] : nullptr,
                                 f.colour_planes() > 2 ? &tables[2] : nullptr});
                return true;
            }
            // Off, and any other mode value, leaves the frame alone and returns false.
            default: return false;
        }
    }
};

}  // namespace

Tarvo::IZtFilterReleasable* make_level_adjustment() { return new LevelAdjustmentFilter(); }

}  // namespace pelkora_sdk::ip
