// text_tables.h — the words a description uses for enumerated properties, one table per property.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "GenApi/Types.h"
#include "namespace.h"

namespace pelkora_sdk::genapi {

// This pairs a word as it is written in a description with the value it stands for, and serves as
// a row of the tables below.
template <class E>
struct Named {
    std::string_view text;
    E value;
};

inline constexpr Named<EVisibility> kVisibilityNames[] = {{"Beginner", EVisibility::Beginner},
                                                          {"Expert", EVisibility::Expert},
                                                          {"Guru", EVisibility::Guru},
                                                          {"Invisible", EVisibility::Invisible}};

inline constexpr Named<EAccessMode> kAccessModeNames[] = {{"NI", EAccessMode::NI},
                                                          {"NA", EAccessMode::NA},
                                                          {"WO", EAccessMode::WO},
                                                          {"RO", EAccessMode::RO},
                                                          {"RW", EAccessMode::RW}};

inline constexpr Named<ECachingMode> kCachingNames[] = {{"NoCache", ECachingMode::NoCache},
                                                        {"WriteThrough", ECachingMode::WriteThrough},
                                                        {"WriteAround", ECachingMode::WriteAround}};

inline constexpr Named<ERepresentation> kRepresentationNames[] = {
    {"Linear", ERepresentation::Linear},        {"Logarithmic", ERepresentation::Logarithmic},
    {"Boolean", ERepresentation::Boolean},      {"PureNumber", ERepresentation::PureNumber},
    {"HexNumber", ERepresentation::HexNumber},  {"IPV4Address", ERepresentation::IPV4Address},
    {"MACAddress", ERepresentation::MACAddress}};

inline constexpr Named<EDisplayNotation> kNotationNames[] = {{"Automatic", EDisplayNotation::Automatic},
                                                             {"Fixed", EDisplayNotation::Fixed},
                                                             {"Scientific", EDisplayNotation::Scientific}};

inline constexpr Named<EEndianess> kEndianNames[] = {{"BigEndian", EEndianess::BigEndian},
                                                     {"LittleEndian", EEndianess::LittleEndian}};

inline constexpr Named<ESign> kSignNames[] = {{"Signed", ESign::Signed}, {"Unsigned", ESign::Unsigned}};

// A yes/no property accepts three spellings of each answer, and all six words map to only true or
// false.
inline constexpr Named<bool> kYesNoNames[] = {{"Yes", true},    {"No", false}, {"true", true},
                                              {"false", false}, {"1", true},   {"0", false}};

// The table is scanned in order, and the first row whose text matches exactly (case included)
// gives the value. For example, lookup(kSignNames, "signed") is nullopt, and so is any word
// missing from the table.
template <class E, size_t N>
std::optional<E> lookup(const Named<E> (&table)[N], std::string_view text) {
    for (const auto& row : table)
        if (row.text == text) return row.value;
    return std::nullopt;
}

}  // namespace pelkora_sdk::genapi
