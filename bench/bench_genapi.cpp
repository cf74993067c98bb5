// bench_genapi.cpp — time per call of the hot node operations through the C++ interfaces: a cached integer
// read (own value, and through a register, unverified and verified, the latter also of a register placed by
// an address node) and integer writes, each with the full entry path (lock, access check, cache, change
// bookkeeping). Compare the lines of one run with each other, not with another machine's.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "GenApi/GenApi.h"
#include "GenApi/NodeMapFactory.h"

namespace {

template <class F>
double ns_per_call(long calls, F&& body) {
    for (long i = 0; i < calls / 10; ++i) body(i);  // warm up
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) body(i);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : PELKORA_BENCH_FIXTURE;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string xml = s.str();
    GenApi::INodeMap* map = GenApi::CreateNodeMap(xml.data(), xml.size());
    auto* height = dynamic_cast<GenApi::IInteger*>(map->GetNode("Height"));
    auto* width = dynamic_cast<GenApi::IInteger*>(map->GetNode("Width"));
    width->SetValue(640);
    height->GetValue();

    constexpr long kCalls = 2'000'000;
    volatile int64_t sink = 0;
    std::printf("cached integer read (own value):     %7.1f ns/call\n",
                ns_per_call(kCalls, [&](long) { sink = height->GetValue(); }));
    std::printf("cached integer read (via IntReg):    %7.1f ns/call\n",
                ns_per_call(kCalls, [&](long) { sink = width->GetValue(); }));
    std::printf("cached integer read, verified (IntReg): %4.1f ns/call\n",
                ns_per_call(kCalls, [&](long) { sink = width->GetValue(true); }));
    // A verified read of a register placed by an address node also checks that node's value.
    const std::string placed =
        "<RegisterDescription><Port Name=\"Device\"/>"
        "<Integer Name=\"Offset\"><Value>4</Value><Min>0</Min><Max>8</Max><Inc>4</Inc></Integer>"
        "<IntReg Name=\"Placed\"><Address>0x100</Address><pAddress>Offset</pAddress><Length>4</Length>"
        "<pPort>Device</pPort></IntReg></RegisterDescription>";
    GenApi::INodeMap* placed_map = GenApi::CreateNodeMap(placed.data(), placed.size());
    auto* reg = dynamic_cast<GenApi::IInteger*>(placed_map->GetNode("Placed"));
    reg->GetValue();
    std::printf("cached read, placed by <pAddress>:   %7.1f ns/call\n",
                ns_per_call(kCalls, [&](long) { sink = reg->GetValue(); }));
    std::printf("... verified:                        %7.1f ns/call\n",
                ns_per_call(kCalls, [&](long) { sink = reg->GetValue(true); }));
    GenApi::DestroyNodeMap(placed_map);
    std::printf("integer write, verified (own value): %7.1f ns/call\n",
                ns_per_call(kCalls, [&](long i) { height->SetValue(1 + i % 2000); }));
    std::printf("integer write, verified (IntReg):    %7.1f ns/call\n",
                ns_per_call(kCalls, [&](long i) { width->SetValue(16 * (1 + i % 200)); }));
    (void)sink;
    GenApi::DestroyNodeMap(map);
    return 0;
}
