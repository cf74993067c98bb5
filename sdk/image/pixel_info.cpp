// pixel_info.cpp — the library-owned descriptions of pixel formats and components: one object per table row,
// made on first use and kept for the process's life, answering from the pixel module's tables.
#include <memory>
#include <string>
#include <vector>

#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_TL.h"
#include "common/errors.h"
#include "pixel/formats.h"

namespace pelkora_sdk::image {
namespace {

// Answers each query from the table row it refers to; it keeps a reference, not a copy, so two
// objects never describe one row.
class PixelFormatInfo final : public Tarvo::IZtPixelFormatInfo {
public:
    explicit PixelFormatInfo(const pixel::Format& f) : f_(f) {}
    Tarvo::EZtPixelFormatNamingConvention_t GetValue() override {
        return static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(f_.value);
    }
    // The name is built from pointer and length, so its text need not end in a NUL; the
    // description below goes through the C-string constructor and is copied up to its first NUL.
    Tarvo::gcstring GetName() override { return Tarvo::gcstring(f_.name.data(), f_.name.size()); }
    Tarvo::gcstring GetDescription() override { return Tarvo::gcstring(f_.description); }
    size_t GetEachPixelTotalBitCount() override { return f_.pixel_bits; }
    size_t GetEachComponentTotalBitCount() override { return f_.component_bits; }
    // The valid bit count is the row's depth, which can be smaller than the stored bits per
    // component returned just above.
    size_t GetEachComponentValidBitCount() override { return f_.depth; }
    size_t GetEachPixelTotalComponentCount() override { return f_.components; }
    size_t GetPlaneCount() override { return f_.planes; }
    size_t GetPixelIncrementX() override { return f_.increment_x; }
    size_t GetPixelIncrementY() override { return f_.increment_y; }
    bool IsColor() override { return f_.color; }
    bool IsMono() override { return f_.mono; }
    bool IsBayer() override { return f_.bayer; }
    bool IsCompressed() override { return f_.compressed; }
    // The position is passed through unchanged; which filter lies at (x, y) is decided by
    // pixel::color_filter_at from the row.
    Tarvo::EZtPixelColorFilter_t GetPixelColorFilter(int64_t x, int64_t y) override {
        return static_cast<Tarvo::EZtPixelColorFilter_t>(pixel::color_filter_at(f_, x, y));
    }
    bool IsPolarization() override { return f_.polarization; }
    Tarvo::EZtOrderOfPolarizedFilters_t GetOrderOfPolarizedFilters() override {
        return static_cast<Tarvo::EZtOrderOfPolarizedFilters_t>(f_.pol_order);
    }

private:
    const pixel::Format& f_;
};

class PixelComponentInfo final : public Tarvo::IZtPixelComponentInfo {
public:
    explicit PixelComponentInfo(const pixel::Component& c) : c_(c) {}
    Tarvo::EZtPixelComponent_t GetValue() override { return static_cast<Tarvo::EZtPixelComponent_t>(c_.value); }
    Tarvo::gcstring GetName() override { return Tarvo::gcstring(c_.name.data(), c_.name.size()); }
    size_t GetBitCount() override { return c_.bits; }

private:
    const pixel::Component& c_;
};

// One description per row, in table order; never destroyed, since programs keep the pointers.
template <class Info, class Row>
const std::vector<Info*>& infos(std::span<const Row> rows) {
    // The vector and every Info are made with new and never deleted, so a pointer handed to a
    // program stays valid for the rest of the process.
    auto* v = new std::vector<Info*>;
    for (const Row& row : rows) v->push_back(new Info(row));
    return *v;
}

// Made while the library loads, so that no static's guard is taken at a first look-up (a fork() landing
// meanwhile would leave it taken in the child).
const std::vector<PixelFormatInfo*>& kFormatInfos = infos<PixelFormatInfo>(pixel::all_formats());
const std::vector<PixelComponentInfo*>& kComponentInfos = infos<PixelComponentInfo>(pixel::all_components());

// The row's position in the table is its index among the descriptions, because infos() built them
// in table order: the third row maps to entry 2. f must point into all_formats(), as find_format's
// result does.
Tarvo::IZtPixelFormatInfo* format_info(const pixel::Format* f) {
    return kFormatInfos[static_cast<size_t>(f - pixel::all_formats().data())];
}

}  // namespace
}  // namespace pelkora_sdk::image

namespace Tarvo {

using namespace pelkora_sdk;

IZtPixelFormatInfo* GetIZtPixelFormatInfo(EZtPixelFormatNamingConvention_t format) {
    const auto value = static_cast<uint32_t>(format);
    const pixel::Format* f = pixel::find_format(value);
    // An unknown value is refused through fail with InvalidParameter, and the message shows the
    // value in hex.
    if (!f) fail("GetIZtPixelFormatInfo", "unknown pixel format " + hex(value), GenTLCode::InvalidParameter);
    return image::format_info(f);
}

IZtPixelFormatInfo* GetIZtPixelFormatInfo(const char* utf8_name) {
    // A null name is refused first, because std::string_view would read through the pointer to
    // find its length.
    if (!utf8_name) fail("GetIZtPixelFormatInfo", "null pixel format name", GenTLCode::InvalidParameter);
    const pixel::Format* f = pixel::find_format(std::string_view(utf8_name));
    if (!f)
        fail("GetIZtPixelFormatInfo", "unknown pixel format '" + std::string(utf8_name) + "'",
             GenTLCode::InvalidParameter);
    return image::format_info(f);
}

IZtPixelComponentInfo* GetIZtPixelComponentInfo(EZtPixelComponent_t component) {
    const auto value = static_cast<uint32_t>(component);
    const pixel::Component* c = pixel::find_component(value);
    if (!c) fail("GetIZtPixelComponentInfo", "unknown pixel component " + hex(value), GenTLCode::InvalidParameter);
    // Components are indexed the same way as formats in format_info: the row's position in
    // all_components() is its index in kComponentInfos.
    return image::kComponentInfos[static_cast<size_t>(c - pixel::all_components().data())];
}

}  // namespace Tarvo
