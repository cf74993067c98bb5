// genapi_xml_fuzz.cpp — fuzz target for the XML loader: any bytes must either load or fail with a GenICam
// exception, and a loaded map must survive reading and writing every node.
// Built with libFuzzer (-DPELKORA_FUZZ_LIBFUZZER=ON, clang) it is an ordinary fuzz target; otherwise the
// main below mutates the seed files given on the command line for a fixed number of rounds.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "GenApi/GenApi.h"
#include "GenApi/NodeMapFactory.h"
#include "tests/fuzz/fuzz_driver.h"

namespace {

void exercise(GenApi::INodeMap* map) {
    GenApi::node_vector nodes;
    map->GetNodes(nodes);
    for (GenApi::INode* n : nodes) {
        try {
            n->GetAccessMode();
            for (int t = 0; t <= 5; ++t) {
                GenApi::node_vector children;
                n->GetChildren(children, static_cast<GenApi::ELinkType>(t));
            }
            if (auto* v = dynamic_cast<GenApi::IValue*>(n)) {
                const GenApi::gcstring text = v->ToString();
                v->FromString(text, true);
            }
        } catch (const GenICam::GenericException&) {
        }
    }
    map->InvalidateNodes();
    map->Poll(1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        GenApi::INodeMap* map = GenApi::CreateNodeMap(data, size);
        exercise(map);
        GenApi::DestroyNodeMap(map);
    } catch (const GenICam::GenericException&) {
    }
    return 0;
}

#ifndef PELKORA_FUZZ_LIBFUZZER
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s seed.xml... [-rounds=N]\n", argv[0]);
        return 2;
    }
    long rounds = 2000;
    const std::vector<std::string> seeds = pelkora_fuzz::read_arguments(argc, argv, rounds);
    return pelkora_fuzz::run_rounds(rounds, seeds, 12345, 8, [](std::string& input, size_t at, std::mt19937& rng) {
        switch (rng() % 4) {
            case 0: input[at] = static_cast<char>(rng()); break;
            case 1: input.erase(at, 1 + rng() % 16); break;
            case 2: input.insert(at, input.substr(rng() % input.size(), rng() % 64)); break;
            case 3: input.insert(at, 1, "<>/\"=&;0x-"[rng() % 10]); break;
        }
    });
}
#endif
