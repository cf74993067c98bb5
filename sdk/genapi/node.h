// node.h — what every node kind shares: the description, the access mode with its imposed limits, links
// to other nodes, callbacks, and the single entry path of public operations (lock, fault check, errors
// prefixed with the node name).
#pragma once
#include <atomic>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "GenApi/IInteger.h"
#include "GenApi/INode.h"
#include "callbacks.h"
#include "errors.h"
#include "node_map.h"
#include "node_description.h"
#include "text_tables.h"

namespace pelkora_sdk::genapi {

// The access left when mode is limited by limit: a limit can take rights away, never add them. Inline: every
// access check of every node asks it a few times.
inline EAccessMode restrict_access(EAccessMode mode, EAccessMode limit) {
    if (limit == EAccessMode::RW || mode == EAccessMode::UndefinedAccessMode ||
        mode == EAccessMode::CycleDetectAccessMode)
        return mode;
    if (mode == EAccessMode::NI || limit == EAccessMode::NI) return EAccessMode::NI;
    if (mode == EAccessMode::NA || limit == EAccessMode::NA) return EAccessMode::NA;
    const bool r = (mode == EAccessMode::RO || mode == EAccessMode::RW) && limit == EAccessMode::RO;
    const bool w = (mode == EAccessMode::WO || mode == EAccessMode::RW) && limit == EAccessMode::WO;
    return r ? EAccessMode::RO : w ? EAccessMode::WO : EAccessMode::NA;
}

class Node : public virtual INode {
public:
    Node(NodeMap& map, NodeDescription&& desc, ECachingMode default_caching);
    ~Node() override;
    const NodeMap& owner() const { return map_; }  // without GetNodeMap's armed-failure check

    // INode
    EAccessMode GetAccessMode() const override;
    gcstring GetName(bool FullQualified = false) const override;
    ENameSpace GetNameSpace() const override;
    EVisibility GetVisibility() const override;
    void ImposeVisibility(EVisibility Visibility) override;
    void ImposeAccessMode(EAccessMode AccessMode) override;
    bool IsCachable() const override;
    EYesNo IsAccessModeCacheable() const override;
    ECachingMode GetCachingMode() const override;
    int64_t GetPollingTime() const override;
    gcstring GetToolTip() const override;
    gcstring GetDescription() const override;
    gcstring GetDisplayName() const override;
    gcstring GetDeviceName() const override;
    void GetChildren(node_vector& Children, ELinkType LinkType = ELinkType::ReadingChildren) const override;
    void GetParents(node_vector& Parents) const override;
    gcstring GetEventID() const override;
    bool IsStreamable() const override;
    void GetPropertyNames(gcstring_vector& PropertyNames) const override;
    bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const override;
    INode* GetAlias() const override;
    INode* GetCastAlias() const override;
    gcstring GetDocuURL() const override;
    bool IsDeprecated() const override;
    EInterfaceType GetPrincipalInterfaceType() const override;
    bool IsFeature() const override;
    void InvalidateNode() override;
    INodeMap* GetNodeMap() const override;
    CallbackHandleType RegisterCallback(CNodeCallback* pCallback) override;

    // Engine side
    const std::string& name() const { return desc_.name; }
    const NodeDescription& desc() const { return desc_; }
    virtual EInterfaceType interface_type() const { return EInterfaceType::IBase; }
    // The node's IInteger face, or null: gates and limits read through it without a cross-cast, which
    // costs more than the cached read itself.
    virtual IInteger* integer_face() { return nullptr; }
    virtual void link();         // resolves the links of the description; kinds add their checks
    EAccessMode access() const;  // the effective access mode; call under the lock
    // Whether the access mode may ever be NA, NI or WO, as far as the description tells (gates, imposed modes,
    // the nodes read and bounded by, the port): a node that is always readable never takes a node it gates or
    // bounds away, so that node does not ask for its access mode at every access. Kept until a mode is imposed
    // in the map; call under the lock.
    bool may_be_unreadable() const;
    virtual void invalidate() {}  // drops the node's own cached value
    virtual void reading_children(std::vector<Node*>& out) const;
    virtual void writing_children(std::vector<Node*>& out) const;
    void invalidating_children(std::vector<Node*>& out) const;
    void selected_nodes(std::vector<Node*>& out) const;
    ECachingMode caching() const { return caching_; }
    // A node takes from the node its <pValue> names what it does not state itself, as it shows that node's
    // value: its caching mode and its display properties (unit, representation, notation, precision). Call
    // after every node is linked.
    void inherit();
    // The mode taken over from the node <pValue> names, which caches as source.
    virtual ECachingMode caching_over(ECachingMode source) const { return source; }
    // Settles what this node makes of source, a node it reads that does not cache; true when this node stops
    // caching too. Call after inherit().
    bool stops_caching_over(const Node& source);
    int64_t polling_time() const { return polling_time_; }
    EVisibility described_visibility() const { return visibility_; }  // before any imposed one
    void settle_visibility(EVisibility v) { visibility_ = v; }

    // Runs one public operation of this node under the node map's rules.
    template <class F>
    decltype(auto) run(Op op, F&& body) const {
        NodeMap::Scope scope(map_, op, desc_.name);
        return body();
    }
    // Throws E with this node's name as the subject of the message.
    template <class E>
    [[noreturn]] void fail(std::string_view what, std::source_location where = std::source_location::current()) const {
        genapi::fail<E>(desc_.name, what, where);
    }
    // An enumeration result as the caller sees it: an armed raw value replaces it at the outermost call.
    template <class E>
    E reported(Op op, E value) const {
        return map_.outermost() ? fault::result(op, value) : value;
    }
    void require_readable() const;
    void require_available() const;  // refuses NA and NI: such a node has no limits to tell
    void require_writable() const;

