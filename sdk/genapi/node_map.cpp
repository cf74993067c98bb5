// node_map.cpp — look-up, the change bookkeeping behind callbacks and caches, polling and suppression.
#include "node_map.h"

#include <algorithm>
#include <atomic>

#include "node.h"
#include "pelkora_sdk/parking.h"

namespace pelkora_sdk::genapi {
namespace {

// Deep enough for any sensible chain of links, shallow enough to stop a cycle long before the stack ends.
constexpr int kMaxDepth = 64;

std::atomic<int64_t> g_live{0};  // node maps in existence, for tests that check nothing is left behind

}  // namespace

NodeMap::NodeMap(const NodeMapOptions& options) : options_(options), subject_("node map " + options.device_name.str()) {
    g_live.fetch_add(1, std::memory_order_relaxed);
}

NodeMap::~NodeMap() { g_live.fetch_sub(1, std::memory_order_relaxed); }

int64_t NodeMap::live() noexcept { return g_live.load(std::memory_order_relaxed); }

// ---- operation scope -------------------------------------------------------------------------------------

NodeMap::Scope::Depth::Depth(NodeMap& m, std::string_view subject) : map(m) {
    if (map.depth_ >= kMaxDepth) fail<GenICam::LogicalErrorException>(subject, "links are cyclic or nested too deeply");
    ++map.depth_;
}

NodeMap::Scope::Depth::~Depth() {
    if (--map.depth_ == 0 && !map.changed_.empty()) map.flush_inside();
}

NodeMap::Scope::Scope(NodeMap& map, Op op, std::string_view subject) : hold_(map.lock_), depth_(map, subject) {
    if (!map.outermost()) return;
    // What other maps over the same registers changed is taken up before this operation reads anything,
    // by whichever thread holds the lock now: a change made before this call began is never read stale.
    map.take_elsewhere();
    // Armed failures are for the caller's own call, not for the calls the engine makes on its behalf.
    fault::check(op);
}

// ---- loading ---------------------------------------------------------------------------------------------

void NodeMap::add(std::unique_ptr<Node> node) {
    const std::string& name = node->name();
    const std::string qualified = (node->desc().standard_namespace ? "Std::" : "Cust::") + name;
    if (by_name_.count(name))
        fail<GenICam::PropertyException>(subject_, "node " + quoted(name) + " is described twice");
    by_name_.emplace(name, node.get());
    by_name_.emplace(qualified, node.get());
    nodes_.push_back(std::move(node));
}

Node* NodeMap::find(std::string_view name) const {
    auto it = by_name_.find(std::string(name));
    return it == by_name_.end() ? nullptr : it->second;
}

Node* NodeMap::find_exact(const std::string& name) const noexcept {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

uint64_t NodeMap::new_walk() { return ++walks_; }

void NodeMap::keep_first(std::vector<Node*>& v) {
    const uint64_t walk = new_walk();
    auto kept = std::remove_if(v.begin(), v.end(), [walk](Node* n) {
        if (!n || n->mark == walk) return true;
        n->mark = walk;
        return false;
    });
    v.erase(kept, v.end());
}

void NodeMap::link_all() {
    for (auto& n : nodes_) at_offset(n->desc().offset, [&] { n->link(); });
    for (auto& n : nodes_) n->inherit();
    // Edges are collected with repeats, then each list keeps the first of each node, in order: looking for
    // a repeat at every insertion would cost the length of the list each time (one node may be named by
    // every other).
    for (auto& owner : nodes_) {
        Node* x = owner.get();
        std::vector<Node*> reading, writing, invalidating, selected;
        x->reading_children(reading);
        x->writing_children(writing);
        x->invalidating_children(invalidating);
        x->selected_nodes(selected);
        // An enumeration is its entries' parent, and follows them: an entry's access decides the enumeration's.
        for (const auto& op : x->desc().list(List::Entries)) reading.push_back(op.link);
        // A node naming another as its invalidator follows it without being its parent.
        for (Node* y : reading) y->parents.push_back(x);
        for (Node* y : writing) y->parents.push_back(x);
        // x is invalidated when what it reads, or what it names as invalidator, changes.
        for (Node* y : reading) y->dependents.push_back(x);
        for (Node* y : invalidating) y->dependents.push_back(x);
        // A selector changes which element its selected nodes show.
        for (Node* y : selected) x->dependents.push_back(y);
    }
    for (auto& n : nodes_) {
        keep_first(n->parents);
        keep_first(n->dependents);
    }
    settle_moving_registers();
    settle_access_mode_caching();
    settle_category_visibility();
    // Features are the category Root and what it reaches, through any depth of categories.
    if (Node* root = find("Root")) {
        root->feature = true;
        std::vector<Node*> todo{root};
        while (!todo.empty()) {
            Node* n = todo.back();
            todo.pop_back();
            for (const auto& op : n->desc().list(List::Features)) {
                if (op.link->feature) continue;
                op.link->feature = true;
                todo.push_back(op.link);
            }
        }
    }
}

// Registers placed by nodes that do not cache stop caching, and so may the nodes over them, which may place
// other registers in turn: spread from every node that does not cache to the nodes reading it, each once.
void NodeMap::settle_moving_registers() {
    std::vector<Node*> todo;
    for (auto& n : nodes_)
        if (n->caching() == ECachingMode::NoCache) todo.push_back(n.get());
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        for (Node* p : n->parents)
            if (p->stops_caching_over(*n)) todo.push_back(p);
    }
}

// A node's access mode may be kept unless a gate that does not cache decides it, or does so for a node this one
// reads (its parents are those reading it): spread from those gated nodes to every reader, each once.
void NodeMap::settle_access_mode_caching() {
    std::vector<Node*> todo;
    for (auto& n : nodes_) {
        for (Slot gate : {Slot::IsImplemented, Slot::IsAvailable, Slot::IsLocked}) {
            const Node* g = n->desc().op(gate).link;
            if (g && g->caching() == ECachingMode::NoCache && !n->access_mode_uncached) {
                n->access_mode_uncached = true;
                todo.push_back(n.get());
            }
        }
    }
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        for (Node* p : n->parents) {
            if (p->access_mode_uncached) continue;
            p->access_mode_uncached = true;
            todo.push_back(p);
        }
    }
}

