// image_averaging_filter.cpp — PyZtImageAveragingFilter: images fed by apply_filter are summed by the
// library; get_averaged_image makes a new image that owns its buffer and outlives the filter.
#include "Tarvo/ip/kinds.h"
#include "Tarvo/image/image.h"

#include "Tarvo/IZtImage.h"

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtImageAveragingFilter;

namespace {

PyObject* get_averaged_image(PyObject* self, const Args& a) {
    auto* p = live_as<IZtImageAveragingFilter>(self);
    if (!p) return nullptr;
    const int64_t bits = a.i32(0);
    // With the interpreter lock held, as apply_filter is: the sums it reads are the ones apply_filter adds to.
    return image::new_owning_image([&](Tarvo::IZtImageBuffer* buffer) { p->GetAveragedImage(buffer, bits); });
}

constexpr PropDef kProps[] = {
    {"frame_count", get_value<&IZtImageAveragingFilter::GetFrameCount>, nullptr,
     PELKORA_INFO_DOC("PyZtImageAveragingFilter", "frame_count", "int", "Count of the images.")},
};
constexpr Param kBitsParam[] = {{"each_component_bits_count", Conv::Int32, dInt(0), "int"}};
constexpr MethodDef kMethods[] = {
    PELKORA_FILTER_BASE_METHODS,
    {"get_averaged_image", get_averaged_image, kBitsParam,
     "\n        Get averaged image data.\n\n        :param int each_component_bits_count: Bit count of each component "
     "of the averaged image;\n            0 (the default) keeps the bit count of the original image when it is 8 "
     "or more.\n        :return: The averaged image.\n        :rtype: PyZtImage\n        ",
     "PyZtImage"},
    {"clear_image_data",
     invoke<&IZtImageAveragingFilter::ClearImageData>,
     {},
     "\n        Clear accumulated image data.\n        "},
};
constexpr const char* kOps[] = {"_null_check", "_init_pointer", "release", "get_averaged_image", "clear_image_data"};

}  // namespace

PELKORA_FILTER_SPEC(kPyZtImageAveragingFilterSpec, "PyZtImageAveragingFilter", "Image Averaging Filter Class.", kProps,
                    kOps, kMethods);

}  // namespace pelkora
