// feature_bag_fuzz.cpp — fuzz target for the feature-bag parser: any bytes are either refused with a GenICam
// exception, leaving the bag as it was, or accepted; an accepted bag's text reads back to the same text, and
// loading it into a node map with an error list never throws.
// Built with libFuzzer (-DPELKORA_FUZZ_LIBFUZZER=ON, clang) it is an ordinary fuzz target; otherwise the
// main below edits a built-in bag (or seed files given on the command line) line by line for a fixed number
// of rounds, with the bytes that matter to the format: tabs, backslashes, newlines, broken UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GCBase/exceptions.h"
#include "GenApi/GenApi.h"
#include "GenApi/NodeMapFactory.h"
#include "Tarvo/IZtFeatureBag.h"
#include "Tarvo/Tarvo_TL.h"
#include "tests/fuzz/fuzz_driver.h"

namespace {

const char* const kCamera = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="FuzzCam" VendorName="Pelkora" SchemaMajorVersion="1" SchemaMinorVersion="1">
  <String Name="DeviceUserID"><Streamable>Yes</Streamable><Value>cam</Value><MaxLength>16</MaxLength></String>
  <Integer Name="Width"><Streamable>Yes</Streamable><Value>64</Value><Min>4</Min><Max>4096</Max><Inc>4</Inc></Integer>
  <Float Name="Gain"><Streamable>Yes</Streamable><Value>0</Value><Min>0</Min><Max>24</Max></Float>
  <Boolean Name="ReverseX"><Streamable>Yes</Streamable><Value>false</Value></Boolean>
  <Enumeration Name="Mode"><Streamable>Yes</Streamable>
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry>
    <Value>0</Value></Enumeration>
  <Integer Name="Fixed"><Streamable>Yes</Streamable><ImposedAccessMode>RO</ImposedAccessMode><Value>1</Value></Integer>
</RegisterDescription>
)";

const char* const kBefore = "Width\t8\n";

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "feature bag: %s\n", what);
    std::abort();
}

struct ReleaseBag {
    void operator()(Tarvo::IZtFeatureBagReleasable* b) const { b->Release(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GenApi::INodeMap* camera = GenApi::CreateNodeMap(kCamera, std::strlen(kCamera));
    std::unique_ptr<Tarvo::IZtFeatureBagReleasable, ReleaseBag> bag(Tarvo::CreateIZtFeatureBag());
    bag->StoreStringToBag(kBefore);
    const std::string before = bag->SaveToString().str();
    try {
        bag->StoreStringToBag(GenICam::gcstring(reinterpret_cast<const char*>(data), size));
    } catch (const GenICam::GenericException&) {
        if (bag->SaveToString().str() != before) broken("a refused text changed the bag");
        return 0;
    }
    const std::string text = bag->SaveToString().str();
    std::unique_ptr<Tarvo::IZtFeatureBagReleasable, ReleaseBag> again(Tarvo::CreateIZtFeatureBag());
    try {
        again->StoreStringToBag(text);
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "%s\n", e.GetDescription());
        broken("a saved text was refused");
    }
    if (again->SaveToString().str() != text) broken("a saved text did not read back to itself");
    GenICam::gcstring_vector errors;
    try {
        bag->Load(camera, true, &errors);
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "%s\n", e.GetDescription());
        broken("a load with an error list threw");
    }
    return 0;
}

#ifndef PELKORA_FUZZ_LIBFUZZER
int main(int argc, char** argv) {
    long rounds = 20000;
    std::vector<std::string> seeds = pelkora_fuzz::read_arguments(argc, argv, rounds);
    if (seeds.empty())
        seeds.push_back("# Pelkora feature bag 1\n# Vendor=Pelkora Model=FuzzCam\nDeviceUserID\tcam\\tA\\\\\n"
                        "Width\t64\nGain\t1.5\nReverseX\t1\nMode\tOn\nFixed\t1\n");
    return pelkora_fuzz::run_rounds(rounds, seeds, 2024, 3, [](std::string& input, size_t at, std::mt19937& rng) {
        // Pieces that the format gives meaning to, and some it must refuse.
        static const char* const pieces[] = {"\t",           "\\",           "\\t", "\\n",  "\\\\",
                                             "\n",           "\r\n",         "#",   "\xC3", "\xE2\x82\xAC",
                                             "\xED\xA0\x80", "\xEF\xBB\xBF", "9",   "-",    "1e999"};
        const std::string piece = rng() % 8 == 0 ? std::string(1, '\0') : pieces[rng() % std::size(pieces)];
        if (rng() % 2)
            input.insert(at, piece);
        else
            input.replace(at, 1 + rng() % 4, piece);
    });
}
#endif