// A category is as visible as its most visible feature, whatever it states itself: a tree shown at a level
// holds no category empty there. One without features is as visible as it states, Invisible when it states
// nothing. Categories may nest to any depth (and, in a faulty description, in a cycle): each is settled once,
// after its features, without recursion; one met again while its features are settled counts as it states.
void NodeMap::settle_category_visibility() {
    const uint64_t walk = new_walk();
    auto is_category = [](const Node* n) { return n->desc().kind == "Category"; };
    for (auto& start : nodes_) {
        if (!is_category(start.get()) || start->mark == walk) continue;
        std::vector<std::pair<Node*, size_t>> stack{{start.get(), 0}};
        start->mark = walk;
        while (!stack.empty()) {
            auto& [c, next] = stack.back();
            const auto& features = c->desc().list(List::Features);
            if (next < features.size()) {
                Node* f = features[next++].link;
                if (is_category(f) && f->mark != walk) {
                    f->mark = walk;
                    stack.emplace_back(f, 0);
                }
                continue;
            }
            if (!features.empty()) {
                EVisibility v = EVisibility::Invisible;
                for (const auto& op : features) v = std::min(v, op.link->described_visibility());
                c->settle_visibility(v);
            } else if (!c->desc().has(Text::Visibility)) {
                c->settle_visibility(EVisibility::Invisible);
            }
            stack.pop_back();
        }
    }
}

const std::vector<Node*>& NodeMap::depending(Node& node) {
    if (!node.depending_memo) {
        auto all = std::make_unique<std::vector<Node*>>();
        const uint64_t walk = new_walk();
        node.mark = walk;
        std::vector<Node*> todo(node.dependents.begin(), node.dependents.end());
        while (!todo.empty()) {
            Node* n = todo.back();
            todo.pop_back();
            if (n->mark == walk) continue;
            n->mark = walk;
            all->push_back(n);
            todo.insert(todo.end(), n->dependents.begin(), n->dependents.end());
        }
        node.depending_memo = std::move(all);
    }
    return *node.depending_memo;
}

// ---- changes and callbacks -------------------------------------------------------------------------------

void NodeMap::queue(Node& node) {
    if (node.queued) return;
    node.queued = true;
    changed_.push_back(&node);
}

void NodeMap::changed(Node& node) {
    queue(node);
    for (Node* n : depending(node)) {
        n->invalidate();
        queue(*n);
    }
}

void NodeMap::stale(Node& node) {
    for (Node* n : depending(node)) n->invalidate();
}

void NodeMap::changed_elsewhere(Node& node) noexcept {
    if (node.elsewhere.exchange(true)) return;  // already in the list, not yet taken up
    Node* head = elsewhere_.load();
    do {
        node.elsewhere_next = head;
    } while (!elsewhere_.compare_exchange_weak(head, &node));
}

void NodeMap::take_elsewhere() {
    if (!elsewhere_.load(std::memory_order_acquire)) return;
    // Oldest first, so that callbacks come in the order of the changes.
    Node* list = nullptr;
    for (Node* n = elsewhere_.exchange(nullptr); n;) {
        Node* next = n->elsewhere_next;
        n->elsewhere_next = list;
        list = n;
        n = next;
    }
    while (list) {
        Node* n = list;
        list = n->elsewhere_next;
        // Unmarked before its cache goes: a change landing after this is marked anew, never lost.
        n->elsewhere.store(false);
        try {
            n->invalidate();
            changed(*n);
        } catch (...) {
            // Out of memory: what is not taken up yet stays marked for the next operation, which this one's
            // failure must not make read stale.
            changed_elsewhere(*n);
            while (list) {
                Node* rest = list;
                list = rest->elsewhere_next;
                rest->elsewhere.store(false);
                changed_elsewhere(*rest);
            }
            throw;
        }
    }
}

