// Containers.h — the lists the GenApi interfaces fill: nodes, values and valid numbers.
// at() is the checked element access: it throws std::out_of_range for a bad index, and it is also a
// point where the test support can make the next access fail, so callers can exercise that path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "GCBase/gcstring.h"

namespace GenApi {

class INode;
class IValue;

namespace detail {
enum class ListKind { Nodes, Values, Int64s, Doubles };
// Throws when index is past size or when a failure was injected for this kind of list.
void CheckElementAccess(ListKind kind, size_t index, size_t size);
}  // namespace detail

// A growable list whose checked access reports failures the way the GenApi containers do.
template <class T, detail::ListKind Kind>
class basic_list {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    basic_list() = default;
    basic_list(std::initializer_list<T> init) : items_(init) {}
    size_t size() const noexcept { return items_.size(); }     // number of elements
    bool empty() const noexcept { return items_.empty(); }     // true when there are none
    void clear() noexcept { items_.clear(); }                  // drops every element
    void push_back(const T& v) { items_.push_back(v); }        // appends one element
    void reserve(size_t n) { items_.reserve(n); }              // makes room for n elements
    T& operator[](size_t i) { return items_[i]; }              // unchecked access
    const T& operator[](size_t i) const { return items_[i]; }  // unchecked access
    T& at(size_t i) {
        detail::CheckElementAccess(Kind, i, size());
        return items_[i];
    }  // checked access
    const T& at(size_t i) const {
        detail::CheckElementAccess(Kind, i, size());
        return items_[i];
    }
    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const std::vector<T>& items() const noexcept { return items_; }  // the elements as a vector

private:
    std::vector<T> items_;
};

using node_vector = basic_list<INode*, detail::ListKind::Nodes>;            // nodes, e.g. children
using value_vector = basic_list<IValue*, detail::ListKind::Values>;         // features of a category
using int64_autovector_t = basic_list<int64_t, detail::ListKind::Int64s>;   // valid integer values
using double_autovector_t = basic_list<double, detail::ListKind::Doubles>;  // valid float values
using GenICam::gcstring;
using GenICam::gcstring_vector;

}  // namespace GenApi
