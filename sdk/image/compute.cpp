// compute.cpp — StoreComputedImage: one arithmetic operation over the samples of two images, a line
// at a time, into the buffer's block; and the process-wide ring of pixel component values.
#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "common/errors.h"
#include "common/operation.h"
#include "image/image.h"
#include "image/lines.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::image {

using pelkora_sdk::GenTLCode;

namespace {

// Which images may meet in one operation: mono with mono, RGB family with RGB family, Bayer with the
// same mosaic. 0: none of them.
int family(const pixel::Format& f) {
    // Images may be combined only when the families match and are non-zero.
    switch (f.layout) {
        case pixel::Layout::Mono: return 1;
        case pixel::Layout::Rgb:
        case pixel::Layout::Bgr:
        case pixel::Layout::Rgba:
        case pixel::Layout::Bgra:
        case pixel::Layout::RgbPlanar: return 2;
        // Each mosaic gets its own value above 10, so two different mosaics never match each other
        // or the mono or RGB families.
        case pixel::Layout::Bayer: return 10 + static_cast<int>(f.mosaic);
        default: return 0;
    }
}

// One operation over n samples of each of w pixels; a and b advance by their channel counts.
using OpFn = void (*)(const uint16_t* a, unsigned as, const uint16_t* b, unsigned bs, uint16_t* out, unsigned os,
                      size_t w, unsigned n, uint32_t max);

// as, bs and os are the channel counts of the three lines; only the first n samples of each output
// pixel are written.
template <class F>
void apply(const uint16_t* a, unsigned as, const uint16_t* b, unsigned bs, uint16_t* out, unsigned os, size_t w,
           unsigned n, uint32_t max) {
    for (size_t x = 0; x < w; ++x, a += as, b += bs, out += os)
        for (unsigned c = 0; c < n; ++c) out[c] = static_cast<uint16_t>(F::op(a[c], b[c], max));
}

struct AbsoluteDifference {
    static uint32_t op(uint32_t a, uint32_t b, uint32_t) { return a > b ? a - b : b - a; }
};
struct Subtraction {
    // Saturates at 0 instead of wrapping.
    static uint32_t op(uint32_t a, uint32_t b, uint32_t) { return a > b ? a - b : 0; }
};
struct Addition {
    // The sum of two 16-bit samples fits in 32 bits; it is clamped to the source maximum.
    static uint32_t op(uint32_t a, uint32_t b, uint32_t max) { return std::min(a + b, max); }
};
struct Division {
    // a × max / b rounded half up, saturated; a zero divisor gives the maximum.
    static uint32_t op(uint32_t a, uint32_t b, uint32_t max) {
        if (b == 0) return max;
        // With max 255, a = 100, b = 200: (51000 + 200) / 400 = 128, so 127.5 rounds up; 64 bits
        // keep a × max from overflowing.
        const uint64_t q = (2 * uint64_t(a) * max + b) / (2 * uint64_t(b));
        return static_cast<uint32_t>(std::min<uint64_t>(q, max));
    }
};

// The checked operation value indexes this table, so the entry order decides which operation each
// value runs.
constexpr OpFn kOps[] = {apply<AbsoluteDifference>, apply<Subtraction>, apply<Addition>, apply<Division>};

}  // namespace

