// byte_tables.cpp — 8-bit image lines through a byte table (gamma, level curves), on the widest path the
// processor offers: a byte permutation of AVX-512 VBMI, word permutations of AVX-512BW, and else a plain
// loop, which for large images looks bytes up in pairs.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "ip/filters/frame.h"

namespace pelkora_sdk::ip {

namespace {

// Bytes of a line that keep their value: the alpha byte of every four-byte pixel.
[[maybe_unused]] constexpr uint64_t kAlphaBytes = 0x8888888888888888ull;

// Eight bytes a step: a step of one byte spends about as many instructions on counting as on the look-up.
void table_row_plain(uint8_t* p, size_t n, const uint8_t* t, bool keep_alpha) {
    if (keep_alpha) {
        for (size_t i = 0; i + 3 < n; i += 4) {
            const uint8_t a = t[p[i]], b = t[p[i + 1]], c = t[p[i + 2]];
            p[i] = a, p[i + 1] = b, p[i + 2] = c;
        }
        return;
    }
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t a = t[p[i]], b = t[p[i + 1]], c = t[p[i + 2]], d = t[p[i + 3]], e = t[p[i + 4]], f = t[p[i + 5]],
                      g = t[p[i + 6]], h = t[p[i + 7]];
        p[i] = a, p[i + 1] = b, p[i + 2] = c, p[i + 3] = d, p[i + 4] = e, p[i + 5] = f, p[i + 6] = g, p[i + 7] = h;
    }
    for (; i < n; ++i) p[i] = t[p[i]];
}

// A look-up per byte is bound by the loads and stores it takes: a table of every pair of bytes (128 KiB,
// made in a few microseconds) halves them. It is ahead of the byte loop from images of about 64 KiB, and was
// as quick as 16 byte shuffles of 16-entry pieces on AVX2 or quicker, so AVX2 takes it too.
constexpr size_t kPairsFrom = size_t(1) << 16;

struct PairTable {
    std::unique_ptr<uint16_t[]> pairs{new uint16_t[65536]};
    explicit PairTable(const uint8_t* t) {
        // The index is the two bytes as a little-endian word, and so is each entry.
        for (size_t hi = 0; hi < 256; ++hi)
            for (size_t lo = 0; lo < 256; ++lo) pairs[hi << 8 | lo] = uint16_t(t[lo] | t[hi] << 8);
    }
    void row(uint8_t* p, size_t n, const uint8_t* t, bool keep_alpha) const {
        auto pair = [&](size_t i) {
            uint16_t v;
            std::memcpy(&v, p + i, 2);
            std::memcpy(p + i, &pairs[v], 2);
        };
        if (keep_alpha) {
            for (size_t i = 0; i + 3 < n; i += 4) pair(i), p[i + 2] = t[p[i + 2]];
            return;
        }
        size_t i = 0;
        for (; i + 8 <= n; i += 8) pair(i), pair(i + 2), pair(i + 4), pair(i + 6);
        for (; i + 2 <= n; i += 2) pair(i);
        if (i < n) p[i] = t[p[i]];
    }
};

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
// The sanitizer would take a masked load at the end of a line for a read past it.
#define PELKORA_TABLE_VECTORS 1

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
namespace vbmi {
// Two 128-byte table halves looked up by one two-register byte permutation each (the low seven bits of a
// byte index it), the eighth bit choosing between them.
[[gnu::always_inline]] inline __m512i look_up(__m512i x, const __m512i* t) {
    const __m512i low = _mm512_permutex2var_epi8(t[0], x, t[1]), high = _mm512_permutex2var_epi8(t[2], x, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}
#include "ip/filters/byte_tables.inc"
}  // namespace vbmi
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace bw {
// Without byte permutations the table is 128 words of two entries each: the word of index x >> 1 comes
// from two two-register word permutations (the low six bits of x >> 1 index them, the eighth bit of x
// chooses), and x's lowest bit picks its byte. The even and odd bytes of a vector are looked up apart,
// each in its own half of every word, and put back together by a byte blend. Measured against 16 byte
// shuffles of 16-entry pieces, this takes about half the time.
[[gnu::always_inline]] inline __m512i look_up(__m512i x, const __m512i* t) {
    const __m512i i0 = _mm512_srli_epi16(x, 1), i1 = _mm512_srli_epi16(x, 9);
    __m512i even =
        _mm512_mask_blend_epi16(_mm512_test_epi16_mask(x, _mm512_set1_epi16(0x0080)),
                                _mm512_permutex2var_epi16(t[0], i0, t[1]), _mm512_permutex2var_epi16(t[2], i0, t[3]));
    __m512i odd = _mm512_mask_blend_epi16(_mm512_movepi16_mask(x), _mm512_permutex2var_epi16(t[0], i1, t[1]),
                                          _mm512_permutex2var_epi16(t[2], i1, t[3]));
    even = _mm512_mask_srli_epi16(even, _mm512_test_epi16_mask(x, _mm512_set1_epi16(0x0001)), even, 8);
    odd = _mm512_mask_slli_epi16(odd, _mm512_testn_epi16_mask(x, _mm512_set1_epi16(0x0100)), odd, 8);
    return _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, even, odd);
}
#include "ip/filters/byte_tables.inc"
}  // namespace bw
#pragma GCC pop_options
#endif

}  // namespace

