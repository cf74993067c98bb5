// float.cpp — the Float kind: a number held by the node itself (<Value>) or by a float or integer node
// (<pValue>), whose limits and valid values it takes over unless it states its own.
#include <cmath>

#include "GenApi/IInteger.h"
#include "float_interface.h"

namespace pelkora_sdk::genapi {
namespace {

class Float final : public FloatNode {
public:
    // Write-around, as GenApi has it: what is written may come back converted (an integer under it, a
    // register of single precision), so the next read asks the node it reads. Over a node that does not
    // cache it does not cache either.
    Float(NodeMap& map, NodeDescription&& desc) : FloatNode(map, std::move(desc), ECachingMode::WriteAround) {}
    ECachingMode caching_over(ECachingMode source) const override {
        return source == ECachingMode::NoCache ? source : ECachingMode::WriteAround;
    }

    void link() override {
        FloatNode::link();
        const Operand& value = desc_.op(Slot::Value);
        if (value.linked()) {
            float_target_ = dynamic_cast<IFloat*>(value.link);
            int_target_ = dynamic_cast<IInteger*>(value.link);
            if (!float_target_ && !int_target_)
                fail<GenICam::PropertyException>(quoted(value.text) + " is not a float or integer node");
        } else if (value.present()) {
            value_ = float_of(Slot::Value, 0);
        } else {
            fail<GenICam::PropertyException>("has neither <Value> nor <pValue>");
        }
    }

    // A float node under it may round what is written (a 4-byte register); an integer under it takes only
    // whole numbers, which it holds exactly.
    double held(double value) override {
        auto* under = dynamic_cast<FloatNode*>(float_target_);
        return under ? under->held(value) : value;
    }

protected:
    double read(bool ignore_cache) override {
        if (float_target_) return float_target_->GetValue(false, ignore_cache);
        if (int_target_) return static_cast<double>(int_target_->GetValue(false, ignore_cache));
        return value_;
    }

    void write(double value, bool verify) override {
        if (float_target_) return float_target_->SetValue(value, verify);
        if (!int_target_) {
            value_ = value;
            return;
        }
        // An integer target takes only whole numbers in its range; anything else would be silently cut.
        if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18) || value != std::trunc(value))
            fail<GenICam::OutOfRangeException>("value " + number_text(value) + " is not an integer");
        int_target_->SetValue(static_cast<int64_t>(value), verify);
    }

    EAccessMode own_access() const override {
        if (float_target_) return float_target_->GetAccessMode();
        if (int_target_) return int_target_->GetAccessMode();
        return EAccessMode::RW;
    }
    bool own_access_may_be_unreadable() const override { return value_link_may_be_unreadable(); }
    double natural_min() override {
        if (has(Slot::Min)) return FloatNode::natural_min();
        if (float_target_) return float_target_->GetMin();
        if (int_target_) return static_cast<double>(int_target_->GetMin());
        return FloatNode::natural_min();
    }
    double natural_max() override {
        if (has(Slot::Max)) return FloatNode::natural_max();
        if (float_target_) return float_target_->GetMax();
        if (int_target_) return static_cast<double>(int_target_->GetMax());
        return FloatNode::natural_max();
    }

    // Without its own <Inc> the node steps as what it reads: an integer by its increment, a float by its own
    // if it has one.
    bool has_inc() const override {
        return has(Slot::Inc) || int_target_ || (float_target_ && float_target_->HasInc());
    }
    // The step of the node it reads counts on that node's own grid, through any chain of nodes and wherever this
    // node's range starts: a value that node takes is on it. A step of its own counts from its minimum.
    double grid_origin(double min) override {
        if (!has(Slot::Inc)) {
            if (int_target_) return static_cast<double>(int_target_->GetMin());
            if (auto* under = dynamic_cast<FloatNode*>(float_target_)) return under->step_origin();
        }
        return int_target_ ? min : FloatNode::grid_origin(min);
    }
    double inc_value() override {
        if (has(Slot::Inc)) return FloatNode::inc_value();
        if (int_target_) return static_cast<double>(int_target_->GetInc());
        if (float_target_ && float_target_->HasInc()) return float_target_->GetInc();
        return FloatNode::inc_value();
    }

    std::vector<double> linked_values() override {
        if (float_target_) return float_target_->GetListOfValidValues(false).items();
        if (!int_target_) return {};
        std::vector<double> out;
        for (int64_t v : int_target_->GetListOfValidValues(false)) out.push_back(static_cast<double>(v));
        return out;
    }

private:
    IFloat* float_target_ = nullptr;
    IInteger* int_target_ = nullptr;
    double value_ = 0;
};

}  // namespace

std::unique_ptr<Node> make_float(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<Float>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
