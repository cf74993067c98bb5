// boolean.cpp — the Boolean kind and its IBoolean face: a flag held by the node (<Value>) or an integer
// node (<pValue>) that holds <OnValue> (1) or <OffValue> (0).
#include "GenApi/IBoolean.h"
#include "GenApi/IInteger.h"
#include "value_node.h"

namespace pelkora_sdk::genapi {
namespace {

class Boolean final : public ValueNode, public virtual IBoolean {
public:
    Boolean(NodeMap& map, NodeDescription&& desc) : ValueNode(map, std::move(desc), ECachingMode::WriteThrough) {}

    void link() override {
        ValueNode::link();
        // Once the base links are made, <pValue> is resolved to an integer node; without one the
        // flag starts from <Value>, and any non-zero number there counts as true.
        target_ = link_as<IInteger>(Slot::Value, "an integer node");
        if (!target_) value_ = int_of(Slot::Value, 0) != 0;
        // Equal on and off numbers are refused, since a read could then not tell true from false.
        if (int_of(Slot::OnValue, 1) == int_of(Slot::OffValue, 0))
            fail<GenICam::PropertyException>("the on and off values are equal");
    }
    EInterfaceType interface_type() const override { return EInterfaceType::IBoolean; }

    // ---- IBoolean ----
    void SetValue(bool Value, bool Verify) override {
        run(Op::BooleanSetValue, [&] {
            require_writable();
            if (Verify) verify_placement();
            // With a target the flag is written as the on or off number, 1 and 0 when those are
            // absent: true with <OnValue> 5 writes 5.
            cached_write(cache_, Value, [&](bool v) {
                if (target_)
                    target_->SetValue(v ? int_of(Slot::OnValue, 1) : int_of(Slot::OffValue, 0), Verify);
                else
                    value_ = v;
            });
        });
    }

    bool GetValue(bool Verify, bool IgnoreCache) override {
        return run(Op::BooleanGetValue, [&] {
            require_readable();
            if (Verify) verify_placement();
            // A number from the target that is neither value fails rather than being taken as
            // false: with on 1 and off 0, a raw 2 throws OutOfRangeException.
            return cached_read(cache_, IgnoreCache, [&] {
                if (!target_) return value_;
                const int64_t raw = target_->GetValue(Verify, IgnoreCache);
                if (raw == int_of(Slot::OnValue, 1)) return true;
                if (raw == int_of(Slot::OffValue, 0)) return false;
                fail<GenICam::OutOfRangeException>("value " + std::to_string(raw) +
                                                   " is neither the on nor the off value");
            });
        });
    }

protected:
    // Access follows the integer node when there is one; a flag held in the node itself is
    // read-write.
    EAccessMode own_access() const override { return target_ ? target_->GetAccessMode() : EAccessMode::RW; }
    bool own_access_may_be_unreadable() const override { return value_link_may_be_unreadable(); }
    std::string to_text(bool verify, bool ignore_cache) override { return GetValue(verify, ignore_cache) ? "1" : "0"; }
    // Text is matched against kYesNoNames, and the write goes through SetValue, so it passes the
    // same access and cache handling as any other write.
    void from_text(const std::string& text, bool verify) override {
        auto v = lookup(kYesNoNames, text);
        if (!v) fail<GenICam::InvalidArgumentException>(quoted(text) + " is not true or false");
        SetValue(*v, verify);
    }

private:
    IInteger* target_ = nullptr;
    bool value_ = false;
    bool cache_ = false;
};

}  // namespace

std::unique_ptr<Node> make_boolean(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<Boolean>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
