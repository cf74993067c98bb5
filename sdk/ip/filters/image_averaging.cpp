// image_averaging.cpp — ImageAveraging: 64-bit sums of every sample over the images applied, and their mean
// as a new image of the source's depth or another one.
#include <cmath>

#include "common/operation.h"
#include "image/image.h"
#include "ip/filters/filter_object.h"
#include "pixel/block.h"
#include "pixel/codec.h"
#include "pixel/formats.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::ip {
namespace {

class ImageAveragingFilter final : public FilterCore, public Tarvo::IZtImageAveragingFilter {
public:
    ImageAveragingFilter()
        : FilterCore(filter_info(Tarvo::EZtFilterType_t::ImageAveraging), PELKORA_IFACE(IZtImageAveragingFilter)) {
        Feature count = IntFeature(
            "FrameCount", 0, INT64_MAX, [this] { return int64_t(GetFrameCount()); }, nullptr);
        set_features({std::move(count)});
    }
    void GetAveragedImage(Tarvo::IZtImageBuffer* destination, int64_t each_component_bits_count) override {
        static constexpr const char* kOp = PELKORA_OP(IZtImageAveragingFilter, GetAveragedImage);
        static constexpr const char* kWhere = PELKORA_OP(IZtImageAveragingFilter, GetAveragedImage);
        Call call(*this, kOp);
        CheckNotNull(kOp, destination, "destination");
        const int64_t bits = each_component_bits_count;
        if (bits != 0 && bits != 8 && bits != 10 && bits != 12 && bits != 14 && bits != 16)
            Fail<GenICam::InvalidArgumentException>(
                kOp, "bits per component " + std::to_string(bits) + " not one of 0, 8, 10, 12, 14, 16");
        image::ImageBuffer& buffer = image::ImageBuffer::from(destination, kWhere);
        std::lock_guard lock(mutex_);
        if (count_ == 0) Fail<GenICam::LogicalErrorException>(kOp, "no frames");
        const unsigned out_bits = bits ? unsigned(bits) : shape_.bits;
        // The same family at the other depth: Mono12 -> Mono8, BayerRG8 -> BayerRG16, BGRa8 -> BGRa10.
        const std::string_view name = pixel::find_format(format_)->name;
        const std::string family(name.substr(0, name.find_last_not_of("0123456789") + 1));
        const pixel::Format* out = pixel::find_format(family + std::to_string(out_bits));
        if (!out || !format_class(out->value))
            Fail<GenICam::InvalidArgumentException>(
                kOp, "no " + std::to_string(out_bits) + "-bit form of " + std::string(name));
        Frame mean = shape_;
        const int shift = int(out_bits) - int(shape_.bits);
        mean.bits = out_bits;
        mean.ch.assign(sums_.size(), std::vector<uint16_t>(shape_.pixels()));
        // Scaling by a power of two is exact, so the one division decides the rounding: a mean of x.5 is a tie.
        for (size_t c = 0; c < sums_.size(); ++c)
            for (size_t i = 0; i < shape_.pixels(); ++i)
                mean.ch[c][i] = round_clamp(std::ldexp(double(sums_[c][i]), shift) / double(count_), mean.max());
        // Made in a new block and installed only when complete: a failure leaves the destination as it was.
        const image::Geometry g = image::check_geometry(shape_.width, shape_.height, out->value, kWhere);
        pixel::BlockRef block = pixel::BlockRef::make(g.bytes, g.line_pitch, kWhere);
        const pixel::ImageView view{
            block.data(), shape_.width, shape_.height, g.line_pitch, g.line_pitch * shape_.height, out};
        pixel::Codec::require(out->value, kWhere).pack(interleave(mean), view);
        buffer.install(std::move(block), shape_.width, shape_.height, out->value, g.line_pitch);
    }
    void ClearImageData() override {
        std::lock_guard lock(mutex_);
        count_ = 0;
        sums_.clear();
    }
    size_t GetFrameCount() const override {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    void copy_from(const FilterCore&) override {}  // no settings; frames are not copied
    bool apply(FilterImage& image) override {
        const Frame& f = image.frame;
        std::lock_guard lock(mutex_);
        if (count_ == 0) {
            shape_ = f;
            shape_.ch.clear();
            format_ = image.format;
            sums_.assign(f.ch.size(), std::vector<uint64_t>(f.pixels(), 0));
        } else if (image.format != format_ || f.width != shape_.width || f.height != shape_.height) {
            Fail<GenICam::InvalidArgumentException>(PELKORA_OP(IZtFilter, Filter),
                                                    "image differs in size or format from the first one averaged");
        }
        for (size_t c = 0; c < sums_.size(); ++c)  // alpha included
            for (size_t i = 0; i < f.pixels(); ++i) sums_[c][i] += f.ch[c][i];
        ++count_;
        return false;
    }

    mutable pelkora_sdk::ForkFresh<std::mutex> mutex_{*this};
    Frame shape_;
    uint32_t format_ = 0;
    std::vector<std::vector<uint64_t>> sums_;
    size_t count_ = 0;
};

}  // namespace

Tarvo::IZtFilterReleasable* make_image_averaging() { return new ImageAveragingFilter(); }

}  // namespace pelkora_sdk::ip
