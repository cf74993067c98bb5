// fuzz_driver.h — the stand-alone driver the fuzz targets share when they are not built for libFuzzer: read
// seed files and -rounds=N from the command line, then feed mutated copies of the seeds to the target's
// LLVMFuzzerTestOneInput for a fixed number of rounds. Each target says only how one edit changes an input,
// since what makes a useful mutation depends on its format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace pelkora_fuzz {

// Sets `rounds` from -rounds=N if given and returns the bytes of every other argument, read as a file.
inline std::vector<std::string> read_arguments(int argc, char** argv, long& rounds) {
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-rounds=", 0) == 0) {
            rounds = std::stol(arg.substr(8));
            continue;
        }
        std::ifstream in(arg, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Each round takes the next seed in turn and makes 1 to `most_edits` edits to it; `edit(input, at, rng)`
// changes the (non-empty) input at or from position `at`.
template <class Edit>
int run_rounds(long rounds, const std::vector<std::string>& seeds, uint32_t rng_seed, int most_edits, Edit edit) {
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds to mutate\n");
        return 2;
    }
    std::mt19937 rng(rng_seed);
    for (long r = 0; r < rounds; ++r) {
        std::string input = seeds[static_cast<size_t>(r) % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % static_cast<uint32_t>(most_edits));
        for (int e = 0; e < edits && !input.empty(); ++e) edit(input, static_cast<size_t>(rng() % input.size()), rng);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    std::printf("%ld rounds\n", rounds);
    return 0;
}

}  // namespace pelkora_fuzz
