// defective_pixel_detection.cpp — DefectivePixelDetection: pixels far from the mean of their own colour,
// over the whole image or a window around them (window sums from a summed-area table per colour sub-grid).
#include <cmath>

#include "ip/filters/filter_object.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::ip {

// Only channel 0 is scanned. A summed-area table and a mean are built for each sub-grid. Each
// pixel's deviation from its reference is then taken as a fraction of max and compared with the
// threshold of its target. Results are appended to found, and seen keeps the position of each
// pixel that passed, so it is never reported twice while seen is kept. Once found holds limit
// records, further new defects only set overflow.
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
        // The threshold index is 0 for non-Bayer layouts, and 1 plus the colour site of the grid's
        // first pixel for Bayer.
        t.target = f.layout == Layout::Bayer ? 1 + f.site(g.x0, g.y0) : 0;
        // The extra leading row and column of zeros let window sums at the grid's edge use the
        // same formula as inside it.
        t.sat.assign((g.w + 1) * (g.h + 1), 0);
        for (size_t gy = 0; gy < g.h; ++gy) {
            uint64_t row = 0;
            for (size_t gx = 0; gx < g.w; ++gx) {
                // row is the prefix sum of the current grid row. Each cell adds it to the cell
                // above. For values 1 2 / 3 4, the table's last two rows are 0 1 3 and 0 4 10.
                row += plane[(g.y0 + gy * g.step) * f.width + g.x0 + gx * g.step];
                t.sat[(gy + 1) * (g.w + 1) + gx + 1] = t.sat[gy * (g.w + 1) + gx + 1] + row;
            }
        }
        // The last cell holds the sum of the whole sub-grid; in the example above the mean is 10 /
        // 4 = 2.5.
        t.mean = double(t.sat.back()) / double(g.w * g.h);
    }
    const size_t kr = s.peripheral;
    for (size_t y = 0; y < f.height; ++y) {
        for (size_t x = 0; x < f.width; ++x) {
            // The sub-grid is chosen from the parity of the row and column, and mono has one grid.
            const size_t k = f.layout == Layout::Bayer ? (y & 1) * 2 + (x & 1) : 0;
            const Grid& g = grids[k];
            const Table& t = tables[k];
            const double v = plane[y * f.width + x];
            double reference = t.mean;
            if (!s.whole_image) {
                const size_t gx = (x - g.x0) / g.step, gy = (y - g.y0) / g.step;
                // The window reaches kr sub-grid steps each way and is clipped at the grid's
                // edges. With kr = 1 at gx = 0, it spans columns 0 and 1 only.
                const size_t x0 = gx > kr ? gx - kr : 0, y0 = gy > kr ? gy - kr : 0;
                const size_t x1 = std::min(g.w, gx + kr + 1), y1 = std::min(g.h, gy + kr + 1);
                const size_t stride = g.w + 1;
                // The window sum comes from four table cells by inclusion and exclusion.
                const uint64_t sum = t.sat[y1 * stride + x1] - t.sat[y0 * stride + x1] - t.sat[y1 * stride + x0] +
                                     t.sat[y0 * stride + x0];
                // The pixel itself is excluded from its reference. An interior 3 x 3 window gives
                // n = 8, and the reference is (sum - v) / 8.
                const size_t n = (x1 - x0) * (y1 - y0) - 1;
                if (n == 0) continue;  // a lone pixel has nothing to compare with
                reference = (double(sum) - v) / double(n);
            }
            const double ratio = (v - reference) / max;
            // A ratio exactly at the threshold is not a defect, and the negated test also skips a
            // NaN ratio.
            if (!(std::fabs(ratio) > s.threshold[t.target])) continue;
            // The key packs y above x, so a pixel already recorded by an earlier run is skipped.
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

namespace pelkora_sdk::ip {
namespace {

using Tarvo::EZtDefectivePixelDetectionAveragingArea_t;
using Tarvo::EZtDefectivePixelDetectionStatus_t;
using Tarvo::EZtDefectivePixelDetectionThresholdTarget_t;

// maximum caps the number of records kept across runs until the results are cleared.
struct DefectFilterSettings {
    DefectSettings detect;
    uint64_t maximum = 1000;
    EZtDefectivePixelDetectionThresholdTarget_t selector = EZtDefectivePixelDetectionThresholdTarget_t::Mono;
};

class DefectivePixelDetectionFilter final
    : public SimpleFilter<DefectFilterSettings, Tarvo::IZtDefectivePixelDetectionFilter> {
public:
    DefectivePixelDetectionFilter()
        : SimpleFilter(Tarvo::EZtFilterType_t::DefectivePixelDetection,
                       PELKORA_IFACE(IZtDefectivePixelDetectionFilter)) {
        std::vector<Feature> f;
        f.push_back(EnumFeature(
            "DefectivePixelDetectionAveragingArea", {{"AroundTheTargetPixel", 0}, {"WholeImage", 1}},
            [this] { return int64_t(GetDefectivePixelDetectionAveragingArea()); },
            [this](int64_t v) {
                SetDefectivePixelDetectionAveragingArea(EZtDefectivePixelDetectionAveragingArea_t(v));
            }));
        f.push_back(IntFeature(
            "PeripheralAreaSize", 1, 64, [this] { return int64_t(GetPeripheralAreaSize()); },
            [this](int64_t v) { SetPeripheralAreaSize(uint64_t(v)); }));
        f.push_back(IntFeature(
            "MaximumPixelCount", 1, kMaxCount, [this] { return int64_t(GetMaximumPixelCount()); },
            [this](int64_t v) { SetMaximumPixelCount(uint64_t(v)); }));
        f.push_back(selector_feature("ThresholdTarget",
                                     PELKORA_OP(IZtDefectivePixelDetectionFilter, SetThresholdTarget),
                                     {{"Mono", 0}, {"Red", 1}, {"GreenR", 2}, {"GreenB", 3}, {"Blue", 4}},
                                     &DefectFilterSettings::selector, {"Threshold"}));
        f.push_back(FloatFeature(
            "Threshold", 0, 1, [this] { return GetThreshold(s_.Copy().selector); },
            [this](double v) { SetThreshold(s_.Copy().selector, v); }));
        set_features(std::move(f));
    }
    // With a null records pointer, count returns the total held. Otherwise count is taken as the
    // capacity of records and returns how many were copied. The status is set either way.
    void GetDetectionResult(int32_t& status, uint64_t& count, Tarvo::ZtDefectivePixelRecord* records) override {
        std::lock_guard lock(mutex_);
        status = int32_t(status_);
        if (!records) {
            count = found_.size();
            return;
        }
        const uint64_t n = std::min<uint64_t>(count, found_.size());
        for (uint64_t i = 0; i < n; ++i) {
            const DefectRecord& r = found_[i];
            records[i] = {r.x, r.y, r.evaluation, r.reference, r.delta_ratio};
        }
        count = n;
    }
    // Clearing seen as well means pixels found before can be reported again.
    void ClearDetectionResult() override {
        std::lock_guard lock(mutex_);
        found_.clear();
        seen_.clear();
        overflow_ = false;
        status_ = EZtDefectivePixelDetectionStatus_t::NotRun;
    }
    double GetThreshold(EZtDefectivePixelDetectionThresholdTarget_t target) const override {
        return get_at(
            PELKORA_OP(IZtDefectivePixelDetectionFilter, GetThreshold), target,
            [](auto& s) -> auto& { return s.detect.threshold; });
    }
    void SetThreshold(EZtDefectivePixelDetectionThresholdTarget_t target, double ratio) override {
        CheckFloat(PELKORA_OP(IZtDefectivePixelDetectionFilter, SetThreshold), ratio, 0, 1);
        set_at(
            PELKORA_OP(IZtDefectivePixelDetectionFilter, SetThreshold), target, ratio,
            [](auto& s) -> auto& { return s.detect.threshold; });
    }
    EZtDefectivePixelDetectionAveragingArea_t GetDefectivePixelDetectionAveragingArea() const override {
        return s_.Copy().detect.whole_image ? EZtDefectivePixelDetectionAveragingArea_t::WholeImage
                                            : EZtDefectivePixelDetectionAveragingArea_t::AroundTheTargetPixel;
    }
    void SetDefectivePixelDetectionAveragingArea(EZtDefectivePixelDetectionAveragingArea_t area) override {
        CheckMember(PELKORA_OP(IZtDefectivePixelDetectionFilter, SetDefectivePixelDetectionAveragingArea), area);
        s_.Update([&](DefectFilterSettings& s) {
            s.detect.whole_image = area == EZtDefectivePixelDetectionAveragingArea_t::WholeImage;
        });
    }
    uint64_t GetPeripheralAreaSize() const override { return s_.Copy().detect.peripheral; }
    void SetPeripheralAreaSize(uint64_t size) override {
        CheckRangeU(PELKORA_OP(IZtDefectivePixelDetectionFilter, SetPeripheralAreaSize), size, 1, 64);
        s_.Update([&](DefectFilterSettings& s) { s.detect.peripheral = size; });
    }
    uint64_t GetMaximumPixelCount() const override { return s_.Copy().maximum; }
    void SetMaximumPixelCount(uint64_t count) override {
        CheckRangeU(PELKORA_OP(IZtDefectivePixelDetectionFilter, SetMaximumPixelCount), count, 1, kMaxCount);
        s_.Update([&](DefectFilterSettings& s) { s.maximum = count; });
    }

private:
    static constexpr int64_t kMaxCount = 1000000;
    // The settings are copied before the lock is taken. Results accumulate across images until
    // ClearDetectionResult, and overflow, once set, keeps the failed status until then. The return
    // is false because the frame is only read.
    bool apply(FilterImage& image) override {
        const DefectFilterSettings s = s_.Copy();
        std::lock_guard lock(mutex_);
        detect_defects(image.frame, s.detect, found_, seen_, s.maximum, overflow_);
        status_ = overflow_ ? EZtDefectivePixelDetectionStatus_t::TooManyDefectivePixelDetectedFailed
                            : EZtDefectivePixelDetectionStatus_t::Succeeded;
        return false;
    }

    // The mutex guards found_, seen_, overflow_ and status_ between apply and the result calls.
    pelkora_sdk::ForkFresh<std::mutex> mutex_{*this};
    std::vector<DefectRecord> found_;
    std::unordered_set<uint64_t> seen_;
    bool overflow_ = false;
    EZtDefectivePixelDetectionStatus_t status_ = EZtDefectivePixelDetectionStatus_t::NotRun;
};

}  // namespace

Tarvo::IZtFilterReleasable* make_defective_pixel_detection() { return new DefectivePixelDetectionFilter(); }

}  // namespace pelkora_sdk::ip
