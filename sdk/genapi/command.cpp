// command.cpp — the Command kind and its ICommand face. Execute writes <CommandValue> (1 by default) to
// the integer node of <pValue> and leaves the command pending; IsDone of a pending command reads that
// node past every cache and is true, ending the wait, once it no longer holds the command value, i.e. once
// the device has cleared it. A command that is not pending is done without asking the device, and so is
// one without <pValue> or whose <pValue> cannot be read: there is no device to wait for.
#include "GenApi/ICommand.h"
#include "GenApi/IInteger.h"
#include "value_node.h"

namespace pelkora_sdk::genapi {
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
            pending_ = true;
            map_.changed(*this);
        });
    }

    // Verify applies to the read of the node the command writes; the command's own access mode only
    // matters when it is not implemented, as GenApi has it.
    bool IsDone(bool Verify) override {
        return run(Op::CommandIsDone, [&] {
            if (access() == EAccessMode::NI) fail<GenICam::AccessException>("node is not implemented");
            if (!pending_) return true;
            // A command that cannot be read (over a register the device never shows back) cannot be
            // watched: it is done when Execute returns, as a command without <pValue> is.
            if (target_ && readable(access()) && target_->GetValue(Verify, true) == int_of(Slot::CommandValue, 1))
                return false;
            pending_ = false;
            return true;
        });
    }

protected:
    EAccessMode own_access() const override { return target_ ? target_->GetAccessMode() : EAccessMode::RW; }
    bool own_access_may_be_unreadable() const override { return value_link_may_be_unreadable(); }
    // "1" while the command is executing, "0" once it is done; a command that cannot be read has no text.
    std::string to_text(bool verify, bool) override {
        require_readable();
        return IsDone(verify) ? "0" : "1";
    }
    void from_text(const std::string& text, bool verify) override {
        auto v = lookup(kYesNoNames, text);
        if (!v || !*v)
            fail<GenICam::InvalidArgumentException>(quoted(text) + " is not a true text: 1, true or Yes execute");
        Execute(verify);
    }

private:
    static bool readable(EAccessMode m) { return m == EAccessMode::RO || m == EAccessMode::RW; }

    IInteger* target_ = nullptr;
    bool pending_ = false;  // executed, and not yet seen done; touched under the node map's lock
};

}  // namespace

std::unique_ptr<Node> make_command(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<Command>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
