// string_interface.h — the IString layer: access and length checks and caching, written once for the
// kinds String and StringReg, which supply only how the text is read and written.
#pragma once
#include <string>

#include "GenApi/IString.h"
#include "value_node.h"

namespace pelkora_sdk::genapi {

class StringNode : public ValueNode, public virtual IString {
public:
    using ValueNode::ValueNode;

    // IString
    void SetValue(const gcstring& Value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;

    EInterfaceType interface_type() const override { return EInterfaceType::IString; }

protected:
    virtual std::string read(bool ignore_cache) = 0;
    virtual void write(const std::string& text, bool verify) = 0;  // verify: at every node it reaches
    virtual int64_t max_length() = 0;

    std::string to_text(bool verify, bool ignore_cache) override { return GetValue(verify, ignore_cache).str(); }
    void from_text(const std::string& text, bool verify) override { SetValue(text, verify); }

private:
    std::string cache_;
};

}  // namespace pelkora_sdk::genapi
