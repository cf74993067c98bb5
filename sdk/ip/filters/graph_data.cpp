// graph_data.cpp — GraphData: histograms and row or column integrations of a region, one graph per component.
#include <algorithm>
#include <cstring>
#include <limits>

#include "ip/filters/filter_object.h"
#include "ip/filters/graph_data_list.h"
#include "ip/filters/line_image.h"

namespace pelkora_sdk::ip {
namespace {

uint32_t saturate32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); }

// Sums the four interleaved part-histograms into one graph and fills its information items.
GraphValues histogram_of(int32_t component, const std::vector<uint32_t>& parts, size_t bins) {
    GraphValues g;
    g.type = GraphType::Histogram;
    g.info[0] = uint32_t(component);
    g.value_bits = 32;
    g.values.assign(bins, 0);
    uint64_t pixels = 0;
    for (size_t v = 0; v < bins; ++v) {
        g.values[v] = uint64_t(parts[v]) + parts[bins + v] + parts[2 * bins + v] + parts[3 * bins + v];
        pixels += g.values[v];
    }
    for (uint64_t& v : g.values) v = saturate32(v);
    g.info[1] = g.info[4] = saturate32(pixels);
    return g;
}

void mark_maximum(GraphValues& g) {
    const auto top = std::max_element(g.values.begin(), g.values.end());  // the first of equal maxima
    if (top != g.values.end()) {
        g.info[2] = saturate32(uint64_t(top - g.values.begin()));
        g.info[3] = saturate32(*top);
    }
}

// Eight part-histograms, so that equal neighbours (most of a real image) do not wait on each other's
// increments; spaced apart by a little more than their size, so that the parts' counters do not share the
// low address bits that the processor compares a load against earlier stores by. Adds into sums[0, 1024).
void count_samples(const uint8_t* data, size_t pitch, const Region& r, uint32_t* sums) {
    constexpr size_t kParts = 8, kStride = 256 + 16;
    std::vector<uint32_t> parts(kParts * kStride, 0);
    uint32_t* p = parts.data();
    for (size_t y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* row = data + y * pitch + r.x;
        size_t x = 0;
        for (; x + 16 <= r.w; x += 16)
            for (size_t k = 0; k < 16; ++k) ++p[k % kParts * kStride + row[x + k]];
        for (; x < r.w; ++x) ++p[row[x]];
    }
    for (size_t k = 0; k < kParts; ++k)
        for (size_t v = 0; v < 256; ++v) sums[k % 4 * 256 + v] += p[k * kStride + v];
}

// One increment per two samples: a counter for each pair of neighbours (first | second << 8), which gives
// both samples back when the table is summed by rows and by columns. Counting one sample per increment is
// bound by the processor's store rate (calcHist and the loop above alike); this halves the stores. Pays
// where neighbours lie close together, so that the pairs met stay in a narrow band of the table; on noise
// they spread over its quarter megabyte, out of the first-level cache. Adds into sums[0, 256).
void count_pairs(const uint8_t* data, size_t pitch, const Region& r, uint32_t* sums) {
    std::vector<uint32_t> table(256 * 256, 0);  // at most 2^30 samples: no counter overflows
    uint32_t* t = table.data();
    for (size_t y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* row = data + y * pitch + r.x;
        size_t x = 0;
        for (; x + 16 <= r.w; x += 16) {
            uint64_t a = 0, b = 0;  // two samples a key, whichever byte order: both halves are counted
            std::memcpy(&a, row + x, 8);
            std::memcpy(&b, row + x + 8, 8);
            for (unsigned k = 0; k < 4; ++k) ++t[(a >> 16 * k) & 0xFFFF];
            for (unsigned k = 0; k < 4; ++k) ++t[(b >> 16 * k) & 0xFFFF];
        }
        for (; x < r.w; ++x) ++sums[row[x]];
    }
    uint32_t lows[256] = {};
    for (size_t high = 0; high < 256; ++high) {
        const uint32_t* line = t + high * 256;
        uint32_t total = 0;
        for (size_t low = 0; low < 256; ++low) {
            lows[low] += line[low];
            total += line[low];
        }
        sums[high] += total;
    }
    for (size_t v = 0; v < 256; ++v) sums[v] += lows[v];
}

