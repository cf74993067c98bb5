// pixel_component_value.cpp — PyZtPixelComponentValue: the component values of one pixel, a view kept by
// its image and living as long as that image's memory (it carries the image's cell).
#include "Tarvo/common/info_view.h"
#include "Tarvo/image/classes.h"

#include "Tarvo/IZtImage.h"

namespace pelkora {

using namespace core;
using Tarvo::IZtPixelComponentValue;

namespace {

// Returns the component at index as a Python int. kIndexParam reads the index as an unsigned size.
// No range check is made here; the docstring gives 0 to count - 1.
PyObject* get_value(PyObject* self, const Args& a) {
    auto* p = common::live_info<IZtPixelComponentValue>(self);
    // A null from live_info ends the call with a null result, which is CPython's failure return,
    // before p can be used.
    if (!p) return nullptr;
    return guarded([&] { return PyLong_FromLongLong(p->GetValue(a.u64(0))); });
}

// Same path as get_value, but it reads GetValueF and returns a Python float.
PyObject* get_value_f(PyObject* self, const Args& a) {
    auto* p = common::live_info<IZtPixelComponentValue>(self);
    if (!p) return nullptr;
    return guarded([&] { return PyFloat_FromDouble(p->GetValueF(a.u64(0))); });
}

PyObject* get_pixel_component(PyObject* self, const Args& a) {
    auto* p = common::live_info<IZtPixelComponentValue>(self);
    if (!p) return nullptr;
    // The library's enum is cast to int32_t so that enum_from can wrap it as an EZtPixelComponent
    // member.
    return common::enum_from("EZtPixelComponent", [&] { return static_cast<int32_t>(p->GetPixelComponent(a.u64(0))); });
}

// count is read-only and sets the range of the index that the three methods take.
constexpr PropDef kProps[] = {
    {"count", common::info_value<&IZtPixelComponentValue::GetCount>, nullptr,
     PELKORA_INFO_DOC("PyZtPixelComponentValue", "count", "int", "Number of the pixel component.")},
};

// One shared parameter list, because all three methods take a single index.
constexpr Param kIndexParam[] = {{"index", Conv::SizeT}};
constexpr MethodDef kMethods[] = {
    {"get_value", get_value, kIndexParam,
     "\n        Get the pixel data of the pixel component.\n\n        :param int index: Index of the component, from 0 "
     "to count - 1.\n        ",
     "int64_t"},
    {"get_pixel_component", get_pixel_component, kIndexParam,
     "\n        Get the pixel component value of the pixel component.\n\n        :param int index: Index of the "
     "component, from 0 to count - 1.\n        "},
    {"get_value_f", get_value_f, kIndexParam,
     "\n        Get the pixel data of the pixel component.\n\n        :param int index: Index of the component, from 0 "
     "to count - 1.\n        ",
     "double"},
};
// After _null, the names follow the kMethods entries in the same order.
constexpr const char* kOps[] = {"_null", "get_value", "get_pixel_component", "get_value_f"};

}  // namespace

extern const ClassSpec kPyZtPixelComponentValueSpec{
    .name = "PyZtPixelComponentValue",
    .hooks = hooks<common::InfoObj>(),
    .doc = "\n    Class to provide access to pixel component.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
