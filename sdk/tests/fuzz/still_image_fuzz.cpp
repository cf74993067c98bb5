// still_image_fuzz.cpp — fuzz target for the still-image readers: any bytes must either give an image that
// fits its own description or fail with the readers' FormatError, within the size limits.
// Built with libFuzzer (-DPELKORA_FUZZ_LIBFUZZER=ON, clang) it is an ordinary fuzz target; otherwise the
// main below writes one small file of each kind as seeds (plus any files given) and mutates them for a
// fixed number of rounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ip/files/formats/image_files.h"
#include "pixel/formats.h"
#include "tests/fuzz/fuzz_driver.h"

namespace files = pelkora_sdk::ip::files;

namespace {

files::FormatFacts lookup(uint32_t value) {
    files::FormatFacts f;
    const pelkora_sdk::pixel::Format* p = pelkora_sdk::pixel::find_format(value);
    if (!p || p->value == pelkora_sdk::pixel::kUnknownFormat || p->pixel_bits == 0 || p->compressed) return f;
    f = {true,          std::string(p->name),
         p->pixel_bits, p->planes,
         p->components, p->component_bits,
         p->depth,      p->mono,
         p->bayer,      p->color};
    return f;
}

void check(const files::Raster& r) {
    const bool ok = r.width >= 1 && r.height >= 1 && r.width <= files::kMaxSide && r.height <= files::kMaxSide &&
                    r.data.size() == r.line_pitch * r.height * r.planes && r.data.size() <= files::kMaxPixelBytes;
    if (!ok) {
        std::fprintf(stderr, "reader gave an inconsistent image\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        check(files::read_file(data, size, lookup));
    } catch (const files::FormatError&) {
    }
    return 0;
}

#ifndef PELKORA_FUZZ_LIBFUZZER
int main(int argc, char** argv) {
    long rounds = 20000;
    std::vector<std::string> seeds = pelkora_fuzz::read_arguments(argc, argv, rounds);
    // One seed per readable kind, written by the library itself.
    struct Seed {
        uint32_t format;
        files::Kind kind;
    };
    const Seed made[] = {{files::pf::Mono8, files::Kind::TarvoRaw}, {files::pf::Mono8, files::Kind::Bitmap},
                         {files::pf::BGRa8, files::Kind::Bitmap},   {files::pf::RGB8, files::Kind::Jpeg},
                         {files::pf::RGB16, files::Kind::Tiff},     {files::pf::RGBa8, files::Kind::Png},
                         {files::pf::Mono16, files::Kind::Png}};
    for (const Seed& s : made) {
        const files::FormatFacts f = lookup(s.format);
        files::Raster r;
        r.pixel_format = s.format;
        r.width = 9;
        r.height = 5;
        r.line_pitch = (9 * f.bits_per_pixel + 7) / 8;
        r.data.assign(r.line_pitch * r.height, 0);
        for (size_t i = 0; i < r.data.size(); ++i) r.data[i] = static_cast<uint8_t>(i * 37);
        const std::vector<uint8_t> bytes = files::write_file(r.view(), s.kind, {}, lookup);
        seeds.emplace_back(bytes.begin(), bytes.end());
    }
    return pelkora_fuzz::run_rounds(rounds, seeds, 12345, 8, [](std::string& input, size_t at, std::mt19937& rng) {
        switch (rng() % 5) {
            case 0: input[at] = static_cast<char>(rng()); break;
            case 1: input.erase(at, 1 + rng() % 16); break;
            case 2: input.insert(at, input.substr(rng() % input.size(), rng() % 64)); break;
            case 3: input.resize(at); break;
            case 4: input[at] = static_cast<char>(0xFF); break;  // large sizes in headers
        }
    });
}
#endif
