// integer.cpp — the Integer kind: a number held by the node itself (<Value>) or by another integer
// node (<pValue>), whose limits and valid values it takes over unless it states its own.
#include "integer_interface.h"

namespace pelkora_sdk::genapi {
namespace {

// Write-through caching: a value kept in value_ or passed to the linked integer comes back as
// written.
class Integer final : public IntegerNode {
public:
    Integer(NodeMap& map, NodeDescription&& desc) : IntegerNode(map, std::move(desc), ECachingMode::WriteThrough) {}

    // With no <pValue> it must have <Value>; that text then fixes the starting value_, and 0 is
    // never used because the check above throws first.
    void link() override {
        IntegerNode::link();
        target_ = link_as<IInteger>(Slot::Value, "an integer node");
        if (!target_ && !has(Slot::Value)) fail<GenICam::PropertyException>("has neither <Value> nor <pValue>");
        if (!target_) value_ = int_of(Slot::Value, 0);
    }

protected:
    // The linked node is read unverified, with this read's cache choice passed along.
    int64_t read(bool ignore_cache) override { return target_ ? target_->GetValue(false, ignore_cache) : value_; }
    void write(int64_t value, bool verify) override {
        if (target_)
            target_->SetValue(value, verify);
        else
            value_ = value;
    }
    EAccessMode own_access() const override { return target_ ? target_->GetAccessMode() : EAccessMode::RW; }
    bool own_access_may_be_unreadable() const override { return value_link_may_be_unreadable(); }
    // A limit the description states wins over the linked node's; otherwise this node's range and
    // step are exactly those of the node it reads.
    int64_t natural_min() override {
        return target_ && !has(Slot::Min) ? target_->GetMin() : IntegerNode::natural_min();
    }
    int64_t natural_max() override {
        return target_ && !has(Slot::Max) ? target_->GetMax() : IntegerNode::natural_max();
    }
    int64_t inc_value() override { return target_ && !has(Slot::Inc) ? target_->GetInc() : IntegerNode::inc_value(); }
    // Only a linked node supplies valid values; a node holding its own value lists none.
    std::vector<int64_t> linked_values() override {
        return target_ ? target_->GetListOfValidValues(false).items() : std::vector<int64_t>{};
    }

private:
    IInteger* target_ = nullptr;
    int64_t value_ = 0;
};

}  // namespace

std::unique_ptr<Node> make_integer(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<Integer>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
