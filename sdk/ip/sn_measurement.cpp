// sn_measurement.cpp — SNMeasurement: signal-to-noise figures over a run of frames.
#include <cmath>

#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {
namespace {

// Population standard deviation from exact sums: the variance times n^2 is formed in 128-bit integers,
// so a constant signal gives exactly 0.
double deviation(uint64_t sum, uint64_t squares, uint64_t n) {
    // With no samples there is no spread, and returning 0 here avoids the division by zero below.
    if (n == 0) return 0;
    // n·squares − sum² equals n² times the variance: for samples 2 and 4, sum 6, squares 20 and n
    // 2 give 40 − 36 = 4, and √4 / 2 = 1.
    const unsigned __int128 scaled = (unsigned __int128)squares * n - (unsigned __int128)sum * sum;
    return std::sqrt(double(scaled)) / double(n);
}

}  // namespace

void SNAccumulator::clear() {
    frames_ = 0;
    sum_.clear();
    squares_.clear();
    frame_sums_.clear();
    components_.clear();
}

// The first frame fixes the shape and region; every later frame must match both exactly, because
// the per-pixel sums are indexed by them.
bool SNAccumulator::fits(const Frame& f, const Region& r) const {
    return frames_ == 0 || (f.same_shape(shape_) && r.x == region_.x && r.y == region_.y && r.w == region_.w &&
                            r.h == region_.h);
}

void SNAccumulator::add(const Frame& f, const Region& r) {
    const size_t n = r.w * r.h;
    if (frames_ == 0) {
        // Only the first frame's geometry is kept: its channel data is cleared, and result() later
        // asks c.has of this shape.
        shape_ = f;
        shape_.ch.clear();
        region_ = r;
        components_ = measured_components(f);
        sum_.assign(n * f.colour_planes(), 0);
        squares_.assign(n * f.colour_planes(), 0);
        frame_sums_.assign(components_.size(), {});
    }
    for (size_t k = 0; k < components_.size(); ++k) {
        const Component& c = components_[k];
        uint64_t s = 0, q = 0;
        for (size_t y = 0; y < r.h; ++y)
            for (size_t x = 0; x < r.w; ++x) {
                if (!c.has(f, r.x + x, r.y + y)) continue;
                const uint64_t v = f.ch[c.plane][(r.y + y) * f.width + r.x + x];
                // Sums are laid out plane-major, plane * n + row * w + column, the same index
                // result() reads back.
                const size_t i = c.plane * n + y * r.w + x;
                sum_[i] += v;
                squares_[i] += v * v;
                s += v;
                q += v * v;
            }
        // Each frame adds one (sum, squares) pair per component, for that frame's spread across
        // pixels.
        frame_sums_[k].emplace_back(s, q);
    }
    ++frames_;
}

// For each component it reports the mean over all pixels and frames, the temporal noise (each
// pixel's deviation across frames, averaged over pixels) and the frame noise (each frame's
// deviation across pixels, averaged over frames); zero counts give 0.
std::vector<SNAccumulator::Item> SNAccumulator::result() const {
    std::vector<Item> items;
    const size_t n = region_.w * region_.h;
    for (size_t k = 0; k < components_.size(); ++k) {
        const Component& c = components_[k];
        uint64_t pixels = 0;
        unsigned __int128 total = 0;
        double temporal = 0;
        for (size_t y = 0; y < region_.h; ++y)
            for (size_t x = 0; x < region_.w; ++x) {
                if (!c.has(shape_, region_.x + x, region_.y + y)) continue;
                const size_t i = c.plane * n + y * region_.w + x;
                ++pixels;
                total += sum_[i];
                temporal += deviation(sum_[i], squares_[i], frames_);
            }
        double frame = 0;
        for (const auto& [s, q] : frame_sums_[k]) frame += deviation(s, q, pixels);
        const double samples = double(pixels) * double(frames_);
        items.push_back({c.id, pixels, samples ? double(total) / samples : 0.0, pixels ? temporal / pixels : 0.0,
                         frames_ ? frame / double(frames_) : 0.0});
    }
    return items;
}

}  // namespace pelkora_sdk::ip
