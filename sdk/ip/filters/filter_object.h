// filter_object.h — what the twelve filter objects share: the format classes each filter takes (the one
// table that both IsSupported and Filter read), the static information per type, and a core that checks an
// image, unpacks it through the pixel codec, runs the filter's own step and packs the result back, with
// every check made before a sample is written.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tarvo/IZtFilter.h"
#include "common/operation.h"
#include "ip/filters/frame.h"
#include "ip/object.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::pixel {
struct ImageView;
struct Format;
}  // namespace pelkora_sdk::pixel

namespace pelkora_sdk::ip {

// Kinds of image a filter may take; a format belongs to at most one.
enum FormatClass : uint8_t { kMono = 1, kBayer = 2, kColour = 4, kYCbCr422 = 8 };
inline constexpr uint8_t kMonoBayerColour = kMono | kBayer | kColour;
// Mono8 to Mono16, Bayer 8 to 16 and RGB, BGR, RGBa, BGRa 8 to 16 (all unpacked), YCbCr422_8; else 0.
uint8_t format_class(uint32_t pixel_format);

class FilterInfo final : public Tarvo::IZtFilterInfo {
public:
    FilterInfo(Tarvo::EZtFilterType_t type, const char* name, uint8_t classes)
        : type_(type), name_(name), classes_(classes) {}
    Tarvo::EZtFilterType_t GetFilterType() const override { return type_; }
    Tarvo::gcstring GetFilterName() const override { return name_; }
    bool IsSupported(Tarvo::EZtPixelFormatNamingConvention_t format) const override {
        return (classes_ & format_class(static_cast<uint32_t>(format))) != 0;
    }
    uint8_t classes() const { return classes_; }
    const char* name() const { return name_; }

private:
    Tarvo::EZtFilterType_t type_;
    const char* name_;
    uint8_t classes_;
};

// The one information object of a type (filter_factory.cpp); the type must be a member.
const FilterInfo& filter_info(Tarvo::EZtFilterType_t type);

// An image that passed the checks, as the filter's step sees it.
struct FilterImage {
    uint8_t cls;    // its FormatClass
    Frame& frame;   // the samples (not filled for YCbCr422_8, which is worked on in place)
    uint8_t* data;  // YCbCr422_8 only: first byte, lines `pitch` apart
    size_t pitch;
    uint32_t format;  // the pixel format value
    size_t width, height;
};

// The samples of a frame interleaved as the pixel codec packs them (pixel after pixel, channels in order).
std::vector<uint16_t> interleave(const Frame& frame);

// Refuses a depth-dependent setting beyond the image's depth: "<setting> <v> out of range [lo, hi] for N-bit samples".
void check_for_depth(const char* setting, int64_t value, int64_t lo, int64_t hi, unsigned bits);

// The region of interest of the measuring filters on a frame; refuses an empty region or one outside.
struct RoiSettings {
    Tarvo::EZtROIMode_t mode = Tarvo::EZtROIMode_t::WholeImage;
    uint64_t x = 0, y = 0, w = 0, h = 0;
};
Region resolve_region(const RoiSettings& roi, const Frame& f);

class FilterCore : public Tarvo::IZtFilterReleasable, public ForkKept, protected Object {
public:
    const Tarvo::IZtFilterInfo* GetIZtFilterInfo() const override { return &info_; }
    void Filter(Tarvo::IZtImage* image) override;
    GenApi::INodeMap* GetINodeMap() override;
    void CopySettings(const Tarvo::IZtFilter* source) override;
    void Release() override;

protected:
    FilterCore(const FilterInfo& info, std::string iface)
        : info_(info),
          filter_op_(iface + "::" + PELKORA_METHOD(IZtFilter, Filter)),
          node_map_op_(iface + "::" + PELKORA_METHOD(IZtFilter, GetINodeMap)),
          copy_op_(iface + "::" + PELKORA_METHOD(IZtFilter, CopySettings)),
          iface_(std::move(iface)) {}
    // The filter's work on a checked image, with every setting copied once at the start. Returns true when
    // the frame is to be written back; must throw before changing anything it keeps when it refuses.
    virtual bool apply(FilterImage& image) = 0;
    // Copies the settings of a filter known to be of the same type.
    virtual void copy_from(const FilterCore& source) = 0;
    // Wakes what waits on the filter; runs before the object is marked released.
    virtual void on_release() {}
    // Builds the node map; called once by the constructor of the concrete filter.
    void set_features(std::vector<Feature> features);