// Whether counting pairs pays, judged on short stretches of a few lines spread over the region: most
// neighbours within 16 of each other (the pairs met then stay in a band the caches hold), and few pairs equal to
// the pair before (a flat area makes every increment wait for the one before, where the eight parts above
// keep going). Clearing and summing the table take about as long as counting 65536 samples: smaller regions
// count samples.
bool pairs_pay(const uint8_t* data, size_t pitch, const Region& r) {
    if (r.w < 64 || r.w * r.h < 256 * 256) return false;
    constexpr size_t kLines = 16, kStretches = 8, kStretch = 32;
    size_t pairs = 0, near = 0, repeated = 0;
    const size_t lines = std::min(r.h, kLines);
    for (size_t i = 0; i < lines; ++i) {
        const uint8_t* row = data + (r.y + i * r.h / lines) * pitch + r.x;
        for (size_t s = 0; s < kStretches; ++s) {
            const uint8_t* at = row + (s * (r.w - kStretch) / (kStretches - 1) & ~size_t{1});
            unsigned before = 0x10000;  // no pair
            for (size_t x = 0; x < kStretch; x += 2) {
                const unsigned a = at[x], b = at[x + 1], key = a | b << 8;
                near += (a > b ? a - b : b - a) <= 16;
                repeated += key == before;
                before = key;
                ++pairs;
            }
        }
    }
    return near * 10 >= pairs * 9 && repeated * 4 <= pairs;
}

}  // namespace

GraphValues histogram8(const uint8_t* data, size_t pitch, const Region& r, int32_t component, Counting how) {
    std::vector<uint32_t> sums(4 * 256, 0);  // the four parts that histogram_of adds up
    if (how == Counting::Chosen) how = pairs_pay(data, pitch, r) ? Counting::Pairs : Counting::Samples;
    if (how == Counting::Pairs)
        count_pairs(data, pitch, r, sums.data());
    else
        count_samples(data, pitch, r, sums.data());
    GraphValues g = histogram_of(component, sums, 256);
    mark_maximum(g);
    return g;
}

std::vector<GraphValues> compute_graphs(const Frame& f, const Region& r, GraphType type) {
    std::vector<GraphValues> graphs;
    for (const Component& c : measured_components(f)) {
        GraphValues g;
        g.type = type;
        g.info[0] = uint32_t(c.id);
        const std::vector<uint16_t>& plane = f.ch[c.plane];
        if (type == GraphType::Histogram) {
            // Four interleaved part-histograms: consecutive samples of one value do not wait on each other's
            // increments. 32-bit parts cannot overflow: an image holds at most 2^30 samples.
            const size_t bins = size_t(f.max()) + 1;
            std::vector<uint32_t> parts(4 * bins, 0);
            for (size_t y = r.y; y < r.y + r.h; ++y) {
                // The columns of this row that hold the component: all, or every other one from a phase.
                const bool even = c.has(f, 0, y), odd = c.has(f, 1, y);
                if (!even && !odd) continue;
                const size_t step = even && odd ? 1 : 2;
                size_t x = r.x;
                if (step == 2 && ((x & 1) != 0) != odd) ++x;
                const uint16_t* row = plane.data() + y * f.width;
                const size_t end = r.x + r.w;
                for (; x + 3 * step < end; x += 4 * step) {
                    ++parts[row[x]];
                    ++parts[bins + row[x + step]];
                    ++parts[2 * bins + row[x + 2 * step]];
                    ++parts[3 * bins + row[x + 3 * step]];
                }
                for (; x < end; x += step) ++parts[row[x]];
            }
            g = histogram_of(c.id, parts, bins);
        } else {
            const bool vertical = type == GraphType::Vertical;
            g.value_bits = 64;
            g.values.assign(vertical ? r.w : r.h, 0);
            std::vector<uint64_t> sites(g.values.size(), 0);
            for (size_t y = 0; y < r.h; ++y)
                for (size_t x = 0; x < r.w; ++x)
                    if (c.has(f, r.x + x, r.y + y)) {
                        const size_t entry = vertical ? x : y;
                        g.values[entry] += plane[(r.y + y) * f.width + r.x + x];
                        ++sites[entry];
                    }
            const uint64_t summed = sites.empty() ? 0 : *std::max_element(sites.begin(), sites.end());
            g.info[4] = saturate32(summed);
            g.info[1] = saturate32(summed * f.max());
        }
        mark_maximum(g);
        graphs.push_back(std::move(g));
    }
    return graphs;
}

}  // namespace pelkora_sdk::ip

