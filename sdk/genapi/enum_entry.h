// enum_entry.h — the EnumEntry kind, visible to its enumeration.
#pragma once
#include "GenApi/IEnumeration.h"
#include "value_node.h"

namespace pelkora_sdk::genapi {

// An entry's integer and symbol are fixed by its description; value() and symbolic() hand them to
// the enumeration directly, while the IEnumEntry methods go through run with their own operation.
class EnumEntryNode final : public ValueNode, public virtual IEnumEntry {
public:
    EnumEntryNode(NodeMap& map, NodeDescription&& desc);

    // IEnumEntry
    int64_t GetValue() override;
    gcstring GetSymbolic() const override;
    double GetNumericValue() override;
    bool IsSelfClearing() override;

    EInterfaceType interface_type() const override { return EInterfaceType::IEnumEntry; }
    void link() override;
    // Unlike GetValue, not wrapped in run.
    int64_t value() const { return value_; }
    const std::string& symbolic() const { return desc_.symbolic; }
    bool available() const;  // neither NI nor NA

protected:
    std::string to_text(bool, bool) override;
    void from_text(const std::string&, bool) override { require_writable(); }

private:
    // Set in the constructor when <Value> is an integer constant, then again by link() through
    // int_of.
    int64_t value_ = 0;
};

}  // namespace pelkora_sdk::genapi
