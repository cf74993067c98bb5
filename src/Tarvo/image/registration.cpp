// registration.cpp — the image stage of the start-up: pixel-format and pixel-component information and
// images, between the transport layer's ports and its streams, where the class tree has them, and the type
// that exports an image's memory. A new class file defines its ClassSpec; its place in the class tree is
// its line in kClassList below.
#include "core/registration.h"
#include "Tarvo/image/classes.h"
#include "Tarvo/image/image.h"

namespace pelkora::image {
namespace {

using core::ClassSpec;
using core::Statement;

constexpr const ClassSpec* kClassList[] = {
    &kPyZtPixelComponentValueSpec,
    &kPyZtPixelComponentInfoSpec,
    &kPyZtPixelFormatInfoSpec,
    &kPyZtImageSpec,
};
constexpr Statement kClassBody[] = {
    bind_image,  // the type that exports an image's memory
};

}  // namespace

extern constinit const core::Stage kClasses{kClassList, kClassBody};

}  // namespace pelkora::image
