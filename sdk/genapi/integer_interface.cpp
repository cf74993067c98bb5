// integer_interface.cpp — what the IInteger layer adds to the shared number layer.
#include "integer_interface.h"

#include <cinttypes>
#include <cstdio>

namespace pelkora_sdk::genapi {

namespace {
constexpr NumberOps kIntegerOps{Op::IntegerSetValue,
                                Op::IntegerGetValue,
                                Op::IntegerGetMin,
                                Op::IntegerGetMax,
                                Op::IntegerGetInc,
                                Op::IntegerGetIncMode,
                                Op::IntegerGetListOfValidValues,
                                Op::IntegerImposeMin,
                                Op::IntegerImposeMax,
                                Op::IntegerGetRepresentation,
                                Op::IntegerGetUnit};
}  // namespace

IntegerNode::IntegerNode(NodeMap& map, NodeDescription&& desc, ECachingMode default_caching)
    : NumberNode(map, std::move(desc), default_caching, kIntegerOps) {}

int64_t IntegerNode::inc_value() {
    const int64_t inc = int_of(Slot::Inc, 1);
    // A zero or negative step would make every check divide by it or loop; the description is wrong.
    if (inc <= 0) fail<GenICam::PropertyException>("increment " + std::to_string(inc) + " is not positive");
    return inc;
}

std::string IntegerNode::to_text(bool verify, bool ignore_cache) {
    const int64_t v = GetValue(verify, ignore_cache);
    if (representation() != ERepresentation::HexNumber) return std::to_string(v);
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, static_cast<uint64_t>(v));
    return buf;
}

}  // namespace pelkora_sdk::genapi
