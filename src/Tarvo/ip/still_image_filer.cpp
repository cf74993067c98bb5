// still_image_filer.cpp — PyZtStillImageFiler: saves an image to a file and loads files back as new images.
#include "Tarvo/ip/kinds.h"
#include "Tarvo/image/image.h"
#include "core/library_call.h"

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtStillImageFiler;

namespace {

// kClass is the spec's name.
constexpr char kClass[] = "PyZtStillImageFiler";
constexpr char kFileFormat[] = "EZtStillImageFileFormat";

// The filer is checked before the arguments are converted: a released filer is the bare ValueError whatever
// they are.
template <bool (IZtStillImageFiler::*M)(Tarvo::EZtPixelFormatNamingConvention_t, Tarvo::EZtStillImageFileFormat_t)
              const>
PyObject* is_supported(PyObject* self, const Args& a) {
    // M selects IsSaveSupported or IsLoadSupported, so one body serves both methods and both share
    // kSupportParams.
    auto* f = live_as<IZtStillImageFiler>(self);
    Tarvo::EZtPixelFormatNamingConvention_t pf{};
    Tarvo::EZtStillImageFileFormat_t ff{};
    if (!f || !from_python<decltype(pf), kPixelFormatName>(a.obj(0), pf) ||
        !from_python<decltype(ff), kFileFormat>(a.obj(1), ff))
        return nullptr;
    // The member function's bool is turned into True or False inside guarded.
    return guarded([&] { return PyBool_FromLong((f->*M)(pf, ff)); });
}

// The filename (argument 2) is converted right after the filer check, before the image and format;
// when both the filename and the image are bad, the filename error is the one reported.
PyObject* save(PyObject* self, const Args& a) {
    auto* f = live_as<IZtStillImageFiler>(self);
    GenICam::gcstring name;
    if (!f || !file_name(a.obj(2), name)) return nullptr;
    const Tarvo::IZtImage* image = image::image_arg(a.obj(0));
    long long ff = 0;
    // The format is converted as a plain enum integer and cast to the library type at the call.
    if (!image || !to_enum_int(a.obj(1), kFileFormat, false, ff)) return nullptr;
    return guarded([&] {
        f->Save(image, static_cast<Tarvo::EZtStillImageFileFormat_t>(ff), name);
        return none();
    });
}

// new_owning_image supplies the buffer that the library's Load fills, and the image that owns it
// is returned.
PyObject* load(PyObject* self, const Args& a) {
    auto* f = live_as<IZtStillImageFiler>(self);
    GenICam::gcstring name;
    if (!f || !file_name(a.obj(0), name)) return nullptr;
    return image::new_owning_image([&](Tarvo::IZtImageBuffer* b) { f->Load(b, name); });
}

#define DOC(name, type, what) PELKORA_IP_RW_DOC("PyZtStillImageFiler", name, type, what)
// Both properties read and write the library filer through the generic get_value and set_value
// templates.
constexpr PropDef kProps[] = {
    {"quality", get_value<&IZtStillImageFiler::GetQuality>, set_value<&IZtStillImageFiler::SetQuality>,
     DOC("quality", "int", "Quality for JPEG image.")},
    {"compression_level", get_value<&IZtStillImageFiler::GetCompressionLevel>,
     set_value<&IZtStillImageFiler::SetCompressionLevel>,
     DOC("compression_level", "int", "Compression level for PNG files.")},
};
#undef DOC

constexpr Param kSupportParams[] = {{"pixel_format"}, {"file_format"}};
// The order of image, file_format and filename matches a.obj(0), a.obj(1) and a.obj(2) in save.
constexpr Param kSaveParams[] = {{"image", Conv::Instance, {}, "PyZtImage", "PyZtImage", true},
                                 {"file_format"},
                                 {"filename", Conv::Unicode, {}, "unicode"}};
constexpr Param kLoadParams[] = {{"filename", Conv::Unicode, {}, "unicode"}};

constexpr MethodDef kMethods[] = {
    {"__enter__", wrapper_enter},
    {"__exit__", wrapper_exit, kExitParams},
    {"release", wrapper_release, {}, "\n        Release the resource used by the filer object.\n        "},
    {"is_save_supported", is_supported<&IZtStillImageFiler::IsSaveSupported>, kSupportParams,
     "\n        Check if saving is supported.\n\n        :param EZtPixelFormatNamingConvention pixel_format: Target "
     "pixel format.\n        :param EZtStillImageFileFormat file_format: Target file format.\n        :return: True if "
     "saving is supported. False otherwise.\n        ",
     "bool"},
    {"is_load_supported", is_supported<&IZtStillImageFiler::IsLoadSupported>, kSupportParams,
     "\n        Check if loading is supported.\n\n        :param EZtPixelFormatNamingConvention pixel_format: Target "
     "pixel format.\n        :param EZtStillImageFileFormat file_format: Target file format.\n        :return: True if "
     "loading is supported. False otherwise.\n        ",
     "bool"},
    {"save", save, kSaveParams,
     "\n        Save image data to file.\n\n        :param PyZtImage image: Image to save.\n        :param "
     "EZtStillImageFileFormat file_format: File format.\n        :param str filename: File name.\n        "},
    {"load", load, kLoadParams,
     "\n        Read image data from file.\n\n        :param str filename: File name.\n        ", "PyZtImage"},
};

// After the shared three, the names follow the order of the methods in kMethods.
constexpr const char* kOps[] = {"_null_check",       "_init_pointer", "release", "is_save_supported",
                                "is_load_supported", "save",          "load"};

}  // namespace

// The base is given as a pointer to kPyZtFilerSpec; fields that are not named, such as the slots,
// keep their default values under designated initialisation.
extern const ClassSpec kPyZtStillImageFilerSpec{
    .name = kClass,
    .base = &kPyZtFilerSpec,
    .hooks = hooks<IpObj>(),
    .doc = "\n    Image persistence class.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
