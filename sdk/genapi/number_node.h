// number_node.h — the layer shared by IInteger and IFloat: access, range and increment checks, imposed
// limits, valid-value lists and caching, written once for both number types. A kind supplies only how
// the number is read and written and, where it has them, its natural limits.
#pragma once
#include <limits>
#include <sstream>
#include <type_traits>
#include <utility>

#include "number_limits.h"
#include "value_node.h"

namespace pelkora_sdk::genapi {

// The operation names of one number interface, for the shared entry points.
struct NumberOps {
    Op set, get, min, max, inc, inc_mode, list, impose_min, impose_max, representation, unit;
};

template <class T, class Interface>
class NumberNode : public ValueNode, public virtual Interface {
public:
    using List = decltype(std::declval<Interface&>().GetListOfValidValues(true));

    NumberNode(NodeMap& map, NodeDescription&& desc, ECachingMode default_caching, const NumberOps& ops)
        : ValueNode(map, std::move(desc), default_caching), ops_(ops) {
        // Checked here, where a wrong text names its own node; read where shown, since a node that states none
        // takes them from the node it reads.
        representation();
        const int64_t precision = display_precision();
        if (precision < 0 || precision > 17)
            fail<GenICam::PropertyException>("display precision " + std::to_string(precision) +
                                             " is not between 0 and 17");
        display_notation();
    }

    void SetValue(T Value, bool Verify = true) override {
        run(ops_.set, [&] {
            require_writable();
            if (Verify) {
                check(Value, true);
                verify_placement();
            }
            cached_write(cache_, Value, [&](T v) { write(v, Verify); });
            // What is kept is what the device now holds, which a register may have rounded.
            if (cache_valid_) cache_ = held(Value);
        });
    }

    T GetValue(bool Verify = false, bool IgnoreCache = false) override {
        return run(ops_.get, [&] {
            require_readable();
            if (Verify) verify_placement();
            const T v = cached_read(cache_, IgnoreCache, [&] { return read(IgnoreCache); });
            if (Verify) check(v, false);
            return v;
        });
    }

    T GetMin() override {
        return run(ops_.min, [&] {
            require_available();
            return told(min_value());
        });
    }
    T GetMax() override {
        return run(ops_.max, [&] {
            require_available();
            return told(max_value());
        });
    }
    T GetInc() override {
        return run(ops_.inc, [&] {
            require_available();
            return inc_value();
        });
    }
    EIncMode GetIncMode() override {
        return run(ops_.inc_mode, [&] { return reported(ops_.inc_mode, inc_mode()); });
    }
    List GetListOfValidValues(bool Bounded = true) override {
        return run(ops_.list, [&] {
            List out;
            // The whole list needs no limits, whose nodes may not be available; a bounded one asks the
            // minimum first, then the maximum, in this order: either may read a node.
            T min{}, max{};
            if (Bounded) {
                min = min_value();
                max = max_value();
            }
            for (T v : valid_values())
                if (!Bounded || (v >= min && v <= max)) out.push_back(v);
            return out;
        });
    }
    void ImposeMin(T Value) override {
        run(ops_.impose_min, [&] {
            limits_.imposed_min = Value;
            map_.changed(*this);
        });
    }
    void ImposeMax(T Value) override {
        run(ops_.impose_max, [&] {
            limits_.imposed_max = Value;
            map_.changed(*this);
        });
    }
    ERepresentation GetRepresentation() override {
        return run(ops_.representation, [&] { return reported(ops_.representation, representation()); });
    }
    gcstring GetUnit() const override {
        return run(ops_.unit, [&] { return gcstring(desc_.text(Text::Unit)); });
    }

    void verify_as_address(const Node& user) override {
        run(ops_.get, [&] {
            require_readable();
            const std::string why = refusal(cached_read(cache_, false, [&] { return read(false); }), true);
            if (!why.empty()) refuse_as_address<GenICam::OutOfRangeException>(user, why);
        });
    }

    // What the node holds once value has been written to it; called only after the write succeeded.
    virtual T held(T value) { return value; }
    // Where the steps are counted from; a node stepping as the node it reads counts on that node's grid.
    // Run as an operation of this node: a chain of nodes may be cyclic.
    T step_origin() {
        return run(ops_.min, [&] { return grid_origin(min_value()); });
    }

