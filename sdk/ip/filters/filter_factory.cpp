// filter_factory.cpp — the filter and graph-data-list entry points, and the one information object of each
// filter type with the format classes it takes.
#include "Tarvo/IZtGraphData.h"
#include "Tarvo/Tarvo_IP.h"
#include "common/faults.h"
#include "common/operation.h"
#include "ip/filters/filter_object.h"
#include "ip/kind_rows.h"

#include <array>
#include <utility>

namespace pelkora_sdk::ip {

Tarvo::IZtGraphDataBufferListReleasable* make_graph_data_list();  // graph_data_list.cpp

using Tarvo::EZtFilterType_t;

struct FilterKind {
    EZtFilterType_t type;
    const char* name;
    uint8_t classes;  // the format classes it takes
    Tarvo::IZtFilterReleasable* (*make)();
};

// One row per EZtFilterType value (kind_rows.h): the row of a type gives its name, its formats and its maker.
constexpr FilterKind kKinds[] = {
    {EZtFilterType_t::GammaCorrection, "GammaCorrection", kMonoBayerColour, make_gamma_correction},
    {EZtFilterType_t::ColorTransformation, "ColorTransformation", kColour, make_color_transformation},
    {EZtFilterType_t::EdgeEnhancement, "EdgeEnhancement", kMonoBayerColour, make_edge_enhancement},
    {EZtFilterType_t::BalanceRatio, "BalanceRatio", kColour | kBayer | kYCbCr422, make_balance_ratio},
    {EZtFilterType_t::NoiseReduction, "NoiseReduction", kMonoBayerColour, make_noise_reduction},
    {EZtFilterType_t::FlatFieldCorrection, "FlatFieldCorrection", kMonoBayerColour, make_flat_field_correction},
    {EZtFilterType_t::ChromaSuppression, "ChromaSuppression", kColour, make_chroma_suppression},
    {EZtFilterType_t::SNMeasurement, "SNMeasurement", kMonoBayerColour, make_sn_measurement},
    {EZtFilterType_t::GraphData, "GraphData", kMonoBayerColour, make_graph_data},
    {EZtFilterType_t::ImageAveraging, "ImageAveraging", kMonoBayerColour, make_image_averaging},
    {EZtFilterType_t::DefectivePixelDetection, "DefectivePixelDetection", kMono | kBayer,
     make_defective_pixel_detection},
    {EZtFilterType_t::LevelAdjustment, "LevelAdjustment", kMono | kColour, make_level_adjustment},
};
static_assert(keyed_by_value<EZtFilterType_t>(kKinds), "one row per EZtFilterType_t value");

// The one information object of each type, made from its row.
template <size_t... I>
std::array<FilterInfo, sizeof...(I)> make_infos(std::index_sequence<I...>) {
    return {FilterInfo(kKinds[I].type, kKinds[I].name, kKinds[I].classes)...};
}
const std::array<FilterInfo, std::size(kKinds)> kInfos = make_infos(std::make_index_sequence<std::size(kKinds)>());

namespace {

// `fault` names the function as faults are armed on it, `where` as its failures name it.
size_t index_of(EZtFilterType_t type, const char* fault, const char* where) {
    fault_point(fault);
    CheckMember(where, type);
    return size_t(type);
}

}  // namespace

const FilterInfo& filter_info(EZtFilterType_t type) { return kInfos[size_t(type)]; }

}  // namespace pelkora_sdk::ip

namespace Tarvo {

using namespace pelkora_sdk;

IZtFilterReleasable* CreateIZtFilter(EZtFilterType_t type) {
    const size_t i = ip::index_of(type, PELKORA_FN(CreateIZtFilter), PELKORA_FN_IN(Tarvo_IP, CreateIZtFilter));
    if (take_null(PELKORA_FN(CreateIZtFilter))) return nullptr;
    // A test may ask for another kind, so the binding's failed cast can be seen.
    if (take_other_kind(PELKORA_FN(CreateIZtFilter)))
        return ip::kKinds[type == EZtFilterType_t::GammaCorrection ? 1 : 0].make();
    return ip::kKinds[i].make();
}

const IZtFilterInfo* GetIZtFilterInfo(EZtFilterType_t type) {
    const size_t i = ip::index_of(type, PELKORA_FN(GetIZtFilterInfo), PELKORA_FN_IN(Tarvo_IP, GetIZtFilterInfo));
    return take_null(PELKORA_FN(GetIZtFilterInfo)) ? nullptr : &ip::kInfos[i];
}

IZtGraphDataBufferListReleasable* CreateIZtGraphDataBufferList(int32_t reserved) {
    fault_point(PELKORA_FN(CreateIZtGraphDataBufferList));
    ip::CheckRange(PELKORA_FN_IN(Tarvo_IP, CreateIZtGraphDataBufferList), reserved, 0, 0);
    return take_null(PELKORA_FN(CreateIZtGraphDataBufferList)) ? nullptr : ip::make_graph_data_list();
}

}  // namespace Tarvo
