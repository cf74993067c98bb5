// sn_measurement.cpp — SNMeasurement: signal-to-noise figures over a run of frames.
#include <chrono>
#include <cmath>
#include <condition_variable>

#include "ip/filters/filter_object.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::ip {
namespace {

// A compiler extension (GCC and Clang), named once so that a pedantic build accepts it.
__extension__ typedef unsigned __int128 uint128;

// Population standard deviation from exact sums: the variance times n^2 is formed in 128-bit integers,
// so a constant signal gives exactly 0.
double deviation(uint64_t sum, uint64_t squares, uint64_t n) {
    // With no frames or no pixels there is nothing to spread, so the deviation is 0 rather than a
    // division by zero.
    if (n == 0) return 0;
    // The term n*Σv² − (Σv)² equals n² times the variance, so its square root divided by n is the
    // population deviation. For example, values 2 and 4 give sum 6 and squares 20, so 2·20 − 36 =
    // 4, √4 / 2 = 1.
    const uint128 scaled = uint128(squares) * n - uint128(sum) * sum;
    return std::sqrt(double(scaled)) / double(n);
}

}  // namespace

// With frames_ back at 0, fits accepts any frame and the next add takes its shape, region and
// components afresh.
void SNAccumulator::clear() {
    frames_ = 0;
    sum_.clear();
    squares_.clear();
    frame_sums_.clear();
    components_.clear();
}

// The first frame sets the reference. Every later frame must match its shape and exactly the same
// region, because the per-pixel sums are indexed by region position.
bool SNAccumulator::fits(const Frame& f, const Region& r) const {
    return frames_ == 0 ||
           (f.same_shape(shape_) && r.x == region_.x && r.y == region_.y && r.w == region_.w && r.h == region_.h);
}

void SNAccumulator::add(const Frame& f, const Region& r) {
    const size_t n = r.w * r.h;
    if (frames_ == 0) {
        // Only the geometry and format are kept. The sample planes are dropped, and result later
        // asks the components which pixels they cover using this shape.
        shape_ = f;
        shape_.ch.clear();
        region_ = r;
        components_ = measured_components(f);
        // Sums are laid out per colour plane as plane * n + y * w + x.
        sum_.assign(n * f.colour_planes(), 0);
        squares_.assign(n * f.colour_planes(), 0);
        frame_sums_.assign(components_.size(), {});
    }
    for (size_t k = 0; k < components_.size(); ++k) {
        const Component& c = components_[k];
        uint64_t s = 0, q = 0;
        for (size_t y = 0; y < r.h; ++y)
            for (size_t x = 0; x < r.w; ++x) {
                // Pixels a component does not cover stay out of both the per-pixel and the
                // per-frame sums.
                if (!c.has(f, r.x + x, r.y + y)) continue;
                const uint64_t v = f.ch[c.plane][(r.y + y) * f.width + r.x + x];
                const size_t i = c.plane * n + y * r.w + x;
                sum_[i] += v;
                squares_[i] += v * v;
                s += v;
                q += v * v;
            }
        // One (sum, squares) pair per frame and component, used for that frame's spatial deviation
        // in result.
        frame_sums_[k].emplace_back(s, q);
    }
    ++frames_;
}