    const FilterInfo& info_;

private:
    // The members of IZtFilter as this filter's failures name them, "<its interface>::<member>".
    const std::string filter_op_, node_map_op_, copy_op_;
    const std::string iface_;  // names the node map's port in its refusals
    std::unique_ptr<FeatureMap> map_;
    // Held while Filter works: one caller at a time, and a child made by fork() meanwhile does not reuse what
    // the call left half-changed (the frame, the line, what the filter's own step keeps).
    ForkFresh<std::mutex> busy_{*this};
    // The image being filtered, unpacked; kept between calls so its memory is reused.
    Frame frame_;
    std::vector<uint16_t> line_;
};

// The mean frame of a calibrating filter: collected from the images applied while calibration is on, a new
// one started each time it is switched on. The flag may change on another thread (node map); the frame is
// touched only by the thread that filters.
class Calibration {
public:
    explicit Calibration(ForkKept& owner) : mutex_(owner) {}
    bool enabled() const;
    void set_enabled(bool on);
    // When calibrating: adds the frame (refusing one of another shape than the frames before) and returns true.
    bool collect(const Frame& f);
    // The frame to correct `f` with; refuses when there is none or it has another shape.
    const MeanFrame& frame_for(const Frame& f) const;

private:
    mutable pelkora_sdk::ForkFresh<std::mutex> mutex_;
    bool enabled_ = false, restart_ = false;
    MeanFrame frame_;
};

// A filter whose settings are one value object S, copied whole by CopySettings.
template <class S, class Typed>
class SimpleFilter : public FilterCore, public Typed {
protected:
    SimpleFilter(Tarvo::EZtFilterType_t type, const char* iface) : FilterCore(filter_info(type), iface) {}
    void copy_from(const FilterCore& source) override { s_.Assign(static_cast<const SimpleFilter&>(source).s_.Copy()); }