namespace pelkora_sdk::ip {
namespace {

using Tarvo::EZtGraphDataType_t;

class GraphDataFilter final : public FilterCore, public RoiPart<Tarvo::IZtGraphDataFilter> {
public:
    GraphDataFilter()
        : FilterCore(filter_info(Tarvo::EZtFilterType_t::GraphData), PELKORA_IFACE(IZtGraphDataFilter)),
          RoiPart(PELKORA_ROI_OPS(IZtGraphDataFilter), *this) {
        std::vector<Feature> f = roi_features();
        f.push_back(EnumFeature(
            "GraphDataType", {{"Histogram", 1}, {"VerticalIntegration", 2}, {"HorizontalIntegration", 3}},
            [this] { return int64_t(GetGraphDataType()); },
            [this](int64_t v) { SetGraphDataType(EZtGraphDataType_t(v)); }));
        set_features(std::move(f));
    }
    EZtGraphDataType_t GetGraphDataType() const override { return type_.Copy().type; }
    void SetGraphDataType(EZtGraphDataType_t type) override {
        CheckRange(PELKORA_OP(IZtGraphDataFilter, SetGraphDataType), int64_t(type), 1, 3);
        type_.Update([&](TypeSetting& t) { t.type = type; });
    }
    Tarvo::IZtGraphDataBufferList* GetIZtGraphDataBufferList() override { return &list_; }

    // The histogram of a Mono8 image is counted straight on its lines: unpacking it into a sample plane
    // first would cost more than the counting. Everything else, and every refusal, takes the shared path.
    void Filter(Tarvo::IZtImage* image) override {
        // One call spans both paths: a Release in between must not free the filter before the shared path runs.
        Call call(*this, PELKORA_OP(IZtGraphDataFilter, Filter));
        if (!count_lines(image)) FilterCore::Filter(image);
    }

private:
    bool count_lines(Tarvo::IZtImage* image) {
        if (type_.Copy().type != EZtGraphDataType_t::Histogram) return false;
        const std::optional<LineImage> lines = line_image(image, info_, kMono, 8);
        if (!lines) return false;
        const pixel::ImageView& view = lines->held.view;
        Frame shape;  // geometry only: the region and the component are judged on it, its planes stay empty
        shape.width = view.width;
        shape.height = view.height;
        shape.bits = 8;
        const Region region = resolve_region(roi_.Copy(), shape);
        list_.assign({histogram8(view.data, view.line_pitch, region, measured_components(shape).front().id)});
        return true;
    }

    void copy_from(const FilterCore& source) override {
        const auto& other = static_cast<const GraphDataFilter&>(source);
        roi_.Assign(other.roi_.Copy());
        type_.Assign(other.type_.Copy());
    }
    bool apply(FilterImage& image) override {
        const Region region = resolve_region(roi_.Copy(), image.frame);
        list_.assign(compute_graphs(image.frame, region, GraphType(type_.Copy().type)));
        return false;
    }
    struct TypeSetting {
        EZtGraphDataType_t type = EZtGraphDataType_t::Histogram;
    };
    Settings<TypeSetting> type_{*this};
    GraphList list_{this};  // the filter's own: freed with the filter
};

}  // namespace

Tarvo::IZtFilterReleasable* make_graph_data() { return new GraphDataFilter(); }

}  // namespace pelkora_sdk::ip