void table8_lines(uint8_t* data, size_t width, size_t height, size_t pitch, size_t channels, bool keep_alpha,
                  const std::array<uint8_t, 256>& table, CpuLevel level) {
    const size_t n = width * channels;
    const uint8_t* t = table.data();
#ifdef PELKORA_TABLE_VECTORS
    if (level >= CpuLevel::Avx512) {
        auto row = level >= CpuLevel::Avx512Vbmi ? vbmi::table_row : bw::table_row;
        for (size_t y = 0; y < height; ++y) row(data + y * pitch, n, t, keep_alpha);
        return;
    }
#else
    (void)level;
#endif
    if (std::endian::native == std::endian::little && n * height >= kPairsFrom) {
        const PairTable pairs(t);
        for (size_t y = 0; y < height; ++y) pairs.row(data + y * pitch, n, t, keep_alpha);
        return;
    }
    for (size_t y = 0; y < height; ++y) table_row_plain(data + y * pitch, n, t, keep_alpha);
}

void tables8_lines(uint8_t* data, size_t width, size_t height, size_t pitch,
                   const std::vector<const std::array<uint8_t, 256>*>& tables, CpuLevel level) {
    const size_t channels = tables.size();
    if (channels == 0 || channels > 4) return;
    // One table for every byte but a four-byte pixel's last: the single-table path, one look-up a byte.
    const size_t colour = channels == 4 && !tables[3] ? 3 : channels;
    if (tables[0] && std::all_of(tables.begin(), tables.begin() + colour, [&](auto* t) { return t == tables[0]; })) {
        table8_lines(data, width, height, pitch, channels, colour != channels, *tables[0], level);
        return;
    }
    const uint8_t* raw[4] = {};
    for (size_t c = 0; c < channels; ++c) raw[c] = tables[c] ? tables[c]->data() : nullptr;
#ifdef PELKORA_TABLE_VECTORS
    if (level >= CpuLevel::Avx512) {
        auto row = level >= CpuLevel::Avx512Vbmi ? vbmi::tables_row : bw::tables_row;
        for (size_t y = 0; y < height; ++y) row(data + y * pitch, width * channels, raw, channels);
        return;
    }
#endif
    for (size_t y = 0; y < height; ++y) {
        uint8_t* p = data + y * pitch;
        for (size_t x = 0; x < width; ++x, p += channels)
            for (size_t c = 0; c < channels; ++c)
                if (raw[c]) p[c] = raw[c][p[c]];
    }
}

}  // namespace pelkora_sdk::ip
