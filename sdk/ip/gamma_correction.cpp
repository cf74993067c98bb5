// gamma_correction.cpp — GammaCorrection: every sample through one table per depth.
#include <cmath>

#include "ip/filter_frame.h"

namespace pelkora_sdk::ip {

std::vector<uint16_t> gamma_table(unsigned bits, double gamma) {
    const uint32_t max = (1u << bits) - 1;
    std::vector<uint16_t> table(size_t(max) + 1);
    for (uint32_t v = 0; v <= max; ++v)
        table[v] = gamma == 1.0 ? uint16_t(v) : round_clamp(max * std::pow(double(v) / max, 1.0 / gamma), max);
    return table;
}

}  // namespace pelkora_sdk::ip