// Per component: average = all samples / (pixels × frames); temporal_sd = the mean over pixels of
// each pixel's deviation across frames; frame_sd = the mean over frames of each frame's deviation
// across pixels. For example, 2 pixels over 2 frames, {2,4} then {4,6}: average 16/4 = 4, each
// pixel deviates by 1, each frame deviates by 1.
std::vector<SNAccumulator::Item> SNAccumulator::result() const {
    std::vector<Item> items;
    const size_t n = region_.w * region_.h;
    for (size_t k = 0; k < components_.size(); ++k) {
        const Component& c = components_[k];
        uint64_t pixels = 0;
        uint128 total = 0;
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
        // The guards below give 0 for a component with no pixels, or before any frame.
        const double samples = double(pixels) * double(frames_);
        items.push_back({c.id, pixels, samples ? double(total) / samples : 0.0,
                         pixels ? temporal / double(pixels) : 0.0, frames_ ? frame / double(frames_) : 0.0});
    }
    return items;
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

// The filter's one result: overwritten by each completed measurement, read under the filter's mutex.
class SNResult final : public Tarvo::IZtSNMeasurementResult {
public:
    explicit SNResult(pelkora_sdk::ForkFresh<std::mutex>& mutex) : mutex_(mutex) {}
    uint64_t GetComponentCount() const override {
        std::lock_guard lock(mutex_);
        return items.size();
    }
    void GetResult(uint64_t index, int32_t& component, uint64_t& pixel_count, double& average, double& temporal_sd,
                   double& frame_sd) const override {
        std::lock_guard lock(mutex_);
        // The index must lie in [0, GetComponentCount()) of the same result.
        if (index >= items.size())
            Fail<GenICam::OutOfRangeException>(
                PELKORA_OP(IZtSNMeasurementResult, GetResult),
                "index " + std::to_string(index) + " out of range [0, " + std::to_string(items.size()) + ")");
        const SNAccumulator::Item& i = items[index];
        component = i.component, pixel_count = i.pixel_count, average = i.average;
        temporal_sd = i.temporal_sd, frame_sd = i.frame_sd;
    }
    // Replaced by the filter in apply while it holds the mutex, so a reader sees either the old
    // list or the new one.
    std::vector<SNAccumulator::Item> items;  // guarded by the filter's mutex

private:
    pelkora_sdk::ForkFresh<std::mutex>& mutex_;
};

class SNMeasurementFilter final : public FilterCore, public RoiPart<Tarvo::IZtSNMeasurementFilter> {
public:
    SNMeasurementFilter()
        : FilterCore(filter_info(Tarvo::EZtFilterType_t::SNMeasurement), PELKORA_IFACE(IZtSNMeasurementFilter)),
          RoiPart(PELKORA_ROI_OPS(IZtSNMeasurementFilter), *this) {
        // FrameCount goes through the same getter and setter, so the range check and the reset of
        // gathered frames apply to it too.
        std::vector<Feature> f = {IntFeature(
            "FrameCount", 1, kMaxFrames, [this] { return int64_t(GetFrameCount()); },
            [this](int64_t v) { SetFrameCount(uint64_t(v)); })};
        for (Feature& r : roi_features()) f.push_back(std::move(r));
        set_features(std::move(f));
    }
    // Only partly gathered frames are dropped; a completed result that has not been retrieved
    // stays ready.
    void ClearGrabbedImage() override {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }
    uint64_t GetFrameCount() const override {
        std::lock_guard lock(mutex_);
        return frame_count_;
    }
    void SetFrameCount(uint64_t count) override {
        // Checked before locking, so a rejected count leaves both the count and the gathered
        // frames as they were.
        CheckRangeU(PELKORA_OP(IZtSNMeasurementFilter, SetFrameCount), count, 1, kMaxFrames);
        std::lock_guard lock(mutex_);
        frame_count_ = count;
        frames_.clear();
    }
    Tarvo::IZtSNMeasurementResult* RetrieveMeasurementResult(uint32_t timeout_ms,
                                                             Tarvo::EZtTimeoutHandling_t handling) override {
        static constexpr const char* kOp = PELKORA_OP(IZtSNMeasurementFilter, RetrieveMeasurementResult);
        Call call(*this, kOp);  // keeps the object while this waits, whatever Release does meanwhile
        CheckMember(kOp, handling);
        std::unique_lock lock(mutex_.get());
        // The predicate is checked first. A result that is already ready returns at once, and
        // spurious wake-ups go back to waiting.
        woken_.get().wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ready_ || released_; });
        // Release is checked before readiness, so a released filter fails even when a result is
        // waiting.
        if (released_) Fail<GenICam::LogicalErrorException>(kOp, "filter released");
        if (ready_) {
            // Each completed result is handed out once. The pointer stays valid but shows whatever
            // the next measurement writes into result_.
            ready_ = false;
            return &result_;
        }
        // On timeout, Return handling gives nullptr; any other handling throws.
        if (handling == Tarvo::EZtTimeoutHandling_t::Return) return nullptr;
        Fail<GenICam::TimeoutException>(kOp, "no result within " + std::to_string(timeout_ms) + " ms");
    }

private:
    static constexpr int64_t kMaxFrames = 1000000;
    // Any change of region restarts the measurement, since the sums are indexed by the region.
    void roi_changed() override { ClearGrabbedImage(); }
    void copy_from(const FilterCore& source) override {
        const auto& other = static_cast<const SNMeasurementFilter&>(source);
        const RoiSettings roi = other.roi_.Copy();
        // The other filter's count is read under its own mutex, before SetFrameCount takes this
        // one, so the two locks are never held at once.
        const uint64_t count = other.GetFrameCount();
        roi_.Assign(roi);
        SetFrameCount(count);  // discards the frames gathered so far, as any change of count or region
    }
    void on_release() override {
        std::lock_guard lock(mutex_);
        released_ = true;
        // Wakes every thread waiting in RetrieveMeasurementResult so it can fail instead of
        // waiting out its timeout.
        woken_.get().notify_all();
    }
    bool apply(FilterImage& image) override {
        // Resolved before taking the mutex; the lock covers only the accumulator and the result.
        const Region region = resolve_region(roi_.Copy(), image.frame);
        std::lock_guard lock(mutex_);
        if (!frames_.fits(image.frame, region))
            Fail<GenICam::InvalidArgumentException>(
                PELKORA_OP(IZtFilter, Filter),
                "image differs in size, format or region from the first frame of the measurement");
        frames_.add(image.frame, region);
        // After frame_count_ frames (10 by default), the result is published, accumulation
        // restarts from an empty accumulator, and waiters are woken.
        if (frames_.frames() >= frame_count_) {
            result_.items = frames_.result();
            frames_.clear();
            ready_ = true;
            woken_.get().notify_all();
        }
        // false: the image itself passes through unchanged.
        return false;
    }

    // Mutable so the const getters can lock it.
    mutable pelkora_sdk::ForkFresh<std::mutex> mutex_{*this};
    pelkora_sdk::ForkFresh<std::condition_variable> woken_{*this};
    SNAccumulator frames_;
    uint64_t frame_count_ = 10;
    bool ready_ = false, released_ = false;
    // Declared after mutex_, so the reference it holds is bound to an already constructed mutex.
    SNResult result_{mutex_};
};

}  // namespace

Tarvo::IZtFilterReleasable* make_sn_measurement() { return new SNMeasurementFilter(); }

}  // namespace pelkora_sdk::ip
