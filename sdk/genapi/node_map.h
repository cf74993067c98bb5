// node_map.h — the engine's node map: owns the nodes, the lock, and the bookkeeping of one change
// (which nodes changed, which callbacks are still to be called once the lock is released).
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "GenApi/INodeMap.h"
#include "GenApi/NodeMapFactory.h"
#include "callbacks.h"
#include "fault.h"

namespace pelkora_sdk::genapi {

class Node;

class NodeMap final : public INodeMap {
public:
    explicit NodeMap(const NodeMapOptions& options);
    ~NodeMap() override;
    static int64_t live() noexcept;  // node maps in existence

    // INodeMap
    INode* GetNode(const gcstring& Name) const override;
    void GetNodes(node_vector& Nodes) const override;
    uint64_t GetNumNodes() const override;
    gcstring GetDeviceName() const override;
    void InvalidateNodes() override;
    void Poll(int64_t ElapsedTime) override;
    CLock& GetLock() const override;
    void SetCallbackSuppressMode(ECallbackSuppressMode Mode) override;
    ECallbackSuppressMode GetCallbackSuppressMode() const override;

    // Loading: nodes are added in description order, then linked once.
    void add(std::unique_ptr<Node> node);
    void link_all();
    Node* find(std::string_view name) const;
    Node* find_exact(const std::string& name) const noexcept;  // the same without making a key; any thread
    const NodeMapOptions& options() const { return options_; }
    const CLock& lock() const { return lock_; }  // without GetLock's armed-failure check
    const std::string& subject() const { return subject_; }
    bool outermost() const { return depth_ == 1; }  // inside a caller's operation, not one the engine makes

    // Called under the lock after a node's value changed: drops the caches of the nodes depending on it
    // and queues the callbacks of all of them for the end of the current operation.
    void changed(Node& node);
    // Called under the lock when a read of node found another value than it had cached, or failed: drops
    // the caches of the nodes depending on it, which hold what they made of the old value. No callback is
    // due: a read changes nothing, and a callback that reads past the cache would call itself again for
    // as long as the device keeps changing the value.
    void stale(Node& node);
    // Marks node as changed behind the map's back (another map over the same registers wrote it). Any
    // thread, holding any lock: it neither waits nor allocates. The next outermost operation takes the
    // marks up under the lock, as changed() would, before it reads anything.
    void changed_elsewhere(Node& node) noexcept;
    // Every node whose value follows node's, directly or not (computed once, on first use).
    const std::vector<Node*>& depending(Node& node);

    // Moved by every access mode imposed on a node of the map, under the lock: what nodes worked out about
    // whether they may be absent (Node::may_be_unreadable) is for one epoch.
    uint64_t access_epoch() const { return access_epoch_; }
    void access_imposed() { ++access_epoch_; }

    // Walks over nodes mark what they have seen with the number of the walk (Node::mark), so a walk costs
    // its length however many nodes it meets again. Under the lock or while loading; walks do not nest.
    uint64_t new_walk();
    // Drops null entries and every repeat of a node after its first, keeping the order.
    void keep_first(std::vector<Node*>& v);

    // One public operation: holds the lock, counts nesting (refusing cyclic or absurdly deep link chains),
    // checks armed failures, and when the outermost operation ends calls the inside-lock callbacks.
    class Scope {
    public:
        Scope(NodeMap& map, Op op, std::string_view subject);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        struct Depth {
            Depth(NodeMap& map, std::string_view subject);
            ~Depth();  // runs the inside-lock callbacks
            NodeMap& map;
        };
        AutoLock hold_;
        Depth depth_;
    };

    // Ends all callbacks of every node; used before destruction.
    void end_callbacks();

private:
    class MapLock : public CLock {
    public:
        explicit MapLock(NodeMap& map) : map_(map) { run_deferred_ = &MapLock::run; }

    private:
        void* TakeDeferredWork() noexcept override;
        void Forsaken() noexcept override;
        static void run(void* work);
        NodeMap& map_;
    };

    void flush_inside();
    void take_elsewhere();  // under the lock, at the start of an outermost operation
    // At load, once every node is linked and knows its parents and caching mode:
    void settle_moving_registers();
    void settle_access_mode_caching();
    void settle_category_visibility();

    NodeMapOptions options_;
    std::string subject_;  // "node map <device name>", the prefix of map-level messages
    mutable MapLock lock_{*this};
    std::vector<std::unique_ptr<Node>> nodes_;
    std::unordered_map<std::string, Node*> by_name_;  // short and qualified names
    ECallbackSuppressMode suppress_ = ECallbackSuppressMode::Off;
    int depth_ = 0;                 // nesting of operations of the lock's owner
    std::vector<Node*> changed_;    // nodes whose callbacks are due at the end of the operation
    CallbackList outside_pending_;  // outside-lock calls due when the outermost hold ends
    uint64_t walks_ = 0;            // numbers the walks over nodes (Node::mark), under the lock or at load
    uint64_t access_epoch_ = 1;     // moved by every imposed access mode: what nodes know of absence goes
    // Nodes changed elsewhere and not yet taken up, newest first: any thread pushes, the lock's holder
    // takes the whole list. Lock-free, so that a marking thread never waits and a fork never strands it.
    std::atomic<Node*> elsewhere_{nullptr};

    void queue(Node& node);  // adds node to the current change's list, once
};

}  // namespace pelkora_sdk::genapi
