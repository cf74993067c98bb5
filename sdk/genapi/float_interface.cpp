// float_interface.cpp — what the IFloat layer adds to the shared number layer.
#include "float_interface.h"

#include <cstdio>

namespace pelkora_sdk::genapi {

namespace {
constexpr NumberOps kFloatOps{Op::FloatSetValue,
                              Op::FloatGetValue,
                              Op::FloatGetMin,
                              Op::FloatGetMax,
                              Op::FloatGetInc,
                              Op::FloatGetIncMode,
                              Op::FloatGetListOfValidValues,
                              Op::FloatImposeMin,
                              Op::FloatImposeMax,
                              Op::FloatGetRepresentation,
                              Op::FloatGetUnit};
}  // namespace

FloatNode::FloatNode(NodeMap& map, NodeDescription&& desc, ECachingMode default_caching)
    : NumberNode(map, std::move(desc), default_caching, kFloatOps) {}

// No default step: asking a node without <Inc> for one is a logical error, and !(inc > 0) rejects
// zero, negatives and NaN alike, so an <Inc> of 0 throws a PropertyException.
double FloatNode::inc_value() {
    if (!has(Slot::Inc)) fail<GenICam::LogicalErrorException>("node has no increment");
    const double inc = float_of(Slot::Inc, 0);
    if (!(inc > 0)) fail<GenICam::PropertyException>("increment " + number_text(inc) + " is not positive");
    return inc;
}

bool FloatNode::HasInc() {
    // Unlike integers, a float may have no step; has_inc() decides, and derived kinds may answer
    // from the node they read.
    return run(Op::FloatHasInc, [&] { return has_inc(); });
}

EDisplayNotation FloatNode::GetDisplayNotation() const {
    return run(Op::FloatGetDisplayNotation, [&] { return reported(Op::FloatGetDisplayNotation, display_notation()); });
}

int64_t FloatNode::GetDisplayPrecision() const {
    return run(Op::FloatGetDisplayPrecision, [&] { return display_precision(); });
}

// The display precision is the printf precision. Example, 1234.5 at precision 2: Fixed gives
// "1234.50", Scientific "1.23e+03", otherwise %g gives "1.2e+03".
std::string FloatNode::to_text(bool verify, bool ignore_cache) {
    const double v = GetValue(verify, ignore_cache);
    const EDisplayNotation notation = display_notation();
    const char* format = notation == EDisplayNotation::Fixed        ? "%.*f"
                         : notation == EDisplayNotation::Scientific ? "%.*e"
                                                                    : "%.*g";
    // In fixed notation a large double has over 300 digits before the point, hence the wide
    // buffer; snprintf writes no more than its size.
    char buf[512];
    std::snprintf(buf, sizeof buf, format, static_cast<int>(display_precision()), v);
    return buf;
}

}  // namespace pelkora_sdk::genapi
