// kinds.h — one row per library object kind of the converter, filter and filer families, keyed by the
// library's own type enumeration: what the factory makes for a type, the class that wraps it, the value
// classes its file adds to the class tree and a statement for what its class needs beyond the methods its
// spec carries. The stage's class list (and so the order in which the classes take their methods), the
// factories' dispatch and the order of those statements are all read off these rows.
//
// Adding a filter kind: its class file (its ClassSpec, methods included), and one row in kFilterRows at
// the index of its EZtFilterType_t value; `place` says where its classes go among the filters' classes.
#pragma once
#include "Tarvo/ip/classes.h"
#include "Tarvo/ip/filter_wrapper.h"

#include "core/registration.h"

#include <array>
#include <cstddef>

namespace pelkora::ip {

// One kind of a family whose library types are the enumeration E.
template <class E>
struct KindRow {
    E type;                                           // the key: row i holds the type of value i
    ObjKind kind;                                     // its class, and what construction and the factory use
    std::span<const core::ClassSpec* const> helpers;  // value classes of its file, just before it
    core::Statement bind;                             // what its class needs beyond its methods, or nullptr
    size_t place;                                     // its classes' place in the family's part of the tree
};

// Row i holds type i, and there is a row for every type.
template <class E, size_t N>
constexpr bool keyed_by_value(const KindRow<E> (&rows)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (rows[i].type != static_cast<E>(i)) return false;
    return N == static_cast<size_t>(E::Count);
}

// The rows' indices in the order of their places; places must be 0 ... N-1, each once.
template <auto& Rows>
constexpr auto tree_order() {
    constexpr size_t n = std::size(Rows);
    std::array<size_t, n> order{};
    std::array<bool, n> seen{};
    for (size_t i = 0; i < n; ++i) {
        if (Rows[i].place >= n || seen[Rows[i].place]) throw "each place once";
        seen[Rows[i].place] = true;
        order[Rows[i].place] = i;
    }
    return order;
}

// The classes by type value, for the factory's dispatch.
template <auto& Rows>
constexpr auto class_specs() {
    std::array<const core::ClassSpec*, std::size(Rows)> specs{};
    for (size_t i = 0; i < specs.size(); ++i) specs[i] = Rows[i].kind.cls;
    return specs;
}

// The kinds, for construction to find them by class.
template <auto& Rows>
constexpr auto kind_list() {
    std::array<const ObjKind*, std::size(Rows)> kinds{};
    for (size_t i = 0; i < kinds.size(); ++i) kinds[i] = &Rows[i].kind;
    return kinds;
}

// The classes of the rows in tree order: each row's value classes, then its own.
template <auto& Rows>
constexpr size_t class_count() {
    size_t n = 0;
    for (const auto& r : Rows) n += r.helpers.size() + 1;
    return n;
}
template <auto& Rows>
constexpr auto class_list() {
    std::array<const core::ClassSpec*, class_count<Rows>()> list{};
    size_t k = 0;
    for (size_t i : tree_order<Rows>()) {
        for (const core::ClassSpec* h : Rows[i].helpers) list[k++] = h;
        list[k++] = Rows[i].kind.cls;
    }
    return list;
}

// A family's module statement: its kinds, its base class's `base` first, made known to construction, then
// each row's statement in tree order (the methods come with the classes' specs).
template <auto& Rows>
int bind_family(PyObject* ns, const ObjKind& base) {
    static constexpr auto kinds = kind_list<Rows>();
    static constexpr auto order = tree_order<Rows>();  // a repeated or missing place fails here
    const ObjKind* base_kind[] = {&base};
    register_kinds(base_kind);
    register_kinds(kinds);
    for (size_t i : order)
        if (Rows[i].bind && Rows[i].bind(ns) < 0) return -1;
    return 0;
}

// ---- converters ----------------------------------------------------------------------------------------------

template <class I>
constexpr ObjKind converter_kind(const core::ClassSpec& cls) {
    return {&cls,           &kPyZtConverterSpec, &kPyZtConverterInfoSpec,
            converter_info, converter_nodemap,   cast_to<I, Tarvo::IZtConverter>,
            nullptr,        wrapper_release};
}

using Tarvo::EZtConverterType_t;
// clang-format off
inline constexpr KindRow<EZtConverterType_t> kConverterRows[] = {
    {EZtConverterType_t::PixelFormat, converter_kind<Tarvo::IZtPixelFormatConverter>(kPyZtPixelFormatConverterSpec),
     {}, nullptr, 0},
    {EZtConverterType_t::Reverse, converter_kind<Tarvo::IZtReverseConverter>(kPyZtReverseConverterSpec),
     {}, nullptr, 1},
};
// clang-format on
static_assert(keyed_by_value(kConverterRows), "one converter row per EZtConverterType_t value, in value order");

// ---- filters -------------------------------------------------------------------------------------------------

inline constexpr const core::ClassSpec* kSNMeasurementHelpers[] = {&kPyZtSNMeasurementResultItemSpec,
                                                                   &kPyZtSNMeasurementResultSpec};
inline constexpr const core::ClassSpec* kGraphDataHelpers[] = {&kPyZtGraphDataSpec, &kPyZtGraphDataListSpec};
inline constexpr const core::ClassSpec* kDefectivePixelHelpers[] = {&kPyZtDefectivePixelInformationSpec,
                                                                    &kPyZtDefectivePixelDetectionResultSpec};
inline constexpr const core::ClassSpec* kLevelAdjustmentHelpers[] = {&kPyZtLevelAdjustPointInfoSpec};

using Tarvo::EZtFilterType_t;
// clang-format off
inline constexpr KindRow<EZtFilterType_t> kFilterRows[] = {
    {EZtFilterType_t::GammaCorrection, filter_kind<Tarvo::IZtGammaCorrectionFilter>(kPyZtGammaCorrectionFilterSpec),
     {}, nullptr, 5},
    {EZtFilterType_t::ColorTransformation,
     filter_kind<Tarvo::IZtColorTransformationFilter>(kPyZtColorTransformationFilterSpec), {}, nullptr, 2},
    {EZtFilterType_t::EdgeEnhancement, filter_kind<Tarvo::IZtEdgeEnhancementFilter>(kPyZtEdgeEnhancementFilterSpec),
     {}, nullptr, 3},
    {EZtFilterType_t::BalanceRatio, filter_kind<Tarvo::IZtBalanceRatioFilter>(kPyZtBalanceRatioFilterSpec),
     {}, nullptr, 0},
    {EZtFilterType_t::NoiseReduction, filter_kind<Tarvo::IZtNoiseReductionFilter>(kPyZtNoiseReductionFilterSpec),
     {}, nullptr, 6},
    {EZtFilterType_t::FlatFieldCorrection,
     filter_kind<Tarvo::IZtFlatFieldCorrectionFilter>(kPyZtFlatFieldCorrectionFilterSpec), {}, nullptr, 4},
    {EZtFilterType_t::ChromaSuppression,
     filter_kind<Tarvo::IZtChromaSuppressionFilter>(kPyZtChromaSuppressionFilterSpec), {}, nullptr, 1},
    {EZtFilterType_t::SNMeasurement, filter_kind<Tarvo::IZtSNMeasurementFilter>(kPyZtSNMeasurementFilterSpec),
     kSNMeasurementHelpers, nullptr, 7},
    {EZtFilterType_t::GraphData, filter_kind<Tarvo::IZtGraphDataFilter>(kPyZtGraphDataFilterSpec),
     kGraphDataHelpers, nullptr, 8},
    {EZtFilterType_t::ImageAveraging, filter_kind<Tarvo::IZtImageAveragingFilter>(kPyZtImageAveragingFilterSpec),
     {}, nullptr, 9},
    {EZtFilterType_t::DefectivePixelDetection,
     filter_kind<Tarvo::IZtDefectivePixelDetectionFilter>(kPyZtDefectivePixelDetectionFilterSpec),
     kDefectivePixelHelpers, nullptr, 10},
    {EZtFilterType_t::LevelAdjustment, filter_kind<Tarvo::IZtLevelAdjustmentFilter>(kPyZtLevelAdjustmentFilterSpec),
     kLevelAdjustmentHelpers, nullptr, 11},
};
// clang-format on
static_assert(keyed_by_value(kFilterRows), "one filter row per EZtFilterType_t value, in value order");

// ---- filers --------------------------------------------------------------------------------------------------

int bind_video_filer(PyObject* ns);  // video_filer.cpp
void deregister_video_filer_callbacks(PyObject* self);

using Tarvo::EZtFilerType_t;
// clang-format off
inline constexpr KindRow<EZtFilerType_t> kFilerRows[] = {
    {EZtFilerType_t::StillImage,
     {&kPyZtStillImageFilerSpec, &kPyZtFilerSpec, &kPyZtFilerInfoSpec, filer_info, filer_nodemap,
      cast_to<Tarvo::IZtStillImageFiler, Tarvo::IZtFiler>, nullptr, wrapper_release},
     {}, nullptr, 0},
    // The one kind whose library object fires events: its event views adopt it, and its release ends the
    // registrations first.
    {EZtFilerType_t::Video,
     {&kPyZtVideoFilerSpec, &kPyZtFilerSpec, &kPyZtFilerInfoSpec, filer_info, filer_nodemap,
      cast_to<Tarvo::IZtVideoFiler, Tarvo::IZtFiler>, adopt_as<Tarvo::IZtVideoFiler, Tarvo::IZtFiler>,
      wrapper_release, deregister_video_filer_callbacks},
     {}, bind_video_filer, 1},
};
// clang-format on
static_assert(keyed_by_value(kFilerRows), "one filer row per EZtFilerType_t value, in value order");

}  // namespace pelkora::ip
