// video_filer.cpp — PyZtVideoFiler: writes a sequence of images into video files and reports the opening
// and closing of each file, and errors, to registered callables.
//
// Every call that reaches the library filer runs without the interpreter lock and with the filer's cell
// pinned: the filer fires its events on the calling thread (their callables take the interpreter lock
// themselves), and a release meanwhile, from another thread or from a callable, only marks the wrapper
// released; the library filer is given back when the last call in progress has left. The calls that record
// wait in slices while another thread finishes a file on the filer, so a Ctrl-C ends that wait.
#include "Tarvo/ip/kinds.h"
#include "Tarvo/image/image.h"
#include "core/library_call.h"

#include "pelkora_sdk/filer_waits.h"

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtVideoFiler;

namespace {

constexpr char kClass[] = "PyZtVideoFiler";
constexpr char kFormat[] = "EZtVideoFileFormat";
constexpr char kCompression[] = "EZtVideoFileCompression";

// A call that records, `attempt(ms)`: it waits at most `ms` for another thread's finish of a file and for the
// filer's lock, and does nothing when that time runs out. Run in slices (sliced), the filer pinned for each, so
// that a Ctrl-C between two ends the wait with nothing recorded, and a release meanwhile with the bare
// ValueError.
template <class Attempt>
PyObject* recording(PyObject* self, Attempt&& attempt) {
    const Cell& cell = obj(self)->ev.cell;
    bool gone = false;
    const bool ok = sliced([&](int64_t ms) {
        CellPin pin(cell);
        if (!pin.ok()) return gone = true;
        const bool done = attempt(ms);
        pin.leave();  // a give-back failing here is this call's failure
        return done;
    });
    if (gone) raise_null();
    return ok && !gone ? none() : nullptr;
}

PyObject* register_filename(PyObject* self, const Args& a) {
    auto* f = live_as<IZtVideoFiler>(self);
    GenICam::gcstring n;
    if (!f || !file_name(a.obj(0), n)) return nullptr;
    return recording(self, [&](int64_t ms) { return pelkora_sdk::RegisterFileNameWithin(f, n, ms); });
}

PyObject* register_image(PyObject* self, const Args& a) {
    auto* f = live_as<IZtVideoFiler>(self);
    const Tarvo::IZtImage* image = f ? image::image_arg(a.obj(0)) : nullptr;
    if (!image) return nullptr;
    const int32_t frame = a.i32(1);
    return recording(self, [&](int64_t ms) { return pelkora_sdk::RegisterImageWithin(f, image, frame, ms); });
}

PyObject* reset(PyObject* self, const Args&) {
    auto* f = live_as<IZtVideoFiler>(self);
    if (!f) return nullptr;
    return recording(self, [&](int64_t ms) { return pelkora_sdk::ResetWithin(f, ms); });
}

#define DOC(name, type, what) PELKORA_IP_RW_DOC("PyZtVideoFiler", name, type, what)
constexpr PropDef kProps[] = {
    {"video_file_format", get_value<&IZtVideoFiler::GetVideoFileFormat, kFormat, true>,
     set_value<&IZtVideoFiler::SetVideoFileFormat, kFormat, true>,
     DOC("video_file_format", "EZtVideoFileFormat", "Video file format.")},
    {"video_file_compression", get_value<&IZtVideoFiler::GetVideoFileCompression, kCompression, true>,
     set_value<&IZtVideoFiler::SetVideoFileCompression, kCompression, true>,
     DOC("video_file_compression", "EZtVideoFileCompression", "Video file compression.")},
    {"quality", get_value<&IZtVideoFiler::GetQuality, kNoEnum, true>,
     set_value<&IZtVideoFiler::SetQuality, kNoEnum, true>, DOC("quality", "int", "Quality.")},
    {"reverse_y", get_value<&IZtVideoFiler::GetReverseY, kNoEnum, true>,
     set_value<&IZtVideoFiler::SetReverseY, kNoEnum, true>, DOC("reverse_y", "bool", "Reverse Y.")},
    {"fps", get_value<&IZtVideoFiler::GetFPS, kNoEnum, true>, set_value<&IZtVideoFiler::SetFPS, kNoEnum, true>,
     DOC("fps", "float", "FPS setting.")},
    {"is_stopped", get_value<&IZtVideoFiler::IsStopped, kNoEnum, true>, nullptr,
     PELKORA_IP_RO_DOC("PyZtVideoFiler", "is_stopped", "bool", "Flag to indicate if video recording is stopped.")},
    {"maximum_frame_count_per_file", get_value<&IZtVideoFiler::GetMaximumFrameCountPerFile, kNoEnum, true>,
     set_value<&IZtVideoFiler::SetMaximumFrameCountPerFile, kNoEnum, true>,
     DOC("maximum_frame_count_per_file", "int", "Maximum number of frames in one video file.")},
};
#undef DOC

constexpr Param kFilenameParam[] = {{"filename", Conv::Unicode, {}, "unicode"}};
constexpr Param kImageParams[] = {{"image", Conv::Instance, {}, "PyZtImage", "PyZtImage", true},
                                  {"frame_no", Conv::Int32, {}, "int"}};

constexpr MethodDef kMethods[] = {
    {"__enter__", wrapper_enter},
    {"__exit__", wrapper_exit, kExitParams},
    {"release",
     wrapper_release,
     {},
     "\n        Release the resource used by the filer object and deregister any registered callbacks.\n        "},
    {"register_filename", register_filename, kFilenameParam,
     "\n        Register file name for storing the video data.\n\n        Registering several names lets the "
     "library create several files when a file\n        exceeds its size or frame limit.\n\n        :param str "
     "filename: File name.\n        "},
    {"register_image", register_image, kImageParams,
     "\n        Add image data with a specified frame number into video file.\n\n        :param PyZtImage image: "
     "Image to add.\n        :param int frame_no: Frame number.\n        "},
    {"reset", reset, {}, "\n        Close the file if it is opened and clear file name list and image data.\n        "},
};

constexpr const char* kOps[] = {"_null_check",
                                "_init_pointer",
                                "release",
                                "register_filename",
                                "register_image",
                                "reset",
                                "register_callback",
                                "deregister_callback",
                                "deregister_callbacks",
                                "get_registered_callbacks"};

}  // namespace

namespace ip {

// Before its library filer goes, an owning filer ends every registration on it, also those made through a
// borrowed wrapper inside a callback: none of them could be deregistered from the library afterwards.
void deregister_video_filer_callbacks(PyObject* self) {
    PyObject* all[] = {Py_True};
    Ref r = Ref::steal(call_operation(self, module_callback_methods(SourceKey::VideoFiler)[2], all));
    PyErr_Clear();
}

// Its row's statement: the callback methods, after the methods its spec carries.
int bind_video_filer(PyObject*) { return bind_callbacks(SourceKey::VideoFiler, kPyZtVideoFilerSpec); }

}  // namespace ip

extern const ClassSpec kPyZtVideoFilerSpec{
    .name = kClass,
    .base = &kPyZtFilerSpec,
    .hooks = hooks<IpObj>(),
    .doc = "\n    Video persistence class.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