    // An array setting read or written at a selector (field gives the array of a settings value); `op` is
    // the whole name of the getter or setter.
    template <class E, class F>
    auto get_at(const char* op, E selector, F field) const {
        CheckMember(op, selector);
        const S s = s_.Copy();
        return field(s)[size_t(selector)];
    }
    template <class E, class V, class F>
    void set_at(const char* op, E selector, V value, F field) {
        CheckMember(op, selector);
        s_.Update([&](S& s) { field(s)[size_t(selector)] = value; });
    }
    // A selector of the node map: an enumeration feature over a member of S that `selected` features follow;
    // `op` names its setter in refusals.
    template <class E>
    Feature selector_feature(std::string name, const char* op, std::vector<Feature::Entry> entries, E S::*field,
                             std::vector<std::string> selected) {
        Feature f = EnumFeature(
            std::move(name), std::move(entries), [this, field] { return int64_t(s_.Copy().*field); },
            [this, field, op](int64_t v) {
                CheckMember(op, E(v));
                s_.Update([&](S& s) { s.*field = E(v); });
            });
        f.selected = std::move(selected);
        return f;
    }
    Settings<S> s_{*this};
};

// A filter that calibrates a mean frame (dark or flat) while calibration is on.
template <class S, class Typed>
class CalibratingFilter : public SimpleFilter<S, Typed> {
public:
    bool IsCalibrationEnabled() const override { return calibration_.enabled(); }
    void SetCalibrationEnabled(bool enabled) override { calibration_.set_enabled(enabled); }

protected:
    using SimpleFilter<S, Typed>::SimpleFilter;
    // The switch both calibrating filters show in their node maps.
    Feature calibration_feature() {
        return BoolFeature(
            "CalibrationEnable", [this] { return IsCalibrationEnabled(); },
            [this](bool v) { SetCalibrationEnabled(v); });
    }
    void copy_from(const FilterCore& source) override {
        SimpleFilter<S, Typed>::copy_from(source);
        SetCalibrationEnabled(static_cast<const CalibratingFilter&>(source).IsCalibrationEnabled());
    }
    Calibration calibration_{*this};
};

// Makers of the twelve filters, one in each filter's file.
Tarvo::IZtFilterReleasable* make_gamma_correction();
Tarvo::IZtFilterReleasable* make_color_transformation();
Tarvo::IZtFilterReleasable* make_edge_enhancement();
Tarvo::IZtFilterReleasable* make_balance_ratio();
Tarvo::IZtFilterReleasable* make_noise_reduction();
Tarvo::IZtFilterReleasable* make_flat_field_correction();
Tarvo::IZtFilterReleasable* make_chroma_suppression();
Tarvo::IZtFilterReleasable* make_sn_measurement();
Tarvo::IZtFilterReleasable* make_graph_data();
Tarvo::IZtFilterReleasable* make_image_averaging();
Tarvo::IZtFilterReleasable* make_defective_pixel_detection();
Tarvo::IZtFilterReleasable* make_level_adjustment();

// The whole names of the region setters of a measuring filter's interface.
struct RoiOps {
    const char *mode, *x, *y, *w, *h;
};
#define PELKORA_ROI_OPS(Interface)                                                                               \
    ::pelkora_sdk::ip::RoiOps {                                                                                  \
        PELKORA_OP(Interface, SetROIMode), PELKORA_OP(Interface, SetOffsetX), PELKORA_OP(Interface, SetOffsetY), \
            PELKORA_OP(Interface, SetWidth), PELKORA_OP(Interface, SetHeight)                                    \
    }

// The region of interest of the measuring filters (T: their typed interface), with its node-map features.
template <class T>
class RoiPart : public T {
public:
    Tarvo::EZtROIMode_t GetROIMode() const override { return roi_.Copy().mode; }
    void SetROIMode(Tarvo::EZtROIMode_t mode) override {
        CheckMember(ops_.mode, mode);
        roi_.Update([&](RoiSettings& r) { r.mode = mode; });
        roi_changed();
    }
    uint64_t GetOffsetX() const override { return roi_.Copy().x; }
    void SetOffsetX(uint64_t v) override { set(&RoiSettings::x, ops_.x, v); }
    uint64_t GetOffsetY() const override { return roi_.Copy().y; }
    void SetOffsetY(uint64_t v) override { set(&RoiSettings::y, ops_.y, v); }
    uint64_t GetWidth() const override { return roi_.Copy().w; }
    void SetWidth(uint64_t v) override { set(&RoiSettings::w, ops_.w, v); }
    uint64_t GetHeight() const override { return roi_.Copy().h; }
    void SetHeight(uint64_t v) override { set(&RoiSettings::h, ops_.h, v); }

protected:
    // `owner`: the filter, whose lock the region's is.
    RoiPart(const RoiOps& ops, ForkKept& owner) : roi_(owner), ops_(ops) {}
    virtual void roi_changed() {}
    std::vector<Feature> roi_features() {
        std::vector<Feature> f;
        f.push_back(EnumFeature(
            "ROIMode", {{"WholeImage", 0}, {"Manual", 1}, {"CenterOfImage", 2}},
            [this] { return int64_t(GetROIMode()); }, [this](int64_t v) { SetROIMode(Tarvo::EZtROIMode_t(v)); }));
        struct Value {
            const char* name;
            const char* RoiOps::*op;
            uint64_t RoiSettings::*field;
        };
        static constexpr Value kValues[] = {{"OffsetX", &RoiOps::x, &RoiSettings::x},
                                            {"OffsetY", &RoiOps::y, &RoiSettings::y},
                                            {"Width", &RoiOps::w, &RoiSettings::w},
                                            {"Height", &RoiOps::h, &RoiSettings::h}};
        for (const Value& v : kValues)
            f.push_back(IntFeature(
                v.name, 0, 65535, [this, field = v.field] { return int64_t(roi_.Copy().*field); },
                [this, v](int64_t x) { set(v.field, ops_.*v.op, uint64_t(x)); }));
        return f;
    }
    Settings<RoiSettings> roi_;

private:
    void set(uint64_t RoiSettings::*field, const char* op, uint64_t v) {
        CheckRangeU(op, v, 0, 65535);
        roi_.Update([&](RoiSettings& r) { r.*field = v; });
        roi_changed();
    }
    const RoiOps ops_;
};

}  // namespace pelkora_sdk::ip
