// bench_filters.cpp — per-call timings of the filters the README quotes: gamma correction and the 3 x 3
// median on a 2448 x 2048 Mono8 image, and its histogram. Prints the best of several runs in milliseconds, on
// the instruction-set level in force (a level named as the argument caps the processor's: bench_filters avx2).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "Tarvo/IZtFilter.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"
#include "Tarvo/Tarvo_TL.h"
#include "ip/cpu_level.h"

using namespace Tarvo;

namespace {

double best_ms(int runs, const std::function<void()>& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // A level named on the command line caps the processor's: its path is the one timed.
    if (argc > 1 && !pelkora_sdk::ip::cap_cpu_level(argv[1])) {
        std::fprintf(stderr, "no instruction-set level named '%s'\n", argv[1]);
        return 2;
    }
    constexpr size_t kWidth = 2448, kHeight = 2048;
    IZtImageBufferReleasable* buffer = CreateIZtImageBuffer(nullptr);
    buffer->CreateBuffer(kWidth, kHeight, EZtPixelFormatNamingConvention_t(0x01080001u) /* Mono8 */,
                         EZtMemoryInitialization_t::DoNothing);
    IZtImage* image = buffer->GetIZtImage();
    std::mt19937 rng(1);
    auto* data = static_cast<uint8_t*>(image->GetImageBuffer());
    for (size_t i = 0; i < kWidth * kHeight; ++i) data[i] = uint8_t(rng());

    IZtFilterReleasable* gamma = CreateIZtFilter(EZtFilterType_t::GammaCorrection);
    dynamic_cast<IZtGammaCorrectionFilter*>(gamma)->SetGammaValue(2.2);
    IZtFilterReleasable* median = CreateIZtFilter(EZtFilterType_t::NoiseReduction);
    dynamic_cast<IZtNoiseReductionFilter*>(median)->SetNoiseReductionMode(EZtNoiseReductionMode_t::Simple);
    IZtFilterReleasable* histogram = CreateIZtFilter(EZtFilterType_t::GraphData);

    std::printf("image 2448 x 2048 Mono8, level %s (the processor's: %s)\n", level_name(pelkora_sdk::ip::cpu_level()),
                level_name(pelkora_sdk::ip::processor_level()));
    std::printf("gamma correction   %8.2f ms\n", best_ms(10, [&] { gamma->Filter(image); }));
    std::printf("3 x 3 median       %8.2f ms\n", best_ms(5, [&] { median->Filter(image); }));
    std::printf("histogram          %8.2f ms\n", best_ms(10, [&] { histogram->Filter(image); }));
    gamma->Release();
    median->Release();
    histogram->Release();
    buffer->Release();
    return 0;
}
