// registration.cpp — the image-processing stage of the start-up: converters, filters and filers after
// the transport layer, whose images they take. A new class file defines its ClassSpec; its place in
// the class tree is its line in kClassList below, or for a filter its row in kinds.h.
#include "Tarvo/ip/kinds.h"

#include "core/enum_builder.h"
#include "core/registration.h"

#include <algorithm>
#include <array>

namespace pelkora {

using namespace core;

extern const ClassSpec kPyZtConverterInfoSpec, kPyZtConverterSpec, kPyZtPixelFormatConverterSpec,
    kPyZtReverseConverterSpec, kPyZtFilterInfoSpec, kPyZtFilterSpec, kPyZtFilerInfoSpec, kPyZtFilerSpec,
    kPyZtStillImageFilerSpec, kPyZtVideoFilerSpec;

int document_result_getitem(PyObject* ns);  // sn_measurement_records.cpp

namespace ip {
int bind_converters(PyObject* ns);        // converter.cpp
int bind_filers(PyObject* ns);            // filer.cpp
int bind_still_image_filer(PyObject* ns);
int bind_video_filer(PyObject* ns);
extern const MethodDef kCreateConverterDef, kCreateFilerDef;
int bind_filters(PyObject* ns);  // filter_wrapper.cpp, then each filter row's statement
extern const MethodDef kCreateFilterDef, kGetFilterInfoDef;
}  // namespace ip

namespace ip {
namespace {

template <size_t... N>
constexpr auto join(const std::array<const ClassSpec*, N>&... parts) {
    std::array<const ClassSpec*, (N + ...)> all{};
    size_t k = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + k), k += N), ...);
    return all;
}

constexpr auto kClassList = join(
    std::to_array<const ClassSpec*>({&kPyZtConverterInfoSpec, &kPyZtConverterSpec, &kPyZtPixelFormatConverterSpec,
                                     &kPyZtReverseConverterSpec, &kPyZtFilterInfoSpec, &kPyZtFilterSpec}),
    class_list<kFilterRows>(),
    std::to_array<const ClassSpec*>(
        {&kPyZtFilerInfoSpec, &kPyZtFilerSpec, &kPyZtStillImageFilerSpec, &kPyZtVideoFilerSpec}));
constexpr Statement kClassBody[] = {
    document_result_getitem,                                                   // a slot's docstring
    bind_converters,
    bind_filters,
    bind_filers,
    bind_still_image_filer,
    bind_video_filer,
    [](PyObject* ns) { return enums::bind_group(ns, enums::Group::IPDef); },  // converter, filter and filer settings
};
const MethodDef kClassFunctions[] = {
    kCreateConverterDef,
    kCreateFilterDef,
    kGetFilterInfoDef,
    kCreateFilerDef,
    unpickler<kPyZtSNMeasurementResultItemSpec>("__pyx_unpickle_PyZtSNMeasurementResultItem"),
};

}  // namespace

extern constinit const Stage kClasses{kClassList, kClassBody, kClassFunctions};

}  // namespace ip
}  // namespace pelkora
