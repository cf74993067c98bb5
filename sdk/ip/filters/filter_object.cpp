// filter_object.cpp — the shared part of every filter object.
#include "ip/filters/filter_object.h"

#include <typeinfo>

#include "common/operation.h"
#include "image/image.h"
#include "pixel/codec.h"
#include "pixel/formats.h"

namespace pelkora_sdk::ip {

using GenICam::InvalidArgumentException;

// Maps a pixel format value to one FormatClass bit, or to 0. No filter's classes include 0, so
// both IsSupported and Filter refuse a format that gets it.
uint8_t format_class(uint32_t pixel_format) {
    // This format is matched by its value before the table checks, so its class does not depend on
    // them.
    if (pixel_format == 0x0210003Bu) return kYCbCr422;  // YCbCr422_8
    const pixel::Format* f = pixel::find_format(pixel_format);
    // Gives 0 for any of these: an unknown format, no codec, packing other than whole containers,
    // polarization, a depth outside 8 to 16 bits, or more than one plane.
    if (!f || !f->codec || f->packing != pixel::Packing::Container || f->polarization || f->depth < 8 ||
        f->depth > 16 || f->planes != 1)
        return 0;
    switch (f->layout) {
        case pixel::Layout::Mono: return f->mono ? kMono : 0;  // Data8 and Data16 are no images
        case pixel::Layout::Bayer: return kBayer;
        case pixel::Layout::Rgb:
        case pixel::Layout::Bgr:
        case pixel::Layout::Rgba:
        case pixel::Layout::Bgra: return kColour;
        default: return 0;
    }
}

namespace {

// Gives the sites at (0,0), (1,0), (0,1), (1,1), in the order Frame::cfa uses. For example, GR
// gives Gr then R on the first row and B then Gb on the second. Every mosaic not named here, RG
// included, falls to the default.
std::array<uint8_t, 4> cfa_of(pixel::Mosaic m) {
    switch (m) {
        case pixel::Mosaic::GR: return {SiteGr, SiteR, SiteB, SiteGb};
        case pixel::Mosaic::GB: return {SiteGb, SiteB, SiteR, SiteGr};
        case pixel::Mosaic::BG: return {SiteB, SiteGb, SiteGr, SiteR};
        default: return {SiteR, SiteGr, SiteGb, SiteB};
    }
}

// Unpacks into a frame the filter keeps, so its planes are allocated once (and not touched page by page
// again) for a run of images of one size.
void unpack_into(const pixel::Codec& codec, const pixel::ImageView& view, uint8_t cls, Frame& frame,
                 std::vector<uint16_t>& line) {
    const pixel::Format& f = codec.format();
    frame.width = view.width;
    frame.height = view.height;
    frame.bits = f.depth;
    // The class here is only mono, Bayer or colour, because Filter returns before unpacking
    // YCbCr422_8.
    frame.layout = cls == kMono ? Layout::Mono : cls == kBayer ? Layout::Bayer : Layout::Colour;
    frame.alpha = codec.has_alpha();
    frame.cfa = cfa_of(f.mosaic);
    const size_t planes = codec.channels(), w = view.width;
    frame.ch.resize(planes);
    // Resizing to the same size keeps each plane's memory, so a run of same-sized images does not
    // allocate again.
    for (auto& plane : frame.ch) plane.resize(frame.pixels());
    line.resize(w * planes);
    for (size_t y = 0; y < view.height; ++y) {
        // A single plane is unpacked straight into its row of the frame. Several channels are
        // unpacked into `line` first and then split into planes: with 3 planes, line[5] (x 1, c 2)
        // goes to ch[2][y*w+1].
        uint16_t* out = planes == 1 ? frame.ch[0].data() + y * w : line.data();
        codec.unpack_line(view, y, out);  // stray bits above the depth read as the maximum
        if (planes > 1)
            for (size_t x = 0; x < w; ++x)
                for (size_t c = 0; c < planes; ++c) frame.ch[c][y * w + x] = line[x * planes + c];
    }
}

void pack_from(const pixel::Codec& codec, const Frame& frame, const pixel::ImageView& view,
               std::vector<uint16_t>& line) {
    // The plane count comes from the frame, so an alpha plane is packed back as it was unpacked.
    const size_t planes = frame.ch.size(), w = frame.width;
    line.resize(w * planes);
    for (size_t y = 0; y < frame.height; ++y) {
        // A single plane is packed straight from its frame row. Several planes are first
        // interleaved into `line`.
        const uint16_t* in = frame.ch[0].data() + y * w;
        if (planes > 1) {
            for (size_t x = 0; x < w; ++x)
                for (size_t c = 0; c < planes; ++c) line[x * planes + c] = frame.ch[c][y * w + x];
            in = line.data();
        }
        codec.pack_line(in, view, y);
    }
}

}  // namespace

std::vector<uint16_t> interleave(const Frame& frame) {
    const size_t planes = frame.ch.size();
    // A single plane is returned as a copy of that plane. With three planes, pixel i gives samples
    // 3i, 3i+1 and 3i+2.
    if (planes == 1) return frame.ch[0];
    std::vector<uint16_t> samples(frame.pixels() * planes);
    for (size_t i = 0; i < frame.pixels(); ++i)
        for (size_t c = 0; c < planes; ++c) samples[i * planes + c] = frame.ch[c][i];
    return samples;
}

// Both bounds are inclusive. The refusal is reported under IZtFilter::Filter, whichever setting it
// names.
void check_for_depth(const char* setting, int64_t value, int64_t lo, int64_t hi, unsigned bits) {
    if (value < lo || value > hi)
        Fail<InvalidArgumentException>(PELKORA_OP(IZtFilter, Filter),
                                       std::string(setting) + " " + std::to_string(value) + " out of range [" +
                                           std::to_string(lo) + ", " + std::to_string(hi) + "] for " +
                                           std::to_string(bits) + "-bit samples");
}

Region resolve_region(const RoiSettings& roi, const Frame& f) {
    using Tarvo::EZtROIMode_t;
    // WholeImage ignores the stored offsets and size.
    if (roi.mode == EZtROIMode_t::WholeImage) return {0, 0, f.width, f.height};
    uint64_t x = roi.x, y = roi.y;
    if (roi.mode == EZtROIMode_t::CenterOfImage) {
        // The region is centred with rounding down: an image 10 wide and a region 3 wide give x =
        // 3. A region wider than the image gets 0 here, and the test below then refuses it.
        x = roi.w <= f.width ? (f.width - roi.w) / 2 : 0;
        y = roi.h <= f.height ? (f.height - roi.h) / 2 : 0;
    }
    // The size tests come first, so the short circuit stops before f.width - roi.w or f.height -
    // roi.h could wrap below zero. This also avoids computing x + w, which could overflow.
    if (roi.w == 0 || roi.h == 0 || roi.w > f.width || roi.h > f.height || x > f.width - roi.w || y > f.height - roi.h)
        Fail<InvalidArgumentException>(PELKORA_OP(IZtFilter, Filter),
                                       "region " + std::to_string(roi.w) + " x " + std::to_string(roi.h) + " at (" +
                                           std::to_string(x) + ", " + std::to_string(y) + ") not inside the " +
                                           std::to_string(f.width) + " x " + std::to_string(f.height) + " image");
    return {size_t(x), size_t(y), size_t(roi.w), size_t(roi.h)};
}

void FilterCore::Filter(Tarvo::IZtImage* image) {
    // The busy lock is taken before any check, so a second caller waits for the first call to
    // finish.
    Call call(*this, filter_op_);
    std::lock_guard busy(busy_);
    CheckNotNull(PELKORA_OP(IZtFilter, Filter), image, "image");
    auto& img = image::Image::from(image, PELKORA_OP(IZtFilter, Filter));
    const uint32_t pf = static_cast<uint32_t>(img.GetImagePixelFormat());
    const uint8_t cls = format_class(pf);
    // A format is refused here, before the image is held or any sample is read.
    if (!(info_.classes() & cls)) {
        const pixel::Format* f = pixel::find_format(pf);
        Fail<InvalidArgumentException>(PELKORA_OP(IZtFilter, Filter),
                                       "pixel format " + (f ? std::string(f->name) : hex(pf)) + " not supported");
    }
    // Held while the filter works: a result stored into the image meanwhile cannot free this memory.
    const auto held = img.held_view(PELKORA_OP(IZtFilter, Filter));
    const pixel::ImageView& view = held.view;
    // The frame is passed even for YCbCr422_8, where it is neither filled nor written back.
    FilterImage fi{cls, frame_, nullptr, view.line_pitch, pf, view.width, view.height};
    if (cls == kYCbCr422) {
        fi.data = view.data;
        apply(fi);
        // YCbCr422_8 is worked on in place through `data`, so it needs no codec.
        return;
    }
    const pixel::Codec& codec = pixel::Codec::require(pf, PELKORA_OP(IZtFilter, Filter));
    unpack_into(codec, view, cls, frame_, line_);
    // The image is written back only when apply returns true. A step that only collects or
    // measures leaves the image's bytes as they were.
    if (apply(fi)) pack_from(codec, frame_, view, line_);
}

bool Calibration::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void Calibration::set_enabled(bool on) {
    std::lock_guard lock(mutex_);
    // A restart is marked only when calibration goes from off to on. Switching it on again while
    // it is already on keeps the frames collected so far.
    if (on && !enabled_) restart_ = true;
    enabled_ = on;
}

bool Calibration::collect(const Frame& f) {
    {
        std::lock_guard lock(mutex_);
        // Only the flag and the restart are read under the lock. The mean frame itself is read and
        // changed outside it.
        if (!enabled_) return false;
        if (restart_) frame_ = MeanFrame{};
        restart_ = false;
    }
    // The first frame (count 0) sets the shape in MeanFrame::add. Every later frame must match
    // that shape.
    if (frame_.count && !frame_.shape.same_shape(f))
        Fail<InvalidArgumentException>(PELKORA_OP(IZtFilter, Filter),
                                       "image differs in size or format from the calibration frames before it");
    frame_.add(f);
    return true;
}

const MeanFrame& Calibration::frame_for(const Frame& f) const {
    // No collected frame is a logical error, while a shape mismatch is an argument error. This
    // method does not look at whether calibration is on.
    if (!frame_.count) Fail<GenICam::LogicalErrorException>(PELKORA_OP(IZtFilter, Filter), "no calibration frame");
    if (!frame_.shape.same_shape(f))
        Fail<InvalidArgumentException>(PELKORA_OP(IZtFilter, Filter),
                                       "image differs in size or format from the calibration frame");
    return frame_;
}

GenApi::INodeMap* FilterCore::GetINodeMap() {
    Call call(*this, node_map_op_);
    return map_->Get();
}

void FilterCore::CopySettings(const Tarvo::IZtFilter* source) {
    Call call(*this, copy_op_);
    CheckNotNull(PELKORA_OP(IZtFilter, CopySettings), source, "source");
    const auto* other = dynamic_cast<const FilterCore*>(source);
    // Both filters must have the same dynamic type, so copy_from may cast its source to its own
    // type.
    if (!other || typeid(*other) != typeid(*this)) {
        // A FilterCore of another type is named by its own name.
        const std::string kind = other ? other->info_.name() : "a filter of another library";
        Fail<InvalidArgumentException>(PELKORA_OP(IZtFilter, CopySettings),
                                       "cannot copy the settings of " + kind + " into " + info_.name());
    }
    // Copying a filter into itself does nothing.
    if (other != this) copy_from(*other);
}

void FilterCore::Release() {
    // on_release runs first, while the object is not yet marked released.
    on_release();
    ReleaseObject();
}

void FilterCore::set_features(std::vector<Feature> features) {
    // Calling this again replaces the whole node map.
    map_ = std::make_unique<FeatureMap>(iface_, info_.name(), std::move(features), this);
}

}  // namespace pelkora_sdk::ip
