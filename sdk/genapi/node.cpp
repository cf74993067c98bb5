// node.cpp — the INode face shared by every kind, the combination of access modes, and the plain Node kind.
#include "node.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "GenApi/IBoolean.h"
#include "GenApi/IEnumeration.h"
#include "GenApi/IFloat.h"
#include "GenApi/IInteger.h"
#include "value_node.h"

namespace pelkora_sdk::genapi {
namespace {

using GenICam::AccessException;
using GenICam::InvalidArgumentException;
using GenICam::OutOfRangeException;
using GenICam::PropertyException;

bool readable(EAccessMode m) { return m == EAccessMode::RO || m == EAccessMode::RW; }
bool writable(EAccessMode m) { return m == EAccessMode::WO || m == EAccessMode::RW; }

std::string access_text(EAccessMode m) {
    for (const auto& row : kAccessModeNames)
        if (row.value == m) return std::string(row.text);
    return m == EAccessMode::CycleDetectAccessMode ? "cyclic" : "undefined";
}

// Slots that always hold a number, whatever the kind; Value is checked by each kind.
constexpr Slot kNumericSlots[] = {Slot::Min,           Slot::Max,          Slot::Inc,     Slot::Address,
                                  Slot::Length,        Slot::Lsb,          Slot::Msb,     Slot::Bit,
                                  Slot::CommandValue,  Slot::NumericValue, Slot::OnValue, Slot::OffValue,
                                  Slot::IsImplemented, Slot::IsAvailable,  Slot::IsLocked};

// Slots whose node decides the access mode beside the node the value is read through, in the order they are
// asked: the gates first, since a node that is not implemented needs no other answer.
constexpr Slot kFeedingSlots[] = {Slot::IsImplemented, Slot::IsAvailable, Slot::IsLocked, Slot::CommandValue, Slot::Min,
                                  Slot::Max,           Slot::Inc,         Slot::Address,  Slot::Length};

// Whether the value of the node in slot counts, not only whether the node is there.
bool read_feed(Slot slot) {
    return slot == Slot::IsImplemented || slot == Slot::IsAvailable || slot == Slot::IsLocked ||
           slot == Slot::CommandValue;
}

// Whether the value of the node in slot can take this node away (or make it read-only).
bool gate(Slot slot) { return slot == Slot::IsImplemented || slot == Slot::IsAvailable || slot == Slot::IsLocked; }

// What a node that does not state it shows as the node it reads: the value is that node's.
constexpr Text kShownAsRead[] = {Text::Unit, Text::Representation, Text::DisplayNotation, Text::DisplayPrecision};

void push_unique(std::vector<Node*>& out, Node* n) {
    if (n && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
}

}  // namespace

Node::Node(NodeMap& map, NodeDescription&& desc, ECachingMode default_caching) : map_(map), desc_(std::move(desc)) {
    caching_ = text_enum(Text::Cachable, kCachingNames, default_caching);
    visibility_ = text_enum(Text::Visibility, kVisibilityNames, EVisibility::Beginner);
    described_imposed_ = text_enum(Text::ImposedAccessMode, kAccessModeNames, EAccessMode::RW);
    polling_time_ = text_int(Text::PollingTime, -1);
    text_enum(Text::Streamable, kYesNoNames, false);
    text_enum(Text::IsDeprecated, kYesNoNames, false);
}

Node::~Node() = default;

int64_t Node::text_int(Text text, int64_t fallback) const {
    if (!desc_.has(text)) return fallback;
    Operand probe;
    probe.text = desc_.text(text);
    parse_constant(probe);
    if (!probe.has_int) fail<PropertyException>(quoted(probe.text) + " is not an integer");
    return probe.as_int;
}

// ---- linking ---------------------------------------------------------------------------------------------

void Node::link() {
    auto resolve = [&](Operand& op) {
        if (!op.linked()) return;
        op.link = map_.find(op.text);
        if (!op.link) fail<PropertyException>("links to unknown node " + quoted(op.text));
    };
    for (auto& op : desc_.operands) resolve(op);
    for (auto& list : desc_.lists)
        for (auto& op : list) resolve(op);
    auto numeric = [&](const Operand& op) {
        if (op.linked()) require_numeric_link(op);
        if (op.form == Operand::Form::Constant && !op.has_float)
            fail<PropertyException>(quoted(op.text) + " is not a number");
    };
    for (Slot s : kNumericSlots) numeric(desc_.op(s));
    for (const auto& op : desc_.list(List::Addresses)) numeric(op);
    if (desc_.op(Slot::Port).form == Operand::Form::Constant)
        fail<PropertyException>("the port must be given as a link (pPort)");
    for (Slot s : kFeedingSlots)
        if (desc_.op(s).linked()) feeds_.push_back({desc_.op(s).link, s});
    for (const auto& op : desc_.list(List::Addresses))
        if (op.linked()) feeds_.push_back({op.link, Slot::Address});
}

void Node::require_numeric_link(const Operand& op) const {
    Node* t = op.link;
    if (!dynamic_cast<IInteger*>(t) && !dynamic_cast<IFloat*>(t) && !dynamic_cast<IBoolean*>(t) &&
        !dynamic_cast<IEnumeration*>(t))
        fail<PropertyException>("links to " + quoted(op.text) + ", which has no numeric value");
}

// The lists of links may be as long as the document: each is collected whole, then cut to the first of
// each node by the node map's marks, never by looking back at every insertion.
// The reading children come in the order the description names them. An enumeration's entries are not among
// them: it holds them rather than reads them (the node map links them apart).
void Node::reading_children(std::vector<Node*>& out) const {
    std::vector<const Operand*> links;
    for (size_t i = 0; i < desc_.operands.size(); ++i) {
        const Slot s = static_cast<Slot>(i);
        if (s != Slot::Alias && s != Slot::CastAlias && desc_.operands[i].linked()) links.push_back(&desc_.operands[i]);
    }
    for (const auto& op : desc_.list(List::Features)) links.push_back(&op);
    for (const auto& op : desc_.list(List::Addresses))
        if (op.linked()) links.push_back(&op);
    std::stable_sort(links.begin(), links.end(),
                     [](const Operand* a, const Operand* b) { return a->offset < b->offset; });
    for (const Operand* op : links) out.push_back(op->link);
    map_.keep_first(out);
}

void Node::writing_children(std::vector<Node*>& out) const {
    push_unique(out, desc_.op(Slot::Value).link);
    push_unique(out, desc_.op(Slot::Port).link);
}

void Node::invalidating_children(std::vector<Node*>& out) const {
    for (const auto& op : desc_.list(List::Invalidators)) out.push_back(op.link);
    map_.keep_first(out);
}

void Node::selected_nodes(std::vector<Node*>& out) const {
    for (const auto& op : desc_.list(List::Selected)) out.push_back(op.link);
    map_.keep_first(out);
}

// A chain of <pValue> links may be as long as the document: it is walked in a loop, not by recursion, and
// settled from its end, so each node takes from a node that has already taken what it inherits. A cycle ends
// the walk at the first node seen again, which keeps what it states and its kind's own caching mode.
void Node::inherit() {
    std::vector<Node*> chain;
    for (Node* n = this; n && !n->inherited_; n = n->desc_.op(Slot::Value).link) {
        n->inherited_ = true;
        chain.push_back(n);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Node& n = **it;
        const Node* source = n.desc_.op(Slot::Value).link;
        if (!source) continue;
        if (!n.desc_.has(Text::Cachable)) n.caching_ = n.caching_over(source->caching_);
        for (Text t : kShownAsRead)
            if (!n.desc_.has(t) && source->desc_.has(t)) n.desc_.take_text(t, source->desc_);
    }
}

// A register placed by a node that does not cache may lie elsewhere at any read: what it cached may be
// another register's bytes, so it does not cache either, whatever it states. A node over it that states
// no mode of its own follows it, as it would have at inherit().
bool Node::stops_caching_over(const Node& source) {
    if (caching_ == ECachingMode::NoCache) return false;
    bool places = desc_.op(Slot::Address).link == &source;
    for (const auto& op : desc_.list(List::Addresses)) places = places || op.link == &source;
    if (places)
        caching_ = ECachingMode::NoCache;
    else if (desc_.op(Slot::Value).link == &source && !desc_.has(Text::Cachable))
        caching_ = caching_over(ECachingMode::NoCache);
    return caching_ == ECachingMode::NoCache;
}

// ---- evaluation ------------------------------------------------------------------------------------------

int64_t Node::int_of(Slot slot, int64_t fallback) const {
    const Operand& op = desc_.op(slot);
    return op.present() ? int_of(op) : fallback;
}

int64_t Node::int_of(const Operand& op) const {
    if (op.form == Operand::Form::Constant) {
        if (!op.has_int) fail<PropertyException>(quoted(op.text) + " is not an integer");
        return op.as_int;
    }
    if (IInteger* i = op.link->integer_face()) return i->GetValue();
    if (auto* e = dynamic_cast<IEnumeration*>(op.link)) return e->GetIntValue();
    if (auto* b = dynamic_cast<IBoolean*>(op.link)) return b->GetValue() ? 1 : 0;
    // A float read as an integer (a limit) is taken to the nearest one: cut toward zero, a minimum of 2.5
    // would become 2, below the real minimum.
    const double d = std::round(dynamic_cast<IFloat*>(op.link)->GetValue());
    // A float outside the integer range has no integer meaning; converting it would be undefined.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
        fail<OutOfRangeException>(quoted(op.text) + " holds a value outside the integer range");
    return static_cast<int64_t>(d);
}

double Node::float_of(Slot slot, double fallback) const {
    const Operand& op = desc_.op(slot);
    if (op.form == Operand::Form::Absent) return fallback;
    if (op.form == Operand::Form::Constant) return op.as_float;
    if (auto* f = dynamic_cast<IFloat*>(op.link)) return f->GetValue();
    return static_cast<double>(int_of(slot, 0));
}

void Node::verify_placement() {
    if (!placement_known_) {
        // The chain of <pValue> links may be as long as the document, and may be cyclic: walked once.
        std::vector<std::pair<const Node*, Node*>> found;
        const uint64_t walk = map_.new_walk();
        for (Node* n = this; n && n->mark != walk; n = n->desc_.op(Slot::Value).link) {
            n->mark = walk;
            if (!n->desc_.op(Slot::Port).linked()) continue;  // only a register's bytes are placed
            if (n->desc_.op(Slot::Address).linked()) found.emplace_back(n, n->desc_.op(Slot::Address).link);
            for (const auto& op : n->desc_.list(List::Addresses))
                if (op.linked()) found.emplace_back(n, op.link);
        }
        if (!found.empty()) placement_ = std::make_unique<std::vector<std::pair<const Node*, Node*>>>(std::move(found));
        placement_known_ = true;
    }
    if (placement_)
        for (const auto& [user, element] : *placement_) element->verify_as_address(*user);
}

bool Node::link_flag(Slot slot) const { return int_of(slot, 1) != 0; }

EAccessMode Node::access() const {
    // A node whose access mode depends on itself reports so instead of recursing without end.
    if (computing_access_) return EAccessMode::CycleDetectAccessMode;
    computing_access_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{computing_access_};

    EAccessMode limit = EAccessMode::RW;  // what the nodes feeding this one leave of its access
    for (const Feed& f : feeds_) {
        // A node always readable is there: only its value counts (a gate's), or nothing (a limit's).
        if (f.node->may_be_unreadable()) {
            const EAccessMode m = f.node->access();
            if (m == EAccessMode::CycleDetectAccessMode) {
                // A gate whose value depends on this node's access cannot decide it; a limit reading this node
                // back is there whenever this node is.
                if (read_feed(f.slot)) return m;
                continue;
            }
            // A gate or command value that cannot be read, or a limit or address node that is not there, leaves
            // this node not there either: not implemented when that node is not, else not available.
            if (read_feed(f.slot) ? !readable(m) : !readable(m) && !writable(m)) {
                limit = restrict_access(limit, m == EAccessMode::NI ? EAccessMode::NI : EAccessMode::NA);
                continue;
            }
        }
        if (f.slot == Slot::IsImplemented && !link_flag(f.slot)) return EAccessMode::NI;
        if (f.slot == Slot::IsAvailable && !link_flag(f.slot)) limit = restrict_access(limit, EAccessMode::NA);
        if (f.slot == Slot::IsLocked && link_flag(f.slot)) limit = restrict_access(limit, EAccessMode::RO);
    }
    const EAccessMode mode = restrict_access(own_access(), limit);
    return restrict_access(restrict_access(mode, described_imposed_), imposed_access_);
}

bool Node::may_be_unreadable() const {
    const uint64_t epoch = map_.access_epoch();
    if (unreadable_known_in_ == epoch) return may_be_unreadable_;
    if (computing_unreadable_) return true;  // it depends on itself: it may
    computing_unreadable_ = true;
    auto unreadable = [](EAccessMode m) {
        return m == EAccessMode::NA || m == EAccessMode::NI || m == EAccessMode::WO;
    };
    // A gate takes the node away by its value; a command value, a limit or an address node by being unreadable.
    bool absent = unreadable(described_imposed_) || unreadable(imposed_access_) || own_access_may_be_unreadable();
    for (const Feed& f : feeds_) absent = absent || gate(f.slot) || f.node->may_be_unreadable();
    computing_unreadable_ = false;
    unreadable_known_in_ = epoch;
    may_be_unreadable_ = absent;
    return absent;
}

bool Node::value_link_may_be_unreadable() const {
    const Node* target = desc_.op(Slot::Value).link;
    return target && target->may_be_unreadable();
}

void Node::require_readable() const {
    const EAccessMode m = access();
    if (!readable(m)) fail<AccessException>("node is not readable (access mode " + access_text(m) + ")");
}

void Node::require_available() const {
    const EAccessMode m = access();
    if (!readable(m) && !writable(m))
        fail<AccessException>("node is not available (access mode " + access_text(m) + ")");
}

void Node::require_writable() const {
    const EAccessMode m = access();
    if (!writable(m)) fail<AccessException>("node is not writable (access mode " + access_text(m) + ")");
}

// ---- INode -----------------------------------------------------------------------------------------------

EAccessMode Node::GetAccessMode() const {
    return run(Op::BaseGetAccessMode, [&] { return reported(Op::BaseGetAccessMode, access()); });
}

gcstring Node::GetName(bool FullQualified) const {
    return run(Op::NodeGetName, [&] {
        if (!FullQualified) return gcstring(desc_.name);
        return gcstring((desc_.standard_namespace ? "Std::" : "Cust::") + desc_.name);
    });
}

ENameSpace Node::GetNameSpace() const {
    return run(Op::NodeGetNameSpace, [&] {
        return reported(Op::NodeGetNameSpace, desc_.standard_namespace ? ENameSpace::Standard : ENameSpace::Custom);
    });
}

EVisibility Node::GetVisibility() const {
    return run(Op::NodeGetVisibility,
               [&] { return reported(Op::NodeGetVisibility, std::max(visibility_, imposed_visibility_)); });
}

void Node::ImposeVisibility(EVisibility Visibility) {
    run(Op::NodeImposeVisibility, [&] {
        if (!IsMember(Visibility) || Visibility == EVisibility::UndefinedVisibility)
            fail<InvalidArgumentException>("visibility " + std::to_string(static_cast<int32_t>(Visibility)) +
                                           " is not Beginner, Expert, Guru or Invisible");
        imposed_visibility_ = Visibility;
    });
}

void Node::ImposeAccessMode(EAccessMode AccessMode) {
    run(Op::NodeImposeAccessMode, [&] {
        if (!IsMember(AccessMode) || static_cast<int32_t>(AccessMode) > static_cast<int32_t>(EAccessMode::RW))
            fail<InvalidArgumentException>("access mode " + std::to_string(static_cast<int32_t>(AccessMode)) +
                                           " is not NI, NA, WO, RO or RW");
        imposed_access_ = AccessMode;
        map_.access_imposed();
        // Observers of the node learn of the new access mode like of any other change.
        map_.changed(*this);
    });
}

bool Node::IsCachable() const {
    return run(Op::NodeIsCachable, [&] { return caching_ != ECachingMode::NoCache; });
}

EYesNo Node::IsAccessModeCacheable() const {
    return run(Op::NodeIsAccessModeCacheable, [&] {
        return reported(Op::NodeIsAccessModeCacheable, access_mode_uncached ? EYesNo::No : EYesNo::Yes);
    });
}

ECachingMode Node::GetCachingMode() const {
    return run(Op::NodeGetCachingMode, [&] { return reported(Op::NodeGetCachingMode, caching_); });
}

int64_t Node::GetPollingTime() const {
    return run(Op::NodeGetPollingTime, [&] { return polling_time_; });
}

gcstring Node::GetToolTip() const {
    return run(Op::NodeGetToolTip, [&] { return gcstring(desc_.text(Text::ToolTip)); });
}

gcstring Node::GetDescription() const {
    return run(Op::NodeGetDescription, [&] { return gcstring(desc_.text(Text::Description)); });
}

gcstring Node::GetDisplayName() const {
    return run(Op::NodeGetDisplayName, [&] {
        // An entry is shown by its name among its enumeration's, as a list of the entries shows it.
        if (desc_.has(Text::DisplayName)) return gcstring(desc_.text(Text::DisplayName));
        return gcstring(desc_.symbolic.empty() ? desc_.name : desc_.symbolic);
    });
}

gcstring Node::GetDeviceName() const {
    return run(Op::NodeGetDeviceName, [&] { return map_.options().device_name; });
}

void Node::GetChildren(node_vector& Children, ELinkType LinkType) const {
    run(Op::NodeGetChildren, [&] {
        std::vector<Node*> found;
        switch (LinkType) {
            case ELinkType::ParentNodes: found = parents; break;
            case ELinkType::ReadingChildren: reading_children(found); break;
            case ELinkType::WritingChildren: writing_children(found); break;
            case ELinkType::InvalidatingChildren: invalidating_children(found); break;
            case ELinkType::DependingNodes: found = map_.depending(const_cast<Node&>(*this)); break;
            case ELinkType::TerminalNodes: {
                // The ends of the writing chain: nodes that write to nothing further.
                // Marked as seen by one walk: writing_children uses no marks of its own.
                std::vector<Node*> todo;
                writing_children(todo);
                const uint64_t walk = map_.new_walk();
                mark = walk;
                while (!todo.empty()) {
                    Node* n = todo.back();
                    todo.pop_back();
                    if (n->mark == walk) continue;
                    n->mark = walk;
                    std::vector<Node*> next;
                    n->writing_children(next);
                    if (next.empty()) found.push_back(n);
                    todo.insert(todo.end(), next.begin(), next.end());
                }
                break;
            }
            default:
                fail<InvalidArgumentException>("link type " + std::to_string(static_cast<int32_t>(LinkType)) +
                                               " is not a link type");
        }
        Children.clear();
        for (Node* n : found) Children.push_back(n);
    });
}

void Node::GetParents(node_vector& Parents) const { GetChildren(Parents, ELinkType::ParentNodes); }

gcstring Node::GetEventID() const {
    return run(Op::NodeGetEventID, [&] { return gcstring(desc_.text(Text::EventID)); });
}

bool Node::IsStreamable() const {
    return run(Op::NodeIsStreamable, [&] { return text_enum(Text::Streamable, kYesNoNames, false); });
}

void Node::GetPropertyNames(gcstring_vector& PropertyNames) const {
    run(Op::NodeGetPropertyNames, [&] {
        PropertyNames.clear();
        for (const auto& p : desc_.properties) PropertyNames.emplace_back(p.name);
    });
}

bool Node::GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const {
    return run(Op::NodeGetProperty, [&] {
        for (const auto& p : desc_.properties) {
            if (p.name != PropertyName.str()) continue;
            ValueStr = p.value;
            AttributeStr = p.attribute;
            return true;
        }
        return false;
    });
}

INode* Node::GetAlias() const {
    return run(Op::NodeGetAlias, [&]() -> INode* { return desc_.op(Slot::Alias).link; });
}

INode* Node::GetCastAlias() const {
    return run(Op::NodeGetCastAlias, [&]() -> INode* { return desc_.op(Slot::CastAlias).link; });
}

gcstring Node::GetDocuURL() const {
    return run(Op::NodeGetDocuURL, [&] { return gcstring(desc_.text(Text::DocuURL)); });
}

bool Node::IsDeprecated() const {
    return run(Op::NodeIsDeprecated, [&] { return text_enum(Text::IsDeprecated, kYesNoNames, false); });
}

EInterfaceType Node::GetPrincipalInterfaceType() const {
    return run(Op::NodeGetPrincipalInterfaceType,
               [&] { return reported(Op::NodeGetPrincipalInterfaceType, interface_type()); });
}

bool Node::IsFeature() const {
    return run(Op::NodeIsFeature, [&] { return feature; });
}

void Node::InvalidateNode() {
    run(Op::NodeInvalidateNode, [&] {
        invalidate();
        map_.changed(*this);
    });
}

INodeMap* Node::GetNodeMap() const {
    return run(Op::NodeGetNodeMap, [&]() -> INodeMap* { return &map_; });
}

CallbackHandleType Node::RegisterCallback(CNodeCallback* pCallback) {
    return run(Op::NodeRegisterCallback,
               [&] { return callbacks::add(callbacks, pCallback, desc_.name, map_.GetLock()); });
}

// ---- the plain Node kind: a description without a value ----------------------------------------------------

namespace {

// A value without a value, as GenApi has it: its text is empty, and a text written to it goes nowhere.
class PlainNode final : public ValueNode {
public:
    PlainNode(NodeMap& map, NodeDescription&& desc)
        : ValueNode(map, std::move(desc), ECachingMode::WriteThrough) {}  // as GenApi reports it

    EInterfaceType interface_type() const override { return EInterfaceType::IValue; }

protected:
    EAccessMode own_access() const override { return EAccessMode::RW; }
    bool own_access_may_be_unreadable() const override { return false; }
    std::string to_text(bool, bool) override {
        require_readable();
        return {};
    }
    void from_text(const std::string&, bool) override { require_writable(); }
};

}  // namespace

std::unique_ptr<Node> make_plain_node(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<PlainNode>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
