// integer_interface.h — the IInteger layer for the kinds Integer, IntReg and MaskedIntReg: the shared
// number layer plus what only integers have (a step of 1 when none is given, hex display).
#pragma once
#include <cstdint>
#include <limits>

#include "GenApi/IInteger.h"
#include "number_node.h"

namespace pelkora_sdk::genapi {

class IntegerNode : public NumberNode<int64_t, IInteger> {
public:
    IntegerNode(NodeMap& map, NodeDescription&& desc, ECachingMode default_caching);
    EInterfaceType interface_type() const override { return EInterfaceType::IInteger; }
    IInteger* integer_face() override { return this; }

protected:
    int64_t natural_min() override { return int_of(Slot::Min, std::numeric_limits<int64_t>::min()); }
    int64_t natural_max() override { return int_of(Slot::Max, std::numeric_limits<int64_t>::max()); }
    bool has_inc() const override { return true; }  // an integer without <Inc> steps by 1
    int64_t inc_value() override;
    std::string to_text(bool verify, bool ignore_cache) override;
    void from_text(const std::string& text, bool verify) override;
};

}  // namespace pelkora_sdk::genapi
