// command.cpp — the Command kind and its ICommand face. Execute writes <CommandValue> (1 by default) to
// the integer node of <pValue>; the command is done once that node, read past every cache, no longer
// holds the command value, i.e. once the device has cleared it. A command without <pValue> has no
// device to wait for and is done as soon as Execute returns; so is one whose <pValue> cannot be read.
#include "GenApi/ICommand.h"
#include "GenApi/IInteger.h"
#include "value_node.h"

namespace GenApi::impl {
namespace {

class Command final : public ValueNode, public virtual ICommand {
public:
    Command(NodeMap& map, NodeDescription&& desc) : ValueNode(map, std::move(desc), ECachingMode::WriteThrough) {}

    void link() override {
        ValueNode::link();
        target_ = link_as<IInteger>(Slot::Value, "an integer node");
    }
    EInterfaceType interface_type() const override { return EInterfaceType::ICommand; }

    // ---- ICommand ----
    void Execute(bool Verify) override {
        run(Op::CommandExecute, [&] {
            require_writable();
            if (target_) target_->SetValue(int_of(Slot::CommandValue, 1), Verify);
            map_.changed(*this);
        });
    }

    bool IsDone(bool Verify) override {
        return run(Op::CommandIsDone, [&] {
            if (access() == EAccessMode::NI) fail<GenICam::AccessException>("node is not implemented");
            if (Verify) require_available();
            // A command over a register the device never shows back cannot be watched: it is done when
            // Execute returns, as a command without <pValue> is.
            if (!target_ || !readable(target_->GetAccessMode())) return true;
            return target_->GetValue(false, true) != int_of(Slot::CommandValue, 1);
        });
    }

protected:
    EAccessMode own_access() const override { return target_ ? target_->GetAccessMode() : EAccessMode::RW; }
    std::string to_text(bool verify, bool) override { return IsDone(verify) ? "true" : "false"; }
    void from_text(const std::string& text, bool verify) override {
        auto v = lookup(kYesNoNames, text);
        if (!v && text != "Execute") fail<GenICam::InvalidArgumentException>(quoted(text) + " is not Execute, true or false");
        if (!v || *v) Execute(verify);
    }

private:
    static bool readable(EAccessMode m) { return m == EAccessMode::RO || m == EAccessMode::RW; }

    IInteger* target_ = nullptr;
};

}  // namespace

std::unique_ptr<Node> make_command(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<Command>(map, std::move(desc));
}

}  // namespace GenApi::impl