void ImageBuffer::StoreComputedImage(Tarvo::EZtOperationType_t operation,
                                     Tarvo::EZtPixelFormatNamingConvention_t format, const Tarvo::IZtImage* first,
                                     const Tarvo::IZtImage* second) {
    const char* where = PELKORA_OP(IZtImageBuffer, StoreComputedImage);
    const auto op = static_cast<int32_t>(operation);
    // The range check comes before the operation indexes kOps.
    pelkora_sdk::check_range(where, op, 0, static_cast<int32_t>(Tarvo::EZtOperationType_t::Count) - 1);
    const Image& ia = Image::from(first, where);
    const Image& ib = Image::from(second, where);
    const pixel::ImageView a = ia.view(where), b = ib.view(where);
    const pixel::Codec& ka = pixel::Codec::require(a.format->value, where);
    const pixel::Codec& kb = pixel::Codec::require(b.format->value, where);
    const pixel::Codec& kd = pixel::Codec::require(static_cast<uint32_t>(format), where);
    if (a.width != b.width || a.height != b.height)
        pelkora_sdk::fail(where,
                          "images of " + std::to_string(a.width) + " x " + std::to_string(a.height) + " and " +
                              std::to_string(b.width) + " x " + std::to_string(b.height) + " differ in size",
                          GenTLCode::InvalidParameter);
    const int fa = family(ka.format());
    // The two sources must share family and depth; the destination needs only the family, and a
    // different depth is rescaled below.
    if (!fa || fa != family(kb.format()) || fa != family(kd.format()) || ka.depth() != kb.depth())
        pelkora_sdk::fail(where,
                          "cannot compute " + std::string(kd.format().name) + " from " + std::string(ka.format().name) +
                              " and " + std::string(kb.format().name),
                          GenTLCode::InvalidParameter);
    const Geometry g = check_geometry(a.width, a.height, kd.format().value, where);
    // Both sources are named, so a block either one uses is not overwritten while they are read.
    pixel::BlockRef block = block_for(g.bytes, g.line_pitch, where, {first, second});
    const pixel::ImageView to{block.data(), a.width, a.height, g.line_pitch, g.plane_pitch, g.format};

    const unsigned n = std::min(3u, ka.channels());  // colours only: alpha is not computed
    const unsigned from_depth = ka.depth(), to_depth = kd.depth();
    const OpFn fn = kOps[op];
    LineBuffer la(ka, a.width), lb(kb, a.width), out(kd, a.width);
    // Alpha is written once before the loop: n is at most 3, so the operation never touches
    // channel 3.
    if (kd.has_alpha())  // the destination's alpha is opaque
        for (size_t x = 0; x < a.width; ++x) out.data()[x * 4 + 3] = kd.max();
    for (size_t y = 0; y < a.height; ++y) {
        ka.unpack_line(a, y, la.data());
        kb.unpack_line(b, y, lb.data());
        // Results saturate at the source depth's maximum, before any rescaling.
        fn(la.data(), ka.channels(), lb.data(), kb.channels(), out.data(), kd.channels(), a.width, n, ka.max());
        if (from_depth != to_depth)
            for (size_t x = 0; x < a.width; ++x)
                for (unsigned c = 0; c < n; ++c) {
                    uint16_t& v = out.data()[x * kd.channels() + c];
                    // Rescaling shifts by the depth difference: 8 to 12 bits turns 200 into 3200,
                    // and 12 to 8 turns 3200 back into 200.
                    v = static_cast<uint16_t>(to_depth > from_depth ? v << (to_depth - from_depth)
                                                                    : v >> (from_depth - to_depth));
                }
        kd.pack_line(out.data(), to, y);
    }
    install(std::move(block), a.width, a.height, kd.format().value, g.line_pitch);
}

// --- pixel component values ------------------------------------------------------------------------------

namespace {

// A snapshot's slot is handed out again after kSnapshots − 1 more takes, and its values are then
// replaced.
constexpr size_t kSnapshots = 4096;

struct SnapshotRing {
    std::mutex mutex;
    // Slots stay null until first used.
    std::array<PixelComponentValue*, kSnapshots> items{};
    size_t next = 0;
};

PerProcess<SnapshotRing> g_ring;  // never destroyed: a program may read a snapshot at exit
SnapshotRing& ring() { return g_ring.get(); }

}  // namespace

PixelComponentValue* PixelComponentValue::take(size_t count, const uint32_t* components, const uint16_t* values) {
    SnapshotRing& r = ring();
    PixelComponentValue* s;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // The slot is picked and next advanced under the mutex, so concurrent takes get different
        // slots.
        PixelComponentValue*& slot = r.items[r.next];
        r.next = (r.next + 1) % kSnapshots;
        if (!slot) slot = new PixelComponentValue;  // grown on use
        s = slot;
        // The count drops to 0 while values change; the release store of the final count publishes
        // them.
        s->count_.store(0, std::memory_order_relaxed);
        for (size_t i = 0; i < count; ++i) {
            s->components_[i].store(components[i], std::memory_order_relaxed);
            s->values_[i].store(values[i], std::memory_order_relaxed);
        }
        s->count_.store(count, std::memory_order_release);
    }
    return s;
}

// The index is checked against the count as it reads now.
size_t PixelComponentValue::checked(size_t index, const char* where) {
    const size_t count = GetCount();
    pelkora_sdk::check_index(where, index, count);
    return index;
}

int64_t PixelComponentValue::GetValue(size_t index) {
    return values_[checked(index, PELKORA_OP(IZtPixelComponentValue, GetValue))].load(std::memory_order_relaxed);
}

Tarvo::EZtPixelComponent_t PixelComponentValue::GetPixelComponent(size_t index) {
    return static_cast<Tarvo::EZtPixelComponent_t>(
        components_[checked(index, PELKORA_OP(IZtPixelComponentValue, GetPixelComponent))].load(
            std::memory_order_relaxed));
}

double PixelComponentValue::GetValueF(size_t index) {
    // Gives the same integer sample as GetValue, as a double.
    return values_[checked(index, PELKORA_OP(IZtPixelComponentValue, GetValueF))].load(std::memory_order_relaxed);
}

}  // namespace pelkora_sdk::image
