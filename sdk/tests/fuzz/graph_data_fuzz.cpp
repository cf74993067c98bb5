// graph_data_fuzz.cpp — fuzz target for the graph-data loader: any bytes must either be refused with a
// GenICam exception or parse into graphs that write back to exactly those bytes.
// Built with libFuzzer (-DPELKORA_FUZZ_LIBFUZZER=ON, clang) it is an ordinary fuzz target; otherwise the
// main below mutates valid files it makes itself (or seed files given on the command line) for a fixed
// number of rounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GCBase/exceptions.h"
#include "ip/filters/graph_data_list.h"
#include "tests/fuzz/fuzz_driver.h"

namespace ip = pelkora_sdk::ip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ip::GraphValues> graphs;
    try {
        ip::MemorySource in(data, size);
        graphs = ip::parse_graph_data(in, "fuzz");
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    const std::string back = ip::graph_data_bytes(graphs);
    if (back.size() != size || (size && back.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)) {
        std::fprintf(stderr, "accepted input does not write back to itself\n");
        std::abort();
    }
    return 0;
}

#ifndef PELKORA_FUZZ_LIBFUZZER
namespace {

std::vector<std::string> built_in_seeds() {
    std::vector<std::string> seeds;
    ip::GraphValues h;
    h.type = ip::GraphType::Histogram;
    h.info = {0x01080000, 6, 3, 2, 6};
    h.values = {0, 1, 0, 2, 3};
    ip::GraphValues v = h;
    v.type = ip::GraphType::Vertical;
    v.value_bits = 64;
    v.values = {uint64_t(1) << 40, 7};
    seeds.push_back(ip::graph_data_bytes({}));
    seeds.push_back(ip::graph_data_bytes({h}));
    seeds.push_back(ip::graph_data_bytes({h, v, v}));
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    long rounds = 20000;
    std::vector<std::string> seeds = pelkora_fuzz::read_arguments(argc, argv, rounds);
    if (seeds.empty()) seeds = built_in_seeds();
    return pelkora_fuzz::run_rounds(rounds, seeds, 12345, 4, [](std::string& input, size_t at, std::mt19937& rng) {
        switch (rng() % 4) {
            case 0: input[at] = static_cast<char>(rng()); break;
            case 1: input.erase(at, 1 + rng() % 8); break;
            case 2: input.insert(at, input.substr(rng() % input.size(), rng() % 48)); break;
            case 3: input[at] = static_cast<char>(input[at] ^ (1 << (rng() % 8))); break;
        }
    });
}
#endif
