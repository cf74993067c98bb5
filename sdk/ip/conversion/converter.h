// converter.h — what the two converters share: their static information, the line-pitch alignment, the
// copying of settings, release, and how a result block is made and installed in the destination buffer.
#pragma once
#include <memory>
#include <string>

#include "Tarvo/IZtConverter.h"
#include "common/faults.h"
#include "common/operation.h"
#include "ip/object.h"
#include "pixel/block.h"
#include "pixel/formats.h"

namespace pelkora_sdk::image {
class Image;
class ImageBuffer;
}  // namespace pelkora_sdk::image

namespace pelkora_sdk::ip {

// One per converter kind, static. `supported` is the converter's dispatch table lookup, so the answer of
// IsSupported is what Convert does.
class ConverterInfo final : public Tarvo::IZtConverterInfo {
public:
    ConverterInfo(Tarvo::EZtConverterType_t type, const char* name, bool (*supported)(uint32_t))
        : type_(type), name_(name), supported_(supported) {}
    Tarvo::EZtConverterType_t GetConverterType() const override {
        fault_point(PELKORA_OP(IZtConverterInfo, GetConverterType));
        if (auto raw = take_raw(PELKORA_OP(IZtConverterInfo, GetConverterType)))
            return static_cast<Tarvo::EZtConverterType_t>(static_cast<int32_t>(*raw));
        return type_;
    }
    GenICam::gcstring GetConverterName() const override { return name_; }
    bool IsSupported(Tarvo::EZtPixelFormatNamingConvention_t source) const override {
        return supported_(static_cast<uint32_t>(source));
    }

private:
    Tarvo::EZtConverterType_t type_;
    const char* name_;
    bool (*supported_)(uint32_t);
};

// "pixel format <name> not supported" (the value in hex when it names no format).
[[noreturn]] void FailUnsupported(const char* where, uint32_t format);
std::string FormatName(uint32_t format);

// The result of a conversion under construction: width × height pixels of `format` with lines rounded up to
// the alignment. The constructor checks the geometry (before any scratch memory is taken), Allocate makes
// the block, and the destination buffer shows it only after Install, so a failure on the way leaves the
// buffer as it was.
class ResultBlock {
public:
    ResultBlock(Tarvo::IZtImageBuffer* destination, uint32_t format, size_t width, size_t height, size_t alignment,
                const char* where);
    size_t line_pitch() const { return line_pitch_; }
    void Allocate();
    uint8_t* data() const { return block_.data(); }
    const pixel::Format& format() const { return *format_; }
    void Install();

private:
    image::ImageBuffer* buffer_;
    const pixel::Format* format_;
    size_t width_, height_, line_pitch_, bytes_;
    std::string where_;
    pixel::BlockRef block_;
};

// The source image and its memory, after the null and kind checks every Convert makes.
const image::Image& SourceImage(const Tarvo::IZtImage* source, Tarvo::IZtImageBuffer* destination, const char* where);

// Settings S hold `size_t alignment`. Typed is IZtPixelFormatConverter or IZtReverseConverter.
template <class Typed, class S>
class Converter : public Typed, public Tarvo::IZtConverterReleasable, public ForkKept, protected Object {
public:
    const Tarvo::IZtConverterInfo* GetIZtConverterInfo() const override { return &info_; }
    GenApi::INodeMap* GetINodeMap() override { return map_->Get(); }
    size_t GetLinePitchAlignment() const override {
        return settings_.Read([](const S& s) { return s.alignment; });
    }
    void SetLinePitchAlignment(size_t alignment) override {
        CheckRangeU(PELKORA_OP(IZtConverter, SetLinePitchAlignment), alignment, 1, 4096);
        settings_.Update([&](S& s) { s.alignment = alignment; });
    }
    void CopySettings(const Tarvo::IZtConverter* source) override {
        Call call(*this, PELKORA_OP(IZtConverter, CopySettings));
        fault_point(PELKORA_OP(IZtConverter, CopySettings));
        CheckNotNull(PELKORA_OP(IZtConverter, CopySettings), source, "source converter");
        const auto* same = dynamic_cast<const Converter*>(source);
        if (!same)
            Fail<GenICam::InvalidArgumentException>(PELKORA_OP(IZtConverter, CopySettings),
                                                    std::string("cannot copy the settings of a ") +
                                                        source->GetIZtConverterInfo()->GetConverterName().c_str() +
                                                        " into a " + info_.GetConverterName().c_str());
        settings_.Assign(same->settings_.Copy());
    }
    // The test counters see each converter given back once.
    void Release() override {
        if (!IsReleased()) bump(Counter::Release);
        ReleaseObject();
    }

protected:
    explicit Converter(const ConverterInfo& info) : info_(info) {}

    Feature AlignmentFeature() {
        Feature f = IntFeature(
            "LinePitchAlignment", 1, 4096, [this] { return static_cast<int64_t>(GetLinePitchAlignment()); },
            [this](int64_t v) {
                // A negative value must not wrap to a huge size before it is checked.
                if (v < 1) CheckRange(PELKORA_OP(IZtConverter, SetLinePitchAlignment), v, 1, 4096);
                SetLinePitchAlignment(static_cast<size_t>(v));
            });
        f.tooltip = "Line pitch of results, a multiple of this many bytes.";
        return f;
    }

    const ConverterInfo& info_;
    Settings<S> settings_{*this};
    std::unique_ptr<FeatureMap> map_;  // made by the concrete constructor, after its settings
};

}  // namespace pelkora_sdk::ip
