// enumeration.cpp — the Enumeration kind and its IEnumeration face: an integer held by the node
// (<Value>, the first entry's by default) or an integer node (<pValue>), restricted to its entries.
#include "GenApi/IInteger.h"
#include "enum_entry.h"

namespace pelkora_sdk::genapi {
namespace {

using GenICam::AccessException;
using GenICam::InvalidArgumentException;
using GenICam::OutOfRangeException;

// Keeps its entries in description order, and either a linked integer node in target_ or its own
// value in value_; reads and writes pass through cache_ via cached_read and cached_write.
class Enumeration final : public ValueNode, public virtual IEnumeration {
public:
    Enumeration(NodeMap& map, NodeDescription&& desc) : ValueNode(map, std::move(desc), ECachingMode::WriteThrough) {}

    void link() override {
        ValueNode::link();
        // Every listed operand must link to an entry node; the first one that does not fails the
        // load with PropertyException.
        for (const auto& op : desc_.list(List::Entries)) {
            auto* entry = dynamic_cast<EnumEntryNode*>(op.link);
            if (!entry) fail<GenICam::PropertyException>(quoted(op.text) + " is not an entry");
            entries_.push_back(entry);
        }
        if (entries_.empty()) fail<GenICam::PropertyException>("has no entries");
        // With <pValue> linked to an integer node, that node holds the value; otherwise <Value>
        // does, or else the first entry's value. With entries valued 3 and 5 and neither property,
        // value_ starts at 3. This works because each entry took its constant in its constructor.
        target_ = link_as<IInteger>(Slot::Value, "an integer node");
        if (!target_) value_ = has(Slot::Value) ? int_of(Slot::Value, 0) : entries_.front()->value();
    }
    EInterfaceType interface_type() const override { return EInterfaceType::IEnumeration; }

    // ---- IEnumeration ----
    void GetSymbolics(gcstring_vector& Symbolics) override {
        run(Op::EnumerationGetSymbolics, [&] {
            Symbolics.clear();
            // Lists only entries that are neither NI nor NA, while GetEntries lists every entry.
            for (auto* e : entries_)
                if (e->available()) Symbolics.emplace_back(e->symbolic());
        });
    }

    void GetEntries(node_vector& Entries) override {
        run(Op::EnumerationGetEntries, [&] {
            Entries.clear();
            for (auto* e : entries_) Entries.push_back(e);
        });
    }

    void SetIntValue(int64_t Value, bool Verify) override {
        run(Op::EnumerationSetIntValue, [&] {
            require_writable();
            EnumEntryNode* e = entry_of(Value);
            // Unverified or not, a value no entry has would leave the enumeration without a current entry.
            if (!e) fail<OutOfRangeException>("no entry has the value " + std::to_string(Value));
            // An NI entry is refused even unverified; an NA entry is refused only when Verify is
            // set.
            if (e->access() == EAccessMode::NI || (Verify && !e->available())) fail<AccessException>(unusable(*e));
            if (Verify) verify_placement();
            // The write goes to the target node when there is one, else to value_.
            cached_write(cache_, Value, [&](int64_t v) {
                if (target_)
                    target_->SetValue(v, Verify);
                else
                    value_ = v;
            });
        });
    }

    int64_t GetIntValue(bool Verify, bool IgnoreCache) override {
        return run(Op::EnumerationGetIntValue, [&] {
            require_readable();
            if (Verify) verify_placement();
            const int64_t v = cached_read(cache_, IgnoreCache,
                                          [&] { return target_ ? target_->GetValue(Verify, IgnoreCache) : value_; });
            // An unverified read returns the stored value as is, even one that no entry has.
            if (!Verify) return v;
            // A verified read answers only a value the enumeration could be set to: that of an available entry.
            EnumEntryNode* e = entry_of(v);
            if (!e) fail<OutOfRangeException>("value " + std::to_string(v) + " matches no entry");
            if (!e->available()) fail<AccessException>(unusable(*e));
            return v;
        });
    }

    // Used when another node takes this enumeration as part of its address: it reads unverified,
    // then applies the same entry checks as a verified read, reporting them against the user node.
    void verify_as_address(const Node& user) override {
        const int64_t v = GetIntValue(false, false);
        EnumEntryNode* e = entry_of(v);
        if (!e) refuse_as_address<OutOfRangeException>(user, "no entry has the value " + std::to_string(v));
        if (!e->available()) refuse_as_address<AccessException>(user, unusable(*e));
    }

    IEnumEntry* GetEntryByName(const gcstring& Symbolic) override {
        // Compares against every entry, available or not, and gives nullptr when no symbol
        // matches.
        return run(Op::EnumerationGetEntryByName, [&]() -> IEnumEntry* {
            for (auto* e : entries_)
                if (e->symbolic() == Symbolic.str()) return e;
            return nullptr;
        });
    }

    IEnumEntry* GetEntry(int64_t IntValue) override {
        return run(Op::EnumerationGetEntry, [&]() -> IEnumEntry* { return entry_of(IntValue); });
    }

    IEnumEntry* GetCurrentEntry(bool Verify, bool IgnoreCache) override {
        return run(Op::EnumerationGetCurrentEntry,
                   [&]() -> IEnumEntry* { return entry_of(GetIntValue(Verify, IgnoreCache)); });
    }

protected:
    // An enumeration none of whose entries is implemented is not implemented; one none of whose entries is
    // available has no value to take, and is not implemented where its register is not.
    EAccessMode own_access() const override {
        // Returns the node's own mode as soon as one entry is available. If all entries are NA,
        // the mode is restricted to NA; if all are NI, it is restricted to NI. For example, a RW
        // target whose entries are all NA yields restrict_access(RW, NA).
        const EAccessMode own = target_ ? target_->GetAccessMode() : EAccessMode::RW;
        bool implemented = false;
        for (auto* e : entries_) {
            if (e->available()) return own;
            implemented = implemented || e->access() != EAccessMode::NI;
        }
        return restrict_access(own, implemented ? EAccessMode::NA : EAccessMode::NI);
    }

    std::string to_text(bool verify, bool ignore_cache) override {
        // Unlike GetIntValue, this fails on an unmatched value even when unverified, since the
        // text is the entry's symbol.
        const int64_t v = GetIntValue(verify, ignore_cache);
        EnumEntryNode* e = entry_of(v);
        if (!e) fail<OutOfRangeException>("value " + std::to_string(v) + " matches no entry");
        return e->symbolic();
    }

    void from_text(const std::string& text, bool verify) override {
        // GetEntryByName gives only entry nodes, so the cast is null only when no entry has that
        // name.
        auto* e = dynamic_cast<EnumEntryNode*>(GetEntryByName(text));
        if (!e) fail<InvalidArgumentException>(quoted(text) + " is not an entry");
        SetIntValue(e->value(), verify);
    }

private:
    // Why an entry that is not available cannot be the enumeration's value.
    static std::string unusable(const EnumEntryNode& e) {
        return "entry " + quoted(e.symbolic()) +
               (e.access() == EAccessMode::NI ? " is not implemented" : " is not available");
    }

    // Linear search; if two entries share a value, the first in description order wins.
    EnumEntryNode* entry_of(int64_t v) const {
        for (auto* e : entries_)
            if (e->value() == v) return e;
        return nullptr;
    }

    std::vector<EnumEntryNode*> entries_;
    IInteger* target_ = nullptr;
    int64_t value_ = 0;
    // The cached value that cached_read and cached_write keep for this node.
    int64_t cache_ = 0;
};

}  // namespace

std::unique_ptr<Node> make_enumeration(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<Enumeration>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
