// bench_genapi.cpp — time and heap allocations per call of the hot node operations through the C++
// interfaces: a cached integer read (own value, and through a register, unverified and verified, the latter
// also of a register placed by an address node) and integer writes (also through a node over a listed
// integer), each with the full entry path (lock, access check, cache, change bookkeeping). Compare the lines
// of one run with each other, not with another machine's; the cached reads and verified writes allocate
// nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "GenApi/GenApi.h"
#include "GenApi/NodeMapFactory.h"

namespace {

long allocations = 0;  // counted by the replaced operator new, this program's and the engine's

struct PerCall {
    double ns, allocations;
};

template <class F>
PerCall per_call(long calls, F&& body) {
    for (long i = 0; i < calls / 10; ++i) body(i);  // warm up
    const long allocated = allocations;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) body(i);
    const auto end = std::chrono::steady_clock::now();
    const auto n = static_cast<double>(calls);
    return {std::chrono::duration<double, std::nano>(end - start).count() / n,
            static_cast<double>(allocations - allocated) / n};
}

void report(const char* what, PerCall c) {
    std::printf("%-40s %7.1f ns/call %5.2f allocations/call\n", what, c.ns, c.allocations);
}

}  // namespace

void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
    report("cached integer read (own value):", per_call(kCalls, [&](long) { sink = height->GetValue(); }));
    report("cached integer read (via IntReg):", per_call(kCalls, [&](long) { sink = width->GetValue(); }));
    report("cached integer read, verified (IntReg):", per_call(kCalls, [&](long) { sink = width->GetValue(true); }));
    // A verified read of a register placed by an address node also checks that node's value.
    const std::string placed =
        "<RegisterDescription><Port Name=\"Device\"/>"
        "<Integer Name=\"Offset\"><Value>4</Value><Min>0</Min><Max>8</Max><Inc>4</Inc></Integer>"
        "<IntReg Name=\"Placed\"><Address>0x100</Address><pAddress>Offset</pAddress><Length>4</Length>"
        "<pPort>Device</pPort></IntReg>"
        "<Integer Name=\"Listed\"><Value>5</Value><Min>0</Min><Max>100</Max><ValidValueSet>5;35;6</ValidValueSet>"
        "</Integer><Integer Name=\"OverListed\"><pValue>Listed</pValue></Integer></RegisterDescription>";
    GenApi::INodeMap* placed_map = GenApi::CreateNodeMap(placed.data(), placed.size());
    auto* reg = dynamic_cast<GenApi::IInteger*>(placed_map->GetNode("Placed"));
    reg->GetValue();
    report("cached read, placed by <pAddress>:", per_call(kCalls, [&](long) { sink = reg->GetValue(); }));
    report("... verified:", per_call(kCalls, [&](long) { sink = reg->GetValue(true); }));
    // A verified write through a node over a listed integer checks the list it takes over.
    auto* over_listed = dynamic_cast<GenApi::IInteger*>(placed_map->GetNode("OverListed"));
    report("integer write, verified (over a list):",
           per_call(kCalls, [&](long i) { over_listed->SetValue(i % 2 ? 35 : 5); }));
    GenApi::DestroyNodeMap(placed_map);
    report("integer write, verified (own value):", per_call(kCalls, [&](long i) { height->SetValue(1 + i % 2000); }));
    report("integer write, verified (IntReg):", per_call(kCalls, [&](long i) { width->SetValue(16 * (1 + i % 200)); }));
    (void)sink;
    GenApi::DestroyNodeMap(map);
    return 0;
}
