// bench_genapi.cpp — time per call of the hot node operations through the C++ interfaces: a cached integer
// read (own value, and through a register) and integer writes, each with the full entry path (lock,
// access check, cache, change bookkeeping).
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
    std::printf("integer write, verified (own value): %7.1f ns/call\n",
                ns_per_call(kCalls, [&](long i) { height->SetValue(1 + i % 2000); }));
    std::printf("integer write, verified (IntReg):    %7.1f ns/call\n",
                ns_per_call(kCalls, [&](long i) { width->SetValue(16 * (1 + i % 200)); }));
    (void)sink;
    GenApi::DestroyNodeMap(map);
    return 0;
}
