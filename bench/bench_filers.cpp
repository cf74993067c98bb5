// bench_filers.cpp — speed of the filers: JPEG (quality 90, 4:4:4, and 75, 4:2:0), PNG and TIFF saves of a
// 2448 × 2048 RGB8 image (optionally
// against Pillow saving the same pixels with the same settings, in the same run), and Motion JPEG AVI
// recording at 1920 × 1080 on one core.
//
//   bench_filers [--pillow=<python with Pillow>] [--dir=<folder in which to make a scratch folder>]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tarvo/IZtFiler.h"
#include "Tarvo/Tarvo_IP.h"
#include "image/image.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRGB8 = 0x02180014;

// A picture with smooth areas and fine texture, as a camera gives, so that compressors have real work.
pelkora_sdk::image::ImageBuffer* picture(size_t w, size_t h) {
    auto* b = new pelkora_sdk::image::ImageBuffer();
    b->CreateBuffer(w, h, static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(kRGB8),
                    Tarvo::EZtMemoryInitialization_t::DoNothing);
    Tarvo::IZtImage* im = b->GetIZtImage();
    auto* p = static_cast<uint8_t*>(im->GetImageBuffer());
    uint32_t seed = 1;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            seed = seed * 1103515245 + 12345;
            const uint8_t noise = static_cast<uint8_t>((seed >> 16) & 7);
            uint8_t* px = p + y * im->GetImageLinePitch() + 3 * x;
            px[0] = static_cast<uint8_t>(x * 255 / w + noise);
            px[1] = static_cast<uint8_t>(y * 255 / h + noise);
            px[2] = static_cast<uint8_t>(((x / 64 + y / 64) & 1) * 128 + noise);
        }
    return b;
}

template <class F>
double best_ms(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

// Single-quotes `s` for the shell.
std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Pillow's best time for the same save, in milliseconds, or a negative value when it cannot run. The
// paths reach the script as arguments, never as part of its text.
double pillow_ms(const std::string& python, const fs::path& raw, size_t w, size_t h, const std::string& kind,
                 const std::string& options) {
    const std::string script = "import sys, time, PIL.Image as I\n"
                               "im = I.frombytes('RGB', (" +
                               std::to_string(w) + ", " + std::to_string(h) +
                               "), open(sys.argv[1], 'rb').read())\n"
                               "best = 1e300\n"
                               "for _ in range(5):\n"
                               "    t = time.perf_counter(); im.save(sys.argv[2], '" +
                               kind + "', " + options +
                               "); best = min(best, time.perf_counter() - t)\n"
                               "print(best * 1000)\n";
    const fs::path py = raw.parent_path() / "pillow_bench.py";
    std::ofstream(py) << script;
    const std::string command = python + " " + shell_quoted(py.string()) + " " + shell_quoted(raw.string()) + " " +
                                shell_quoted((raw.parent_path() / "pillow.out").string());
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    const int rc = pclose(p);
    return got && rc == 0 ? std::atof(line) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string python;
    fs::path parent = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--pillow=", 0) == 0) python = a.substr(9);
        if (a.rfind("--dir=", 0) == 0) parent = a.substr(6);
    }
    // A fresh folder of our own inside the one given: nobody else can have made it, and removing it at the end
    // removes nothing of theirs.
    fs::create_directories(parent);
    std::string pattern = (parent / "pelkora_bench_filers.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::perror("mkdtemp"), 1;
    const fs::path dir = pattern;

    const size_t w = 2448, h = 2048;
    pelkora_sdk::image::ImageBuffer* buffer = picture(w, h);
    Tarvo::IZtImage* im = buffer->GetIZtImage();
    const fs::path raw = dir / "picture.rgb";
    std::ofstream(raw, std::ios::binary)
        .write(static_cast<const char*>(im->GetImageBuffer()), static_cast<std::streamsize>(w * h * 3));

    auto* filer = dynamic_cast<Tarvo::IZtStillImageFiler*>(Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::StillImage));
    // The same settings for both: the filer's quality picks 4:4:4 from 90 and 4:2:0 below.
    struct Kind {
        const char* label;
        const char* name;
        Tarvo::EZtStillImageFileFormat_t format;
        const char* ext;
        uint32_t quality;
        const char* pillow_options;
    };
    const Kind kinds[] = {
        {"JPEG q90", "JPEG", Tarvo::EZtStillImageFileFormat_t::JPEG, "jpg", 90, "quality=90, subsampling=0"},
        {"JPEG q75", "JPEG", Tarvo::EZtStillImageFileFormat_t::JPEG, "jpg", 75, "quality=75, subsampling=2"},
        {"PNG", "PNG", Tarvo::EZtStillImageFileFormat_t::PNG, "png", 90, "compress_level=6"},
        {"TIFF", "TIFF", Tarvo::EZtStillImageFileFormat_t::TIFF, "tif", 90, "compression=None"}};
    std::printf(
        "still image %zu x %zu RGB8 (JPEG q90 4:4:4 and q75 4:2:0, PNG level 6, TIFF uncompressed), best of 5\n", w, h);
    for (const Kind& k : kinds) {
        filer->SetQuality(k.quality);
        const std::string target = (dir / (std::string("save.") + k.ext)).string();
        const double ours = best_ms(5, [&] { filer->Save(im, k.format, target.c_str()); });
        std::printf("  %-8s save %8.1f ms  %8.1f MB", k.label, ours, double(fs::file_size(target)) / 1e6);
        if (!python.empty()) {
            const double theirs = pillow_ms(python, raw, w, h, k.name, k.pillow_options);
            if (theirs > 0) std::printf("   Pillow %8.1f ms  (ours / Pillow %.2f)", theirs, ours / theirs);
        }
        std::printf("\n");
    }
    dynamic_cast<Tarvo::IZtFilerReleasable*>(filer)->Release();
    buffer->Release();

    // Motion JPEG recording at 1920 × 1080, every frame encoded and written before RegisterImage returns.
    pelkora_sdk::image::ImageBuffer* hd = picture(1920, 1080);
    auto* vf = dynamic_cast<Tarvo::IZtVideoFiler*>(Tarvo::CreateIZtFiler(Tarvo::EZtFilerType_t::Video));
    vf->SetVideoFileCompression(Tarvo::EZtVideoFileCompression_t::MotionJPEG);
    vf->SetVideoFileFormat(Tarvo::EZtVideoFileFormat_t::AVI2);
    vf->RegisterFileName((dir / "clip.avi").string().c_str());
    const int frames = 300;
    const auto t0 = Clock::now();
    for (int k = 0; k < frames; ++k) vf->RegisterImage(hd->GetIZtImage(), k);
    vf->Reset();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("Motion JPEG AVI 1920 x 1080 RGB8, quality 90: %.1f frames/s (%d frames, %.1f MB)\n", frames / s,
                frames, double(fs::file_size(dir / "clip.avi")) / 1e6);
    dynamic_cast<Tarvo::IZtFilerReleasable*>(vf)->Release();
    hd->Release();
    fs::remove_all(dir);
    return 0;
}
