// string.cpp — the String kind: a text held by the node itself (<Value>, at most <MaxLength> bytes,
// 4096 by default) or by another string node (<pValue>).
#include <algorithm>

#include "string_interface.h"

namespace pelkora_sdk::genapi {
namespace {

constexpr int64_t kDefaultMaxLength = 4096;

class String final : public StringNode {
public:
    String(NodeMap& map, NodeDescription&& desc) : StringNode(map, std::move(desc), ECachingMode::WriteThrough) {}

    void link() override {
        StringNode::link();
        // With a pValue linked to a string node, reads, writes, the length limit and the access
        // mode all go to that node, and the node's own Value and MaxLength are not read.
        target_ = link_as<IString>(Slot::Value, "a string node");
        if (target_) return;
        value_ = desc_.op(Slot::Value).text;
        // The limit is never below the stored text's length: a MaxLength of 8 with a 12-byte Value
        // gives 12, so writing the initial text back is not refused.
        max_ = std::max<int64_t>(text_int(Text::MaxLength, kDefaultMaxLength), static_cast<int64_t>(value_.size()));
    }

protected:
    std::string read(bool ignore_cache) override {
        // The target is read without verification, and ignore_cache is passed on so that bypassing
        // this node's cache also bypasses the target's.
        return target_ ? target_->GetValue(false, ignore_cache).str() : value_;
    }
    void write(const std::string& text, bool verify) override {
        if (target_)
            target_->SetValue(text, verify);
        else
            value_ = text;
    }
    int64_t max_length() override { return target_ ? target_->GetMaxLength() : max_; }
    EAccessMode own_access() const override { return target_ ? target_->GetAccessMode() : EAccessMode::RW; }
    bool own_access_may_be_unreadable() const override { return value_link_may_be_unreadable(); }

private:
    IString* target_ = nullptr;
    std::string value_;
    int64_t max_ = kDefaultMaxLength;
};

}  // namespace

std::unique_ptr<Node> make_string(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<String>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
