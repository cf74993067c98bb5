// value_node.h — the IValue layer: text conversion, the value cache and its caching policy, written once
// for every kind that has a value.
#pragma once
#include <cmath>
#include <string>
#include <type_traits>

#include "GenApi/IValue.h"
#include "node.h"

namespace pelkora_sdk::genapi {

class RegisterBlock;

class ValueNode : public Node, public virtual IValue {
public:
    using Node::Node;

    // IValue
    INode* GetNode() override;
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;

    void invalidate() override { cache_valid_ = false; }
    // The node's bytes are as long as a node says, which may say otherwise at any read: each read from the
    // cache first checks that they are as long as when they were read or written.
    void watch(const RegisterBlock& block) { sizing_ = &block; }

protected:
    virtual std::string to_text(bool verify, bool ignore_cache) = 0;
    virtual void from_text(const std::string& text, bool verify) = 0;

    // Serves a read from the cache when allowed, otherwise reads and caches under the caching mode. The
    // nodes depending on this one cached what they made of its old value: a read past a valid cache that
    // finds another value drops their caches, and a read that fails leaves no valid cache behind, here or
    // there, since the device no longer holds the old value or cannot say what it holds.
    template <class T, class Read>
    T cached_read(T& slot, bool ignore_cache, Read&& read) {
        if (cache_valid_ && !ignore_cache && !(sizing_ && resized())) return slot;
        const bool had_value = cache_valid_;
        T value;
        try {
            value = read();
        } catch (...) {
            cache_valid_ = false;
            map_.stale(*this);
            throw;
        }
        if (had_value && !same_value(slot, value)) map_.stale(*this);
        if (caching() != ECachingMode::NoCache) {
            slot = value;
            cache_valid_ = true;
        }
        return value;
    }

    // Writes, keeps the cache as the caching mode says, and reports the change.
    template <class T, class Write>
    void cached_write(T& slot, const T& value, Write&& write) {
        write(value);
        if (caching() == ECachingMode::WriteThrough) {
            slot = value;
            cache_valid_ = true;
        } else {
            cache_valid_ = false;  // write-around: the next read fetches what the device made of it
        }
        map_.changed(*this);
    }

    bool cache_valid_ = false;

private:
    bool resized() const;
    const RegisterBlock* sizing_ = nullptr;

    // Two NaNs are the same value here: a register that keeps holding NaN has not changed.
    template <class T>
    static bool same_value(const T& a, const T& b) {
        if constexpr (std::is_floating_point_v<T>)
            return a == b || (std::isnan(a) && std::isnan(b));
        else
            return a == b;
    }
};

// Parses a whole text as a decimal or 0x-prefixed hex integer; false when it is not one.
bool parse_int(const std::string& text, int64_t& out);
// Parses a whole text as a number; false when it is not one.
bool parse_float(const std::string& text, double& out);

}  // namespace pelkora_sdk::genapi
