// pixel_format_converter.h — the pixel-format converter and the reverse converter, as the factory makes
// them, and the stages of a pixel-format conversion that are worth testing on their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tarvo/IZtConverter.h"

namespace pelkora_sdk::ip {

Tarvo::IZtConverterReleasable* NewPixelFormatConverter();
Tarvo::IZtConverterReleasable* NewReverseConverter();

// The destination formats the pixel-format converter writes, in the order of its node map's entries.
const std::vector<uint32_t>& PixelFormatDestinations();

// Row stages, each over `n` pixels; all are plain loops the compiler vectorises.
// Luma Y = 0.299 R + 0.587 G + 0.114 B, rounded, from interleaved R, G, B.
void LumaRow(const uint16_t* rgb, uint16_t* y, size_t n);
// BT.601 full-range Y, Cb, Cr (chroma centred at half scale) to R, G, B at the same depth.
void YccToRgbRow(const uint16_t* ycc, uint16_t* rgb, size_t n, unsigned depth);

}  // namespace pelkora_sdk::ip
