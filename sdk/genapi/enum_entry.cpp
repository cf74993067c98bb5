// enum_entry.cpp — the EnumEntry kind: one named integer of an enumeration; read-only.
#include "enum_entry.h"

namespace pelkora_sdk::genapi {

// Reported write-through as GenApi reports it; an entry's value is a constant, so nothing is ever fetched.
EnumEntryNode::EnumEntryNode(NodeMap& map, NodeDescription&& desc)
    : ValueNode(map, std::move(desc), ECachingMode::WriteThrough) {
    text_enum(Text::IsSelfClearing, kYesNoNames, false);
    // Known before linking: the enumeration, linked before its entries, takes its first entry's value.
    const Operand& value = desc_.op(Slot::Value);
    if (value.form == Operand::Form::Constant && value.has_int) value_ = value.as_int;
}

void EnumEntryNode::link() {
    ValueNode::link();
    if (desc_.op(Slot::Value).form != Operand::Form::Constant)
        fail<GenICam::PropertyException>("an entry needs a constant <Value>");
    value_ = int_of(Slot::Value, 0);
}

bool EnumEntryNode::available() const {
    const EAccessMode m = access();
    return m != EAccessMode::NI && m != EAccessMode::NA;
}

int64_t EnumEntryNode::GetValue() {
    return run(Op::EnumEntryGetValue, [&] { return value_; });
}

gcstring EnumEntryNode::GetSymbolic() const {
    return run(Op::EnumEntryGetSymbolic, [&] { return gcstring(desc_.symbolic); });
}

double EnumEntryNode::GetNumericValue() {
    return run(Op::EnumEntryGetNumericValue, [&] { return float_of(Slot::NumericValue, static_cast<double>(value_)); });
}

bool EnumEntryNode::IsSelfClearing() {
    return run(Op::EnumEntryIsSelfClearing, [&] { return text_enum(Text::IsSelfClearing, kYesNoNames, false); });
}

std::string EnumEntryNode::to_text(bool, bool) {
    require_readable();
    return desc_.symbolic;
}

std::unique_ptr<Node> make_enum_entry(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<EnumEntryNode>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
