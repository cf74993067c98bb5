// kind_rows.h — the factories' tables: one row per member of a library type enumeration, at the index of
// its value, so that the type picks its row and a missing or misplaced row does not compile.
#pragma once
#include <cstddef>

namespace pelkora_sdk::ip {

// A factory's row: the type and what makes a new object of it.
template <class E, class R>
struct MakerRow {
    E type;
    R* (*make)();
};

// Row i holds type i, and every member before Count has a row.
template <class E, class Row, std::size_t N>
constexpr bool keyed_by_value(const Row (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i].type != static_cast<E>(i)) return false;
    return N == static_cast<std::size_t>(E::Count);
}

}  // namespace pelkora_sdk::ip
