// bench_median.cpp — per-call timings of the 3 x 3 median (NoiseReduction, Simple) on a 2448 x 2048 image of
// each kind of format it takes: 8- and 16-bit containers are filtered on their lines, the others through
// sample planes. Prints the best of several runs in milliseconds, on the instruction-set level in force
// (bench_median avx2, say, runs the AVX2 kernels on a processor that has more).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "Tarvo/IZtFilter.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"
#include "Tarvo/Tarvo_TL.h"
#include "ip/cpu_level.h"
#include "pixel/formats.h"

using namespace Tarvo;

int main(int argc, char** argv) {
    // A level named on the command line caps the processor's: its path is the one timed.
    if (argc > 1 && !pelkora_sdk::ip::cap_cpu_level(argv[1])) {
        std::fprintf(stderr, "no instruction-set level named '%s'\n", argv[1]);
        return 2;
    }
    constexpr size_t kWidth = 2448, kHeight = 2048;
    const char* const formats[] = {"Mono8", "BayerRG8", "RGB8", "BGRa8", "Mono12", "Mono16", "BayerRG12", "RGB16"};
    IZtFilterReleasable* median = CreateIZtFilter(EZtFilterType_t::NoiseReduction);
    dynamic_cast<IZtNoiseReductionFilter*>(median)->SetNoiseReductionMode(EZtNoiseReductionMode_t::Simple);
    std::mt19937 rng(1);
    std::printf("3 x 3 median, image 2448 x 2048, best of 7, level %s (the processor's: %s)\n",
                level_name(pelkora_sdk::ip::cpu_level()), level_name(pelkora_sdk::ip::processor_level()));
    for (const char* name : formats) {
        const pelkora_sdk::pixel::Format& format = *pelkora_sdk::pixel::find_format(name);
        IZtImageBufferReleasable* buffer = CreateIZtImageBuffer(nullptr);
        buffer->CreateBuffer(kWidth, kHeight, EZtPixelFormatNamingConvention_t(format.value),
                             EZtMemoryInitialization_t::DoNothing);
        IZtImage* image = buffer->GetIZtImage();
        auto* data = static_cast<uint8_t*>(image->GetImageBuffer());
        const size_t bytes = image->GetImageLinePitch() * kHeight;
        for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(rng());
        if (format.depth > 8)  // 16-bit containers, little-endian: samples within the depth
            for (size_t i = 1; i < bytes; i += 2) data[i] &= uint8_t((1u << (format.depth - 8)) - 1);
        double best = 1e300;
        for (int i = 0; i < 7; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            median->Filter(image);
            best = std::min(best,
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("%-10s %8.2f ms\n", name, best);
        buffer->Release();
    }
    median->Release();
    return 0;
}