    // A verified access of this node checks each address node of the registers it reaches through <pValue>
    // links, its own first, as a verified write of that address node would check its value: bytes an
    // address node places where it refuses to point are not the register's. Found once, on first use.
    void verify_placement();
    // Checks the value this node holds as a verified write of it would, for user, a register this node
    // places; a value it would refuse is refused in user's name. A kind without limits takes any value.
    virtual void verify_as_address(const Node& user) { (void)user; }

    // Operand slots evaluated as numbers; an absent slot gives the fallback.
    int64_t int_of(Slot slot, int64_t fallback) const;
    int64_t int_of(const Operand& op) const;
    double float_of(Slot slot, double fallback) const;
    bool has(Slot slot) const { return desc_.op(slot).present(); }

    // Bookkeeping owned by the node map, touched under its lock.
    CallbackSlot callbacks;
    bool queued = false;                                 // already in the current change's list
    int64_t polled_ms = 0;                               // time accumulated towards the next poll
    std::vector<Node*> dependents;                       // nodes invalidated directly by a change of this one
    std::vector<Node*> parents;                          // nodes that link to this one
    std::unique_ptr<std::vector<Node*>> depending_memo;  // transitive dependents, computed on first use
    mutable uint64_t mark = 0;                           // the node map's walks: seen in the walk of this number
    bool feature = false;                                // the category Root, or reachable from it
    // Whether the access mode must be asked each time: a gate that does not cache decides it, or does so for a
    // node this one reads.
    bool access_mode_uncached = false;
    // Marked as changed elsewhere (NodeMap::changed_elsewhere), by any thread: set while the node waits in
    // the map's list of such changes; next links that list, written only by whoever set the mark.
    std::atomic<bool> elsewhere{false};
    Node* elsewhere_next = nullptr;

    // Text properties interpreted; a text outside the table is a PropertyException.
    template <class E, size_t N>
    E text_enum(Text text, const Named<E> (&table)[N], E fallback) const;
    int64_t text_int(Text text, int64_t fallback) const;

protected:
    virtual EAccessMode own_access() const { return EAccessMode::RO; }  // before the imposed limits
    // Whether own_access() may be NA, NI or WO: yes, unless the kind knows better.
    virtual bool own_access_may_be_unreadable() const { return true; }
    // For a kind whose own access is that of the node its <pValue> names (RW for a constant value).
    bool value_link_may_be_unreadable() const;
    template <class E>
    [[noreturn]] void refuse_as_address(const Node& user, const std::string& why) const {
        user.fail<E>("the address node " + quoted(desc_.name) +
                     " holds a value a verified write of it would refuse: " + why);
    }
    // Checks that a linked slot's node offers what the kind will ask of it.
    void require_numeric_link(const Operand& op) const;
    template <class I>
    I* link_as(Slot slot, std::string_view what) const;

    NodeMap& map_;
    NodeDescription desc_;

private:
    bool link_flag(Slot slot) const;

    ECachingMode caching_;
    bool inherited_ = false;
    EVisibility visibility_;
    EAccessMode described_imposed_;
    int64_t polling_time_;
    EAccessMode imposed_access_ = EAccessMode::RW;
    EVisibility imposed_visibility_ = EVisibility::Beginner;
    mutable bool computing_access_ = false;
    mutable uint64_t unreadable_known_in_ = 0;  // the map's access epoch may_be_unreadable_ is for
    mutable bool may_be_unreadable_ = true;
    mutable bool computing_unreadable_ = false;
    // The nodes whose access decides this one's beside the node its value is read through: gates, a command
    // value, limits and address elements, found when linking.
    struct Feed {
        Node* node;
        Slot slot;
    };
    std::vector<Feed> feeds_;
    // The (register, address node) pairs verify_placement checks; null when there are none.
    std::unique_ptr<std::vector<std::pair<const Node*, Node*>>> placement_;
    bool placement_known_ = false;
};

template <class E, size_t N>
E Node::text_enum(Text text, const Named<E> (&table)[N], E fallback) const {
    if (!desc_.has(text)) return fallback;
    if (auto v = lookup(table, desc_.text(text))) return *v;
    fail<GenICam::PropertyException>("unknown value " + quoted(desc_.text(text)));
}

template <class I>
I* Node::link_as(Slot slot, std::string_view what) const {
    const Operand& op = desc_.op(slot);
    if (!op.linked()) return nullptr;
    auto* target = dynamic_cast<I*>(op.link);
    if (!target) fail<GenICam::PropertyException>(quoted(op.text) + " is not " + std::string(what));
    return target;
}

// Factories of the node kinds, one per kind file; the XML loader picks them from a table.
using NodeFactory = std::unique_ptr<Node> (*)(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_plain_node(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_category(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_integer(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_int_reg(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_masked_int_reg(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_float(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_float_reg(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_boolean(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_command(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_string(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_string_reg(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_register(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_enumeration(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_enum_entry(NodeMap&, NodeDescription&&);
std::unique_ptr<Node> make_port(NodeMap&, NodeDescription&&);

}  // namespace pelkora_sdk::genapi
