// library.cpp — the transport layer's module functions: start and end of the library, its version, and
// the library-owned pixel descriptions.
#include "Tarvo/tl/module_wrapper.h"
#include "Tarvo/image/classes.h"

#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_TL.h"

namespace pelkora {

using namespace core;

namespace {

// 1 while a library session started by initialize() runs; only initialize and terminate touch it.
int g_initialized = 0;

// A second call during a running session returns None without calling the library. The flag is set
// only after success, so a failed initialisation can be tried again.
PyObject* initialize(PyObject*, const Args&) {
    if (g_initialized) Py_RETURN_NONE;
    if (!guarded(
            [] {
                Tarvo::InitializeLibrary(0x01020002);
                return true;
            },
            false))
        return nullptr;
    g_initialized = 1;
    Py_RETURN_NONE;
}

// TerminateLibrary is called even when no session was started here.
PyObject* terminate(PyObject*, const Args&) {
    // Ending a session wakes blocked calls and stops event threads: no interpreter lock meanwhile.
    if (!unlocked([] { Tarvo::TerminateLibrary(); })) return nullptr;
    // The flag is reset only after a successful termination. After a failed one, initialize stays
    // a no-op.
    g_initialized = 0;
    Py_RETURN_NONE;
}

PyObject* get_version(PyObject*, const Args& a) {
    // as_text defaults to true and returns the text. False returns the packed number described in
    // the docstring.
    if (a.flag(0)) return guarded([] { return core::text(Tarvo::GetLibraryVersionText()); });
    return guarded([] { return PyLong_FromUnsignedLong(Tarvo::GetLibraryVersion()); });
}

// A name selects by text; one holding a NUL or an unencodable character is refused rather than changed
// into the name of another format. Anything else is the format's value (the library sees its low 32 bits).
PyObject* get_pixel_format_info(PyObject*, const Args& a) {
    PyObject* arg = a.obj(0);
    // The view is made first so that both branches can fill it.
    Ref view = Ref::steal(make(kPyZtPixelFormatInfoSpec));
    if (!view) return nullptr;
    void* info = nullptr;
    if (PyUnicode_Check(arg)) {
        std::string name;
        if (!common::strict_utf8(arg, "pixelformat", name) || !guarded(
                                                                  [&] {
                                                                      info = Tarvo::GetIZtPixelFormatInfo(name.c_str());
                                                                      return true;
                                                                  },
                                                                  false))
            return nullptr;
    } else {
        // Any non-string argument, whether an enum member or a plain integer, is converted to an
        // integer first.
        long long v = 0;
        if (!to_enum_int(arg, "EZtPixelFormatNamingConvention", true, v)) return nullptr;
        // Converting through uint32_t wraps negative values. For example, -1 reaches the library
        // as 4294967295.
        const auto format = static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(static_cast<uint32_t>(v));
        if (!guarded(
                [&] {
                    info = Tarvo::GetIZtPixelFormatInfo(format);
                    return true;
                },
                false))
            return nullptr;
    }
    // Pixel descriptions belong to the library rather than to a system, so the view carries an
    // empty cell.
    common::point(view.get(), info, {});
    return view.release();
}

PyObject* get_pixel_component_info(PyObject*, const Args& a) {
    long long v = 0;
    // The component is converted before the view is made, so a bad argument allocates nothing.
    if (!to_enum_int(a.obj(0), "EZtPixelComponent", false, v)) return nullptr;
    Ref view = Ref::steal(make(kPyZtPixelComponentInfoSpec));
    void* info = nullptr;
    if (!view || !guarded(
                     [&] {
                         info = Tarvo::GetIZtPixelComponentInfo(static_cast<Tarvo::EZtPixelComponent_t>(v));
                         return true;
                     },
                     false))
        return nullptr;
    common::point(view.get(), info, {});
    return view.release();
}

// When it is omitted, as_text is true.
constexpr Param kAsTextParam[] = {{"as_text", Conv::Bool, dTrue}};
constexpr Param kFormatParam[] = {{"pixelformat"}};
constexpr Param kComponentParam[] = {{"pixelcomponent"}};

}  // namespace

// These definitions are declared extern here and copied into the function table by value.
extern const MethodDef kCreateSystemDef;
namespace tl {
extern const MethodDef kCreateFeatureBagDef;
}

namespace tl {

const MethodDef kLibraryFunctions[] = {
    {"initialize",
     initialize,
     {},
     "\n    This function must be called before using other Tarvo functions.\n    ",
     nullptr,
     Kind::Function},
    {"terminate",
     terminate,
     {},
     "\n    This function must be called when Tarvo is no longer used.\n    ",
     nullptr,
     Kind::Function},
    {"get_version", get_version, kAsTextParam,
     "\n    Get the version of the Tarvo library.\n\n    :param bool as_text: True for the version text, False for the "
     "number\n        (bits 31-24 major version, 23-16 minor version, 15-0 subminor version).\n    ",
     nullptr, Kind::Function},
    kCreateSystemDef,
    {"get_pixel_format_info", get_pixel_format_info, kFormatParam,
     "\n    Get the information of a pixel format.\n\n    :param pixelformat: The pixel format, as a member of "
     "EZtPixelFormatNamingConvention,\n        its value or its name.\n    ",
     "PyZtPixelFormatInfo", Kind::Function},
    {"get_pixel_component_info", get_pixel_component_info, kComponentParam,
     "\n    Get the information of a pixel component.\n\n    :param EZtPixelComponent pixelcomponent: The pixel "
     "component.\n    ",
     "PyZtPixelComponentInfo", Kind::Function},
    kCreateFeatureBagDef,
};

// Adds each entry of kLibraryFunctions to the namespace `ns` and returns bind_functions' status.
int bind_library(PyObject* ns) { return bind_functions(ns, kLibraryFunctions); }

}  // namespace tl
}  // namespace pelkora