    void link() override {
        ValueNode::link();
        if (!desc_.has(Text::ValidValueSet)) return;
        std::string item;
        std::istringstream in(desc_.text(Text::ValidValueSet));
        while (std::getline(in, item, ';')) values_.push_back(parse(item, "valid value"));
        values_known_ = true;
    }

protected:
    virtual T read(bool ignore_cache) = 0;
    virtual void write(T value, bool verify) = 0;  // verify: the write is verified, at every node it reaches
    virtual T natural_min() = 0;
    virtual T natural_max() = 0;
    virtual bool has_inc() const { return has(Slot::Inc); }
    virtual T inc_value() = 0;                    // the step; throws when there is none or it is not positive
    virtual T grid_origin(T min) { return min; }  // where the steps are counted from
    // The values a verified write takes, in description order, when there is a list (ListIncrement): the
    // node's own <ValidValueSet>, or the list of the node it reads, which a write through it reaches. A list
    // is part of a description and never changes: the one read is kept, so no check builds it again.
    const std::vector<T>& valid_values() {
        if (!values_known_) {
            values_ = linked_values();
            values_known_ = true;
        }
        return values_;
    }
    // The list of the node this one reads, for a node without a <ValidValueSet> of its own.
    virtual std::vector<T> linked_values() { return {}; }

    // Another node's read of bytes this node shares found v as this node's value: a cache holding
    // anything else is stale, and so are the caches of the nodes depending on it.
    void seen(T v) {
        if (cache_valid_ && !(cache_ == v)) {
            cache_valid_ = false;
            map_.stale(*this);
        }
    }
    void forget() {
        if (!cache_valid_) return;
        cache_valid_ = false;
        map_.stale(*this);
    }

    void from_text(const std::string& text, bool verify) override { SetValue(parse(text, {}), verify); }

    T min_value() { return limits_.effective_min(natural_min()); }
    T max_value() { return limits_.effective_max(natural_max()); }

    ERepresentation representation() const {
        return text_enum(Text::Representation, kRepresentationNames, ERepresentation::PureNumber);
    }
    EDisplayNotation display_notation() const {
        return text_enum(Text::DisplayNotation, kNotationNames, EDisplayNotation::Automatic);
    }
    int64_t display_precision() const { return text_int(Text::DisplayPrecision, 6); }

private:
    // A limit as told: an infinite one (<Max>INF</Max>) is the largest number, so that a range computed from the
    // limits is a number; the checks keep the limit itself.
    static T told(T limit) {
        if constexpr (std::is_floating_point_v<T>)
            return std::isinf(limit) ? std::copysign(std::numeric_limits<T>::max(), limit) : limit;
        else
            return limit;
    }

    EIncMode inc_mode() { return NumberLimits<T>::inc_mode(!valid_values().empty(), has_inc()); }

    std::string refusal(T v, bool with_step) {
        const T min = min_value();
        return NumberLimits<T>::refusal(
            v, min, max_value(), with_step, [&]() -> const std::vector<T>& { return valid_values(); }, has_inc(),
            [&] { return inc_value(); }, [&] { return grid_origin(min); });
    }
    void check(T v, bool with_step) {
        const std::string why = refusal(v, with_step);
        if (!why.empty()) fail<GenICam::OutOfRangeException>(why);
    }

    // Parses a whole text as this number type: a caller's text (what empty) that is none throws
    // InvalidArgumentException, a description's text PropertyException.
    T parse(const std::string& text, std::string_view what) const {
        if constexpr (std::is_integral_v<T>) {
            int64_t v;
            if (parse_int(text, v)) return v;
        } else {
            double v;
            if (parse_float(text, v)) return v;
        }
        const std::string message = quoted(text) + " is not " + (std::is_integral_v<T> ? "an integer" : "a number");
        if (what.empty()) fail<GenICam::InvalidArgumentException>(message);
        fail<GenICam::PropertyException>(std::string(what) + " " + message);
    }

    NumberOps ops_;
    NumberLimits<T> limits_;
    std::vector<T> values_;  // valid_values(), once known
    bool values_known_ = false;
    T cache_{};
};

}  // namespace pelkora_sdk::genapi
