// registration.cpp — the image-processing stage of the start-up: converters, filters and filers after
// the transport layer's stage, which builds the images they take. A new class file defines its ClassSpec; its place in
// the class tree is its line in kClassList below, or for a concrete converter, filter or filer its row
// in kinds.h.
#include "Tarvo/ip/classes.h"
#include "Tarvo/ip/kinds.h"

#include "core/enum_builder.h"
#include "core/registration.h"

#include <algorithm>
#include <array>

namespace pelkora {

using namespace core;

int document_result_getitem(PyObject* ns);  // sn_measurement_records.cpp

namespace ip {
int bind_converters(PyObject* ns);  // converter.cpp: the kinds, then each converter row's statement
int bind_filers(PyObject* ns);      // filer.cpp: the kinds, then each filer row's statement
extern const MethodDef kCreateConverterDef, kCreateFilerDef;
int bind_filters(PyObject* ns);  // filter_wrapper.cpp: the kinds, then each filter row's statement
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

constexpr auto kClassList =
    join(std::to_array<const ClassSpec*>({&kPyZtConverterInfoSpec, &kPyZtConverterSpec}), class_list<kConverterRows>(),
         std::to_array<const ClassSpec*>({&kPyZtFilterInfoSpec, &kPyZtFilterSpec}), class_list<kFilterRows>(),
         std::to_array<const ClassSpec*>({&kPyZtFilerInfoSpec, &kPyZtFilerSpec}), class_list<kFilerRows>());
constexpr Statement kClassBody[] = {
    document_result_getitem,  // a slot's docstring
    bind_converters,
    bind_filters,
    bind_filers,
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
