// demosaic.h — Bayer interpolation on plain sample planes, one output row at a time. The mosaic is held
// with a reflect-101 margin on every side: reflecting about the edge pixel keeps the colour phase of the
// mosaic (rows -1 and 1 have the same parity), so every kernel runs the same interior code up to the edge
// and the hot loops carry no border test. Methods are described in docs/image-processing.md.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tarvo/IPTypes.h"

namespace pelkora_sdk::ip {

// Colour of a mosaic site: R 0, G 1, B 2. A tile lists the colours at (0,0), (1,0), (0,1), (1,1).
using BayerTile = std::array<uint8_t, 4>;

// Widest margin any method reads (cubic taps reach three pixels, the edge-directed green's differences of
// the green plane one more).
inline constexpr size_t kMosaicMargin = 4;

// A mosaic of width × height samples inside a reflect-101 margin of kMosaicMargin.
class PaddedMosaic {
public:
    PaddedMosaic(size_t width, size_t height);
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t stride() const { return stride_; }
    // Row y (0 <= y < height) to fill with width samples; the margin is made by Finish.
    uint16_t* fill_row(size_t y) { return at(static_cast<ptrdiff_t>(y)); }
    // Mirrors the inner rows and columns into the margin.
    void Finish();
    // The same for a mosaic of `tile`'s pattern. A mosaic one pixel wide (or high) has no sites of the other
    // column (row) parity to mirror: the margin's sites of that parity are made from the nearest samples of
    // their own colour on the neighbouring rows (columns), and a colour the image has nowhere from its green,
    // so every method sees each margin site in its pattern's colour and a flat image stays flat.
    void Finish(const std::array<uint8_t, 4>& tile);
    // Row y, valid from -kMosaicMargin to height - 1 + kMosaicMargin, readable at x from -kMosaicMargin.
    const uint16_t* row(ptrdiff_t y) const { return const_cast<PaddedMosaic*>(this)->at(y); }

private:
    uint16_t* at(ptrdiff_t y) {
        return data_.data() + static_cast<size_t>(y + static_cast<ptrdiff_t>(kMosaicMargin)) * stride_ + kMosaicMargin;
    }
    size_t width_, height_, stride_;
    std::vector<uint16_t> data_;
};

// Index of i mirrored into [0, n) without repeating the edge (reflect-101), for any i.
ptrdiff_t Reflect101(ptrdiff_t i, ptrdiff_t n);

// Makes interleaved R, G, B rows (3 samples a pixel, at the mosaic's depth) from a finished mosaic.
class Demosaicer {
public:
    virtual ~Demosaicer() = default;
    // Row y of the result: width × 3 samples.
    virtual void Row(size_t y, uint16_t* rgb) const = 0;
};

// The demosaicer of a method, or nullptr for Mono and values outside the enumeration (the caller routes the
// raw mosaic itself). `max` is 2^depth − 1; results are clamped to [0, max].
std::unique_ptr<Demosaicer> MakeDemosaicer(Tarvo::EZtBayerInterpolationMethod_t method, const PaddedMosaic& mosaic,
                                           BayerTile tile, uint16_t max);

// The common camera case on its own path: 8-bit mosaic to 8-bit RGB or BGR bytes by bilinear interpolation,
// straight from byte rows, with the same results as the general bilinear kernel. `above`, `row` and `below`
// are rows y − 1, y, y + 1 with one reflected pixel before index 0 and after index width − 1.
void Bilinear8Row(const uint8_t* above, const uint8_t* row, const uint8_t* below, size_t width, BayerTile tile,
                  size_t y, bool bgr, uint8_t* out);
// Rows y and, when `count` is 2, y + 1 at once, sharing the source rows they both read: src[0 .. count + 1]
// are rows y − 1 .. y + count as above, and out[k] receives row y + k.
// `path` picks the instruction set; Best is the widest the processor has (tests compare the paths on one
// machine). Every path gives the same bytes.
enum class Bilinear8Path { Best, Plain, Ssse3, Avx2 };
bool Bilinear8PathAvailable(Bilinear8Path path);
void Bilinear8Rows(const uint8_t* const* src, int count, size_t width, BayerTile tile, size_t y, bool bgr,
                   uint8_t* const* out, Bilinear8Path path = Bilinear8Path::Best);

}  // namespace pelkora_sdk::ip
