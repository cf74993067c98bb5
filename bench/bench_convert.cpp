// bench_convert.cpp — the converter's two hot paths on one thread, through the public interfaces: a
// BayerRG8 frame of 2448 × 2048 to BGR8 and RGB8 with bilinear interpolation, and Mono12p to Mono16 against a
// memcpy of the output size. Each figure is the best of several runs, so a busy machine shows its quiet
// moments. bench_convert.py times the Bayer path against OpenCV's in one process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Tarvo/IZtConverter.h"
#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_IP.h"
#include "Tarvo/Tarvo_TL.h"

namespace {

using namespace Tarvo;

template <class F>
double best_ms(int runs, F&& body) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

EZtPixelFormatNamingConvention_t format(const char* name) { return GetIZtPixelFormatInfo(name)->GetValue(); }

// A source image with pseudo-random bytes (a fixed linear congruential sequence).
IZtImageBufferReleasable* source(size_t w, size_t h, const char* name) {
    IZtImageBufferReleasable* b = CreateIZtImageBuffer(nullptr);
    b->CreateBuffer(w, h, format(name), EZtMemoryInitialization_t::FilledWith0);
    IZtImage* image = b->GetIZtImage();
    auto* p = static_cast<uint8_t*>(image->GetImageBuffer());
    uint32_t x = 12345;
    for (size_t i = 0; i < image->GetImageLinePitch() * h; ++i)
        p[i] = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return b;
}

}  // namespace

int main() {
    constexpr size_t kW = 2448, kH = 2048;
    constexpr int kRuns = 15;
    IZtConverterReleasable* c = CreateIZtConverter(EZtConverterType_t::PixelFormat);
    auto* p = dynamic_cast<IZtPixelFormatConverter*>(c);
    // A fresh destination per call, as the module makes one for every conversion.
    auto convert = [&](IZtImageBufferReleasable* src) {
        IZtImageBufferReleasable* out = CreateIZtImageBuffer(nullptr);
        c->Convert(src->GetIZtImage(), out);
        out->Release();
    };

    IZtImageBufferReleasable* bayer = source(kW, kH, "BayerRG8");
    p->SetBayerInterpolationMethod(EZtBayerInterpolationMethod_t::BiLinear);
    for (const char* to : {"BGR8", "RGB8"}) {
        p->SetDestinationPixelFormat(format(to));
        const double demosaic = best_ms(kRuns, [&] { convert(bayer); });
        std::printf("BayerRG8 -> %s bilinear %zux%zu: %7.2f ms (%.0f Mpixel/s)\n", to, kW, kH, demosaic,
                    kW * kH / demosaic / 1e3);
    }

    IZtImageBufferReleasable* packed = source(kW, kH, "Mono12p");
    p->SetDestinationPixelFormat(format("Mono16"));
    const double unpack = best_ms(kRuns, [&] { convert(packed); });
    std::vector<uint8_t> from(kW * kH * 2, 1), to(kW * kH * 2);
    const double copy = best_ms(kRuns, [&] {
        std::memcpy(to.data(), from.data(), to.size());
        asm volatile("" : : "r"(to.data()) : "memory");
    });
    // Every conversion writes a new block, so the first touch of its pages is part of its cost; a copy into
    // fresh memory shows that share.
    const double fresh = best_ms(kRuns, [&] {
        std::vector<uint8_t> into(from.size());
        std::memcpy(into.data(), from.data(), into.size());
        asm volatile("" : : "r"(into.data()) : "memory");
    });
    std::printf("Mono12p -> Mono16 %zux%zu:         %7.2f ms; memcpy of the output %.2f ms (ratio %.2f), into fresh "
                "memory %.2f ms (ratio %.2f)\n",
                kW, kH, unpack, copy, unpack / copy, fresh, unpack / fresh);

    bayer->Release();
    packed->Release();
    c->Release();
    return 0;
}
