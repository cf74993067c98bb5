// float_interface.h — the IFloat layer for the kinds Float and FloatReg: the shared number layer plus
// what only floats have (an optional step, display notation and precision).
#pragma once
#include <limits>

#include "GenApi/IFloat.h"
#include "number_node.h"

namespace pelkora_sdk::genapi {

class FloatNode : public NumberNode<double, IFloat> {
public:
    FloatNode(NodeMap& map, NodeDescription&& desc, ECachingMode default_caching);

    // IFloat, beyond the shared number layer
    bool HasInc() override;
    EDisplayNotation GetDisplayNotation() const override;
    int64_t GetDisplayPrecision() const override;

    EInterfaceType interface_type() const override { return EInterfaceType::IFloat; }

protected:
    double natural_min() override { return float_of(Slot::Min, std::numeric_limits<double>::lowest()); }
    double natural_max() override { return float_of(Slot::Max, std::numeric_limits<double>::max()); }
    double inc_value() override;
    // Without a stated minimum the minimum is the lowest number the type holds, which no step counted
    // from can reach a value near zero: the steps are counted from zero then.
    double grid_origin(double min) override { return has(Slot::Min) ? min : 0.0; }
    std::string to_text(bool verify, bool ignore_cache) override;
};

}  // namespace pelkora_sdk::genapi