void NodeMap::flush_inside() {
    // The list is emptied in place, before any callback runs and may change nodes again, so it keeps its room
    // and the next change queues without allocating.
    struct Emptied {
        std::vector<Node*>& nodes;
        ~Emptied() {
            for (Node* n : nodes) n->queued = false;
            nodes.clear();
        }
    };
    try {
        const ECallbackSuppressMode mode = suppress_;
        if (mode == ECallbackSuppressMode::Once) suppress_ = ECallbackSuppressMode::Off;
        CallbackList due;
        {
            Emptied emptied{changed_};
            if (mode == ECallbackSuppressMode::Off)
                for (Node* n : changed_) callbacks::append_snapshot(n->callbacks, due);
        }
        if (due.empty()) return;
        for (const auto& e : due) callbacks::invoke(e, ECallbackType::InsideLock);
        outside_pending_.insert(outside_pending_.end(), due.begin(), due.end());
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        // Only allocation can fail here; losing notifications beats leaving the lock in a broken state.
    }
}

void* NodeMap::MapLock::TakeDeferredWork() noexcept {
    if (map_.outside_pending_.empty()) return nullptr;
    try {
        return new CallbackList(std::move(map_.outside_pending_));
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        map_.outside_pending_.clear();
        return nullptr;
    }
}

// The holder stops in the middle of an operation for good: the operation's own end never comes, and the
// next holder starts from the outermost level with nothing of it pending.
void NodeMap::MapLock::Forsaken() noexcept {
    map_.depth_ = 0;
    for (Node* n : map_.changed_) n->queued = false;
    map_.changed_.clear();
    map_.outside_pending_.clear();
}

void NodeMap::MapLock::run(void* work) {
    std::unique_ptr<CallbackList> due(static_cast<CallbackList*>(work));
    for (const auto& e : *due) callbacks::invoke(e, ECallbackType::OutsideLock);
}

void NodeMap::end_callbacks() {
    std::vector<CallbackSlot*> slots;
    slots.reserve(nodes_.size());
    for (auto& n : nodes_) slots.push_back(&n->callbacks);
    callbacks::end_all(slots, subject_);
}

// ---- INodeMap --------------------------------------------------------------------------------------------

INode* NodeMap::GetNode(const gcstring& Name) const {
    Scope scope(const_cast<NodeMap&>(*this), Op::MapGetNode, subject_);
    return find(Name.str());
}

void NodeMap::GetNodes(node_vector& Nodes) const {
    Scope scope(const_cast<NodeMap&>(*this), Op::MapGetNodes, subject_);
    Nodes.clear();
    Nodes.reserve(nodes_.size());
    for (const auto& n : nodes_) Nodes.push_back(n.get());
}

uint64_t NodeMap::GetNumNodes() const {
    Scope scope(const_cast<NodeMap&>(*this), Op::MapGetNumNodes, subject_);
    return nodes_.size();
}

gcstring NodeMap::GetDeviceName() const {
    Scope scope(const_cast<NodeMap&>(*this), Op::MapGetDeviceName, subject_);
    return options_.device_name;
}

void NodeMap::InvalidateNodes() {
    Scope scope(*this, Op::MapInvalidateNodes, subject_);
    // Every node is invalidated and notified anyway: walking each one's dependents too would cost the sum
    // of their numbers, quadratic for a long chain.
    for (auto& n : nodes_) {
        n->invalidate();
        queue(*n);
    }
}

void NodeMap::Poll(int64_t ElapsedTime) {
    Scope scope(*this, Op::MapPoll, subject_);
    // Time does not run backwards: a negative elapsed time is ignored rather than rewinding the clocks.
    if (ElapsedTime < 0) return;
    for (auto& n : nodes_) {
        const int64_t period = n->polling_time();
        if (period <= 0) continue;
        n->polled_ms = ElapsedTime >= period - n->polled_ms ? period : n->polled_ms + ElapsedTime;
        if (n->polled_ms < period) continue;
        n->polled_ms = 0;
        n->invalidate();
        changed(*n);
    }
}

CLock& NodeMap::GetLock() const {
    // Not under the lock: a caller asks for the lock precisely to wait for it in its own way.
    fault::check(Op::MapGetLock);
    return lock_;
}

void NodeMap::SetCallbackSuppressMode(ECallbackSuppressMode Mode) {
    Scope scope(*this, Op::MapSetCallbackSuppressMode, subject_);
    if (!IsMember(Mode))
        fail<GenICam::InvalidArgumentException>(
            subject_,
            "callback suppress mode " + std::to_string(static_cast<int32_t>(Mode)) + " is not Off, Active or Once");
    suppress_ = Mode;
}

ECallbackSuppressMode NodeMap::GetCallbackSuppressMode() const {
    Scope scope(const_cast<NodeMap&>(*this), Op::MapGetCallbackSuppressMode, subject_);
    return outermost() ? fault::result(Op::MapGetCallbackSuppressMode, suppress_) : suppress_;
}

}  // namespace pelkora_sdk::genapi
