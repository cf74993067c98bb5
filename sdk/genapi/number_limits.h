// number_limits.h — limits, increments and valid-value lists, shared by the integer and float layers.
#pragma once
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "node.h"

namespace pelkora_sdk::genapi {

template <class T>
std::string number_text(T v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

template <class T>
class NumberLimits {
public:
    std::optional<T> imposed_min, imposed_max;  // set by ImposeMin / ImposeMax; they only narrow

    T effective_min(T natural) const { return imposed_min && *imposed_min > natural ? *imposed_min : natural; }
    T effective_max(T natural) const { return imposed_max && *imposed_max < natural ? *imposed_max : natural; }

    static EIncMode inc_mode(bool listed, bool has_inc) {
        if (listed) return EIncMode::ListIncrement;
        return has_inc ? EIncMode::FixedIncrement : EIncMode::NoIncrement;
    }

    // Why a check would refuse v (empty when it would not): outside [min, max] or, when with_step, outside the
    // list of valid values (values(), when it is not empty) or off the increment grid counted from origin().
    // The list and the step are asked (values(), inc(), origin()) only once they are checked: a value out of
    // range or a read's verification has no use for them, and asking may read the device or another node.
    template <class Values, class Inc, class Origin>
    static std::string refusal(T v, T min, T max, bool with_step, Values&& values, bool has_inc, Inc&& inc,
                               Origin&& origin_of) {
        if (std::is_floating_point_v<T> && v != v) return "value is not a number";
        if (v < min) return "value " + number_text(v) + " is less than the minimum " + number_text(min);
        if (v > max) return "value " + number_text(v) + " is greater than the maximum " + number_text(max);
        if (!with_step) return {};
        const std::vector<T>& listed = values();
        if (!listed.empty()) {
            for (T x : listed)
                if (x == v) return {};
            return "value " + number_text(v) + " is not in the list of valid values";
        }
        if (!has_inc) return {};
        const T step = inc();
        const T origin = origin_of();
        if (!on_grid(v, origin, step))
            return "value " + number_text(v) + " is not " + (origin == min ? "the minimum " : "") +
                   number_text(origin) + " plus a multiple of the increment " + number_text(step);
        return {};
    }

private:
    static bool on_grid(T v, T min, T inc) {
        if constexpr (std::is_integral_v<T>) {
            // The distance is taken unsigned: v - min of two int64 values may not fit an int64.
            return (static_cast<uint64_t>(v) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) == 0;
        } else {
            const double steps = (v - min) / inc;
            return std::fabs(steps - std::round(steps)) <= 1e-9 * std::max(1.0, std::fabs(steps));
        }
    }
};

}  // namespace pelkora_sdk::genapi
