// image.cpp — PyZtImage, the one image object: borrowed from a stream buffer (living as long as that
// buffer is held) or owning an image buffer of its own; geometry, pixel format and the pixel memory as a
// writable memory view without copying.
//
// The memory view is exported by a small object that holds the image's pixel memory (RetainMemory): the
// memory stays allocated while any view of it lives, also after the image or its buffer was given back.
// A view of a stream buffer's image kept past the buffer's release shows whatever the stream writes next
// into that memory, never freed memory.
#include "Tarvo/image/image.h"

#include "Tarvo/common/info_view.h"
#include "Tarvo/common/wrapper.h"
#include "Tarvo/image/classes.h"
#include "core/args.h"
#include "core/classes.h"
#include "core/errors.h"
#include "core/function.h"
#include "core/library_call.h"
#include "core/ref.h"
#include "core/views.h"

#include "Tarvo/IZtImage.h"
#include "Tarvo/Tarvo_TL.h"

#include <cstring>

namespace pelkora {

using namespace core;
using namespace common;
using namespace image;
using Tarvo::IZtImage;

namespace {

// Python object behind PyZtImage. An owning image, made by owning_image, has `owned` set until
// release() takes it. A borrowed image, made by new_borrowed_image, keeps `owned` null and copies
// its stream buffer's cell, so it stays usable exactly as long as that cell allows.
struct ImageObj : ObjectBase {
    // Set to null by release() on an owning image; live_image then refuses any later call on it.
    IZtImage* image = nullptr;                         // `_image`
    // Non-null only while this object owns its buffer: is_releasable reports it, and release()
    // takes it with std::exchange, so a second release finds null and returns None.
    Tarvo::IZtImageBufferReleasable* owned = nullptr;  // `_buffer_to_release`
    Cell cell;  // whose memory the image shows: its stream buffer's, or its own while it owns a buffer
    PELKORA_LIVE_CELL(ImageObj, cell)

    static void finalize(PyObject* self);
    // Gives back a buffer that release() never took. With a cell, the Release call is handed to
    // the cell's kill; without one, which is the case when owning_image failed before making the
    // cell, it runs here at once.
    ~ImageObj() {
        if (!owned) return;
        auto* b = owned;
        // Captures the buffer pointer by value rather than `this`, so the call reads none of the
        // object's fields when it runs.
        auto run = [b] {
            try {
                b->Release();
            } catch (...) {  // a destructor has no one to tell
                core::rethrow_forced_unwinding();
            }
        };
        if (cell)
            cell->kill(run);
        else
            run();
    }
};

ImageObj* img(PyObject* self) { return as<ImageObj>(self); }

// Returns the image only when core::usable accepts it together with its cell; otherwise raises
// through raise_null. The image methods below check this first, so a released owning image, or a
// borrowed one whose buffer was given back, raises before reaching the library.
IZtImage* live_image(PyObject* self) {
    ImageObj* o = img(self);
    if (!core::usable(o->image, o->cell)) return raise_null(), nullptr;
    return o->image;
}

// ---- the exporter of the memory view ---------------------------------------------------------------------

struct ExporterObj {
    PyObject_HEAD
    Tarvo::IZtReleasable* hold;
    // Fixed at creation: every buffer request gets the same address and length.
    void* base;
    Py_ssize_t size;
    // Turned into the readonly flag of PyBuffer_FillInfo; a request for a writable buffer on a
    // read-only exporter fails with BufferError.
    bool writable;
};

// PyBuffer_FillInfo stores this exporter as the view's owner and adds a reference to it. Each
// memory view therefore keeps the exporter, and with it the hold, alive.
int exporter_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* e = reinterpret_cast<ExporterObj*>(self);
    return PyBuffer_FillInfo(view, self, e->base, e->size, !e->writable, flags);
}

// Releases the hold before freeing the object. A library exception is swallowed, because a
// deallocator has no caller to report to.
void exporter_dealloc(PyObject* self) {
    auto* e = reinterpret_cast<ExporterObj*>(self);
    if (e->hold) {
        try {
            e->hold->Release();
        } catch (...) {
            core::rethrow_forced_unwinding();
        }
    }
    // The type is read before tp_free frees the object. The DECREF balances the reference that
    // each instance of a type made by PyType_FromSpec holds on that type.
    PyTypeObject* t = Py_TYPE(self);
    t->tp_free(self);
    Py_DECREF(t);
}

// No methods and no subclassing (Py_TPFLAGS_BASETYPE is absent); the type exists only to export
// one block of memory and release its hold.
PyType_Slot kExporterSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(exporter_dealloc)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(exporter_getbuffer)},
    {0, nullptr},
};
PyType_Spec kExporterSpec{"pelkora.pelkora._ImageMemory", sizeof(ExporterObj), 0, Py_TPFLAGS_DEFAULT, kExporterSlots};
// Created once by bind_image; held_memory_view needs it set before its first call.
PyTypeObject* g_exporter = nullptr;

// ---- properties --------------------------------------------------------------------------------------------

template <size_t (IZtImage::*M)() const>
PyObject* size_prop(PyObject* self) {
    // One instantiation per size_t accessor listed in kProps; the library call runs inside
    // guarded.
    IZtImage* i = live_image(self);
    if (!i) return nullptr;
    return guarded([&] { return PyLong_FromSize_t((i->*M)()); });
}

PyObject* pixel_format(PyObject* self) {
    IZtImage* i = live_image(self);
    if (!i) return nullptr;
    // Passes the library's format, as a uint32_t, to common::enum_from together with the Python
    // enum's name.
    return common::enum_from("EZtPixelFormatNamingConvention",
                             [&] { return static_cast<uint32_t>(i->GetImagePixelFormat()); });
}

// Does not call live_image: after release() this reports False rather than raising.
PyObject* is_releasable(PyObject* self) { return PyBool_FromLong(img(self)->owned != nullptr); }

// ---- methods -----------------------------------------------------------------------------------------------

PyObject* empty_view() {
    // Used when the image has no bytes or no hold on its memory, so no exporter is made for zero
    // bytes.
    Ref bytes = Ref::steal(PyByteArray_FromStringAndSize(nullptr, 0));
    return bytes ? PyMemoryView_FromObject(bytes.get()) : nullptr;
}

// Size from geometry: width 640, height 480 at 12 bits per pixel gives (12*480*640)>>3 = 460800
// bytes. At 8 bits it is simply w*h. The result is then capped at GetImageSize, and the memory is
// held (RetainMemory) before the view is built.
PyObject* get_image_data(PyObject* self, const Args&) {
    IZtImage* i = live_image(self);
    if (!i) return nullptr;
    unsigned long long size = 0;
    Tarvo::IZtReleasable* hold = nullptr;
    void* base = nullptr;
    if (!guarded(
            [&] {
                const unsigned long long w = i->GetImageWidth(), h = i->GetImageHeight();
                const auto format = i->GetImagePixelFormat();
                const unsigned long long bits = Tarvo::GetIZtPixelFormatInfo(format)->GetEachPixelTotalBitCount();
                // Width and height are at most 65535 and bits per pixel a few hundred: no overflow in 64 bits.
                size = bits == 8 ? w * h : (bits * h * w) >> 3;
                // A zero size takes no hold and ends in an empty view.
                if (size == 0) return true;
                hold = i->RetainMemory();
                // Without a hold there is nothing to keep the memory alive, so the caller gets an
                // empty view instead of unheld memory.
                if (!hold) return (size = 0), true;
                base = i->GetImageBuffer();
                // Never past the memory the library holds for the image, whatever the size rule says.
                size = std::min<unsigned long long>(size, i->GetImageSize());
                return true;
            },
            false)) {
        // A library exception after RetainMemory leaves `hold` set. It is released here, because
        // no exporter has taken it over yet.
        if (hold) hold->Release();
        return nullptr;
    }
    if (size == 0) return empty_view();
    // Ownership of `hold` passes to held_memory_view, which releases it itself if it fails.
    return held_memory_view(hold, base, static_cast<Py_ssize_t>(size), true);
}

// A new owning image over a fresh image buffer that `fill` fills. New reference.
template <class Fill>
PyObject* owning_image(Fill&& fill) {
    // The Python object is made before the buffer. Once `owned` is set, any later failure drops
    // `image`, and ~ImageObj (with no cell yet) gives the buffer back at once.
    Ref image = Ref::steal(make(kPyZtImageSpec));
    if (!image) return nullptr;
    ImageObj* o = img(image.get());
    if (!guarded(
            [&] {
                o->owned = Tarvo::CreateIZtImageBuffer(nullptr);
                return true;
            },
            false))
        return nullptr;
    // A null buffer from the library raises PyZtError "NULL pointer dereferenced".
    if (!o->owned) return raise_empty_holder();
    if (!guarded(
            [&] {
                fill(o->owned);
                // Read after `fill` has run, so `image` is whatever image the buffer holds once
                // filled.
                o->image = o->owned->GetIZtImage();
                return true;
            },
            false))
        return nullptr;
    // Only a fully built image gets its cell. Every earlier return leaves the cell empty, which is
    // the case the destructor handles by releasing at once.
    o->cell = new_cell_for(o->image);  // memory only: a forked child may go on using it
    return image.release();
}

PyObject* clone(PyObject* self, const Args&) {
    IZtImage* i = live_image(self);
    if (!i) return nullptr;
    // Deep copy: the new image owns its own buffer and cell, so it outlives this image and its
    // stream buffer.
    return owning_image([i](Tarvo::IZtImageBuffer* b) { b->CopyImage(i); });
}

PyObject* is_same_image(PyObject* self, const Args& a) {
    IZtImage* i = live_image(self);
    // The second argument is converted only when self is live, so a dead self raises its own error
    // first.
    IZtImage* other = i ? image_arg(a.obj(0)) : nullptr;
    if (!other) return nullptr;
    return guarded([&] { return PyBool_FromLong(i->IsSameImage(other)); });
}

// Declared here because the static constructors below use these helpers before their definitions.
bool less_than_one(PyObject* o, bool& out);
bool member_value(PyObject* o, const char* enum_name, const char* arg, long long& out);

// The region is copied into a fresh owning image; the returned PyZtImage shows the copy, not
// `roi`.
PyObject* get_roi_image(PyObject* self, const Args& a) {
    IZtImage* i = live_image(self);
    if (!i) return nullptr;
    IZtImage* roi = nullptr;
    if (!guarded(
            [&] {
                roi = i->GetROIImage(a.u64(0), a.u64(1), a.u64(2), a.u64(3));
                return true;
            },
            false))
        return nullptr;
    if (!roi) return raise_empty_holder();
    return owning_image([roi](Tarvo::IZtImageBuffer* b) { b->CopyImage(roi); });
}

PyObject* get_pixel_component_value(PyObject* self, const Args& a) {
    IZtImage* i = live_image(self);
    if (!i) return nullptr;
    Ref view = Ref::steal(make(kPyZtPixelComponentValueSpec));
    void* v = nullptr;
    if (!view || !guarded(
                     [&] {
                         v = i->GetIZtPixelComponentValue(a.u64(0), a.u64(1));
                         return true;
                     },
                     false))
        return nullptr;
    // The value view is bound to this image's cell, so it refuses calls once this image's memory
    // is given back.
    point(view.get(), v, img(self)->cell);
    return view.release();
}

bool component(PyObject* o, Tarvo::EZtPixelComponent_t& out) {
    long long v = 0;
    if (!to_enum_int(o, "EZtPixelComponent", false, v)) return false;
    out = static_cast<Tarvo::EZtPixelComponent_t>(v);
    return true;
}

// The image is checked before the component is converted; a dead image raises even when the
// component is also bad.
PyObject* clear_component_data(PyObject* self, const Args& a) {
    IZtImage* i = live_image(self);
    Tarvo::EZtPixelComponent_t c{};
    if (!i || !component(a.obj(0), c)) return nullptr;
    return guarded([&] {
        i->ClearComponentData(c);
        return none();
    });
}

PyObject* import_component_data(PyObject* self, const Args& a) {
    IZtImage* i = live_image(self);
    Tarvo::EZtPixelComponent_t c{};
    if (!i || !component(a.obj(0), c)) return nullptr;
    // Converted after the component, so a bad component is reported before a bad source image.
    IZtImage* source = image_arg(a.obj(1));
    if (!source) return nullptr;
    return guarded([&] {
        i->ImportComponentData(c, source);
        return none();
    });
}

PyObject* export_component_data(PyObject* self, const Args& a) {
    IZtImage* i = live_image(self);
    Tarvo::EZtPixelComponent_t c{};
    if (!i || !component(a.obj(0), c)) return nullptr;
    // The library writes the component into the fresh buffer; `i` is used only during this call.
    return owning_image([i, c](Tarvo::IZtImageBuffer* b) { i->ExportComponentData(c, b); });
}

// Works on an owning image only. The library keeps the buffer's old memory for a live memory view when the
// result needs another size, so a view never reads memory given back under it.
PyObject* store_computed_image(PyObject* self, const Args& a) {
    // The liveness check comes first, so a dead image raises its usual error before the owning
    // check.
    if (!live_image(self)) return nullptr;
    // Taken once, with the check: the conversions below run Python code that may release the image, which
    // empties the field; the call's pin keeps the buffer itself until the call leaves.
    Tarvo::IZtImageBufferReleasable* owned = img(self)->owned;
    // A borrowed image (from a stream buffer) has no buffer of its own to store into.
    if (!owned) return raise_not_owning_image();
    long long op = 0, format = 0;
    if (!to_enum_int(a.obj(0), "EZtOperationType", false, op) ||
        !to_enum_int(a.obj(1), "EZtPixelFormatNamingConvention", true, format))
        return nullptr;
    // The destination's format is taken whole: one the library's 32 bits cannot hold is refused, not cut to
    // another format.
    if (format < 0) return raise_negative_unsigned("uint32_t");
    // Example: 2**32 is refused as too large, and -1 earlier as a negative unsigned value; both
    // are refused rather than wrapped.
    if (format > UINT32_MAX) return raise_too_large("uint32_t");
    IZtImage* first = image_arg(a.obj(2));
    // The images are converted in order, so only the first bad argument is reported.
    IZtImage* second = first ? image_arg(a.obj(3)) : nullptr;
    if (!second) return nullptr;
    return guarded([&] {
        // Uses the `owned` taken at the check above, not the field, which a release during
        // argument conversion may have cleared.
        owned->StoreComputedImage(static_cast<Tarvo::EZtOperationType_t>(op),
                                  static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(static_cast<uint32_t>(format)),
                                  first, second);
        return none();
    });
}

// Whether the items of `data` are the bytes of its buffer: its item access is the exporting type's own
// (a Python subclass may redefine what an index gives) and its buffer is one C-contiguous dimension of
// unsigned bytes, `count` long. Then one copy of the buffer gives what the copy item by item gives.
bool items_are_buffer(PyObject* data, Py_ssize_t count, Py_buffer& view) {
    // Interned once for the life of the process; if interning failed, every call falls back to the
    // item-by-item copy.
    static PyObject* getitem = PyUnicode_InternFromString("__getitem__");
    if (!getitem || !PyObject_CheckBuffer(data)) return false;
    // A slot wrapper here means the type's item access comes from its C slot. bytes and bytearray
    // pass; a Python subclass defining __getitem__ finds a function instead and is copied item by
    // item.
    PyObject* access = _PyType_Lookup(Py_TYPE(data), getitem);  // borrowed
    if (!access || !Py_IS_TYPE(access, &PyWrapperDescr_Type)) return false;
    // A buffer that cannot be had C-contiguous is not an error here: the error is cleared and the
    // slower copy runs.
    if (PyObject_GetBuffer(data, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return PyErr_Clear(), false;
    // The buffer protocol gives a null format for plain unsigned bytes.
    const char* f = view.format ? view.format : "B";
    // Example: "<B" becomes "B"; a byte-order prefix means nothing for one-byte items.
    if (*f == '@' || *f == '=' || *f == '<' || *f == '>' || *f == '!') ++f;  // one byte has no order
    // A 2-D buffer, or one with itemsize 2, fails this test and is released below.
    if (view.ndim == 1 && view.itemsize == 1 && std::strcmp(f, "B") == 0 && view.len == count) return true;
    // On rejection the view is released here; on acceptance the caller releases it after copying.
    PyBuffer_Release(&view);
    return false;
}

// A frame shaped (height, width, channels) is the usual mistake: its length is its first dimension.
PyObject* raise_length(PyObject* data, size_t need) {
    Py_buffer view;
    int dims = 1;
    // Example: a frame shaped (480, 640, 3) has length 480 and three dimensions;
    // raise_image_data_length receives both the length needed and that dimension count.
    if (PyObject_CheckBuffer(data) && PyObject_GetBuffer(data, &view, PyBUF_STRIDES) == 0) {
        dims = view.ndim;
        PyBuffer_Release(&view);
    }
    // Clears any error from the buffer request, so only the length error is raised.
    PyErr_Clear();
    return raise_image_data_length(need, dims);
}

// The copy reads each item as a byte, so any sequence of integers 0 to 255 serves; its length must be the
// image's line pitch times its height exactly. A flat buffer of unsigned bytes is copied whole.
PyObject* create_from_data(PyObject*, const Args& a) {
    Ref keep = Ref::steal(make(kPyZtImageSpec));
    if (!keep) return nullptr;
    // Compared with 1 by Python's <, so 0, negative values and 0.5 are all refused as not positive
    // before integer conversion.
    bool small = false, small_h = false;
    if (!less_than_one(a.obj(0), small) || !less_than_one(a.obj(1), small_h)) return nullptr;
    if (small || small_h) return raise_not_positive("image_width and image_height");
    long long format = 0;
    // Must be an actual member of the enum; a plain integer is refused with ValueError naming
    // image_pixel_format.
    if (!member_value(a.obj(2), "EZtPixelFormatNamingConvention", "image_pixel_format", format)) return nullptr;
    if (format == 0xFFFFFFFFLL) return raise_unsupported_format("image_pixel_format");
    unsigned long long w = 0, h = 0;
    // Converted to unsigned 64-bit only after the positivity check, capped at SIZE_MAX.
    if (!to_uint64(a.obj(0), "size_t", w, SIZE_MAX) || !to_uint64(a.obj(1), "size_t", h, SIZE_MAX)) return nullptr;
    Ref image = Ref::steal(owning_image([&](Tarvo::IZtImageBuffer* b) {
        b->CreateBuffer(w, h, static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(static_cast<uint32_t>(format)),
                        Tarvo::EZtMemoryInitialization_t::FilledWith0);
    }));
    // With no data the image stays zero-filled (FilledWith0).
    if (!image || a.is_none(3)) return image.release();
    IZtImage* i = img(image.get())->image;
    size_t need = 0;
    uint8_t* base = nullptr;
    if (!guarded(
            [&] {
                // The length is line pitch times height, not width times pixel size, so any
                // padding at the end of each line must be in the data. Example: pitch 1920 and
                // height 480 need 921600 items.
                need = i->GetImageLinePitch() * h;
                base = static_cast<uint8_t*>(i->GetImageBuffer());
                return true;
            },
            false))
        return nullptr;
    // An object without a length raises here, and that error propagates.
    const Py_ssize_t n = PyObject_Length(a.obj(3));
    if (n < 0) return nullptr;
    if (static_cast<size_t>(n) != need) return raise_length(a.obj(3), need);
    Py_buffer view;
    if (items_are_buffer(a.obj(3), n, view)) {
        // `need` equals view.len, which items_are_buffer checked against the length `n`.
        std::memcpy(base, view.buf, need);
        PyBuffer_Release(&view);
        return image.release();
    }
    // Each item must be an integer from 0 to 255. A value of 256 raises, and dropping `image` then
    // gives its buffer back.
    for (size_t k = 0; k < need; ++k) {
        Ref item = Ref::steal(PySequence_GetItem(a.obj(3), static_cast<Py_ssize_t>(k)));
        unsigned long long v = 0;
        if (!item || !to_uint64(item.get(), "uint8_t", v, 255)) return nullptr;
        base[k] = static_cast<uint8_t>(v);
    }
    return image.release();
}

PyObject* release(PyObject* self, const Args&) {
    ImageObj* o = img(self);
    // A borrowed image, or one already released, returns None without effect.
    if (!o->owned) Py_RETURN_NONE;
    // `owned` and `image` are cleared before the give-back, so code running during it sees an
    // empty image and a repeated release does nothing.
    Tarvo::IZtImageBufferReleasable* b = std::exchange(o->owned, nullptr);
    o->image = nullptr;
    // The views it handed out die now; the buffer goes back once no call still inside the library uses it.
    if (o->cell) return give_back(b, o->cell) ? none() : nullptr;
    return guarded([&] {
        b->Release();
        return none();
    });
}

// The context manager yields the image itself.
PyObject* enter(PyObject* self, const Args&) { return Py_NewRef(self); }

// Passed to call_operation by __exit__ and finalize.
const MethodDef kReleaseDef{"release", release};

PyObject* exit(PyObject* self, const Args&) {
    // The exception arguments are ignored. Returning None, which is falsy, lets any exception in
    // the with-block propagate.
    Ref r = Ref::steal(call_operation(self, kReleaseDef, {}));
    return r ? none() : nullptr;
}

bool less_than_one(PyObject* o, bool& out) {
    Ref one = Ref::steal(PyLong_FromLong(1));
    // A failed comparison (e.g. str against int) gives -1, so the function returns false with
    // Python's error set; `out` is true only on a definite True.
    int r = one ? PyObject_RichCompareBool(o, one.get(), Py_LT) : -1;
    out = r == 1;
    return r >= 0;
}

// The value of `o` when it is a member of `enum_name`; a ValueError naming argument `arg` otherwise.
bool member_value(PyObject* o, const char* enum_name, const char* arg, long long& out) {
    PyObject* cls = lookup_global(enum_name);
    if (!cls) return false;
    // A failed isinstance check returns false with its error set; a non-member raises ValueError
    // naming `arg`.
    int is = PyObject_IsInstance(o, cls);
    if (is < 0) return false;
    if (!is) return raise_not_member(arg, enum_name), false;
    return to_enum_int(o, enum_name, true, out);
}

// Same checks as create_from_data, plus the initialization member, which defaults to
// EZtMemoryInitialization.DoNothing.
PyObject* create_buffer(PyObject*, const Args& a) {
    bool small = false, small_h = false;
    if (!less_than_one(a.obj(0), small) || !less_than_one(a.obj(1), small_h)) return nullptr;
    if (small || small_h) return raise_not_positive("width and height");
    long long format = 0, init = 0;
    if (!member_value(a.obj(2), "EZtPixelFormatNamingConvention", "pixel_format", format)) return nullptr;
    if (format == 0xFFFFFFFFLL) return raise_unsupported_format("pixel_format");
    if (!member_value(a.obj(3), "EZtMemoryInitialization", "initialize_memory", init)) return nullptr;
    unsigned long long w = 0, h = 0;
    if (!to_uint64(a.obj(0), "size_t", w, SIZE_MAX) || !to_uint64(a.obj(1), "size_t", h, SIZE_MAX)) return nullptr;
    return owning_image([&](Tarvo::IZtImageBuffer* b) {
        b->CreateBuffer(w, h, static_cast<Tarvo::EZtPixelFormatNamingConvention_t>(static_cast<uint32_t>(format)),
                        static_cast<Tarvo::EZtMemoryInitialization_t>(init));
    });
}

#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtImage", name, type, what)
// Every property is read-only (no setter); all except is_releasable raise on a dead image.
constexpr PropDef kProps[] = {
    {"width", size_prop<&IZtImage::GetImageWidth>, nullptr, DOC("width", "int", "Width of the image in pixels.")},
    {"height", size_prop<&IZtImage::GetImageHeight>, nullptr, DOC("height", "int", "Height of the image in pixels.")},
    {"line_pitch", size_prop<&IZtImage::GetImageLinePitch>, nullptr,
     DOC("line_pitch", "int", "Number of bytes within one line")},
    {"plane_pitch", size_prop<&IZtImage::GetImagePlanePitch>, nullptr,
     DOC("plane_pitch", "int", "Number of bytes within one plane")},
    {"pixel_format", pixel_format, nullptr,
     DOC("pixel_format", "EZtPixelFormatNamingConvention", "Pixel format of the image.")},
    {"is_releasable", is_releasable, nullptr,
     DOC("is_releasable", "bool", "True if the image owns its memory and release() gives it back.")},
};
#undef DOC

constexpr Param kExitParams[] = {{"exc_type"}, {"exc_val"}, {"exc_tb"}};
constexpr Param kImageParam[] = {{"image", Conv::Instance, {}, "PyZtImage", "PyZtImage", true}};
constexpr Param kRoiParams[] = {
    {"pos_x", Conv::SizeT}, {"pos_y", Conv::SizeT}, {"width", Conv::SizeT}, {"height", Conv::SizeT}};
constexpr Param kPositionParams[] = {{"pos_x", Conv::SizeT}, {"pos_y", Conv::SizeT}};
constexpr Param kComponentParam[] = {{"pixelcomponent"}};
constexpr Param kImportParams[] = {{"pixelcomponent"}, {"image", Conv::Instance, {}, "PyZtImage", "PyZtImage", true}};
constexpr Param kComputeParams[] = {{"operation_type"},
                                    {"pixel_format"},
                                    {"image1", Conv::Instance, {}, "PyZtImage", "PyZtImage", true},
                                    {"image2", Conv::Instance, {}, "PyZtImage", "PyZtImage", true}};
constexpr Param kFromDataParams[] = {
    {"image_width"}, {"image_height"}, {"image_pixel_format"}, {"image_data", Conv::Object, dNone}};
constexpr Param kCreateBufferParams[] = {
    {"width"},
    {"height"},
    {"pixel_format"},
    {"initialize_memory", Conv::Object, dMember("EZtMemoryInitialization.DoNothing")}};

// create_from_data and create_buffer are static (Kind::Static) and take no instance.
constexpr MethodDef kMethods[] = {
    {"__enter__", enter},
    {"__exit__", exit, kExitParams},
    {"release", release, {}, "\n        Release resource of the image if the image is releasable.\n        "},
    {"create_from_data", create_from_data, kFromDataParams,
     "\n        Create an image with its own memory from data.\n\n        The data will be copied to the PyZtImage.\n\n"
     "        :param int image_width: Width in pixels.\n        :param int image_height: Height in pixels.\n        "
     ":param EZtPixelFormatNamingConvention image_pixel_format: Pixel format.\n        :param image_data: Bytes of "
     "the image, line pitch x height long (None: zeros).\n        :rtype: PyZtImage\n        ",
     nullptr, Kind::Static},
    {"create_buffer", create_buffer, kCreateBufferParams,
     "\n        Create an image with its own memory.\n\n        :param int width: Width in pixels.\n        :param int "
     "height: Height in pixels.\n        :param EZtPixelFormatNamingConvention pixel_format: Pixel format.\n        "
     ":param EZtMemoryInitialization initialize_memory: How the memory is filled.\n        :rtype: PyZtImage\n        ",
     nullptr, Kind::Static},
    {"get_image_data",
     get_image_data,
     {},
     "\n        Get the image data as a writable memory view, without copying.\n\n        The view keeps the "
     "memory alive. A view of a stream buffer's image shows what the stream\n        writes next into that memory "
     "once the buffer was released.\n        "},
    {"get_roi_image", get_roi_image, kRoiParams,
     "\n        Get a copy of a region of the image.\n\n        :param int pos_x: Left of the region.\n        :param "
     "int pos_y: Top of the region.\n        :param int width: Width of the region.\n        :param int height: "
     "Height of the region.\n        ",
     "PyZtImage"},
    {"get_pixel_component_value", get_pixel_component_value, kPositionParams,
     "\n        Get the component values of one pixel.\n\n        :param int pos_x: X position.\n        :param int "
     "pos_y: Y position.\n        ",
     "PyZtPixelComponentValue"},
    {"clone",
     clone,
     {},
     "\n        Clone the image.\n\n        This function performs a deep copy.\n        ",
     "PyZtImage"},
    {"clear_component_data", clear_component_data, kComponentParam,
     "\n        Clear the data of a component.\n\n        :param EZtPixelComponent pixelcomponent: The component.\n"
     "        "},
    {"import_component_data", import_component_data, kImportParams,
     "\n        Imports monochrome image data as data of the specified component.\n\n        :param EZtPixelComponent "
     "pixelcomponent: The component.\n        :param PyZtImage image: The monochrome image.\n        "},
    {"export_component_data", export_component_data, kComponentParam,
     "\n        Exports the data of the specified component as monochrome image data.\n\n        :param "
     "EZtPixelComponent pixelcomponent: The component.\n        ",
     "PyZtImage"},
    {"is_same_image", is_same_image, kImageParam,
     "\n        Compare with another image.\n\n        :param PyZtImage image: The other image.\n        :return: True "
     "if there is a match, false otherwise.\n        ",
     "bool"},
    {"store_computed_image", store_computed_image, kComputeParams,
     "\n        Store the result of an operation on two images into this image.\n\n        :param EZtOperationType "
     "operation_type: The operation.\n        :param EZtPixelFormatNamingConvention pixel_format: Pixel format of the "
     "destination image.\n        :param PyZtImage image1: First image.\n        :param PyZtImage image2: Second "
     "image.\n        "},
};

}  // namespace

void ImageObj::finalize(PyObject* self) {
    // A failing release is reported as unraisable; if `owned` is still set afterwards, ~ImageObj
    // gives it back.
    Ref r = Ref::steal(call_operation(self, kReleaseDef, {}));
    if (!r) report_unraisable("pelkora.pelkora.PyZtImage.__dealloc__");
}

IZtImage* image::image_arg(PyObject* o) {
    // None is checked first, so it raises the TypeError naming PyZtImage; any other object goes
    // through live_image.
    if (o == Py_None) return raise_cannot_convert(o, "pelkora.pelkora.PyZtImage"), nullptr;
    return live_image(o);
}

PyObject* image::new_owning_image(const std::function<void(Tarvo::IZtImageBuffer*)>& fill) {
    // Wraps the template for callers in other files, with `fill` passed as a std::function.
    return owning_image(fill);
}

PyObject* image::held_memory_view(Tarvo::IZtReleasable* hold, void* base, Py_ssize_t size, bool writable) {
    auto* e = PyObject_New(ExporterObj, g_exporter);
    if (!e) {
        // Ownership of the hold was passed in, so it is released here when the exporter cannot be
        // made.
        hold->Release();
        return nullptr;
    }
    e->hold = hold;
    e->base = base;
    e->size = size;
    e->writable = writable;
    // The exporter's own reference is dropped on return. The memory view then keeps it through
    // getbuffer; if making the view fails, dropping the exporter releases the hold.
    Ref exporter = Ref::steal(reinterpret_cast<PyObject*>(e));
    return PyMemoryView_FromObject(exporter.get());
}

// `owned` stays null, so release() is a no-op and is_releasable is False; the copied cell ties the
// image's liveness to its buffer.
PyObject* image::new_borrowed_image(IZtImage* image, const Cell& cell) {
    Ref view = Ref::steal(make(kPyZtImageSpec));
    if (!view) return nullptr;
    img(view.get())->image = image;
    img(view.get())->cell = cell;
    return view.release();
}

int image::bind_image(PyObject*) {
    // Creates the exporter type only on the first call; later calls reuse it, and the argument is
    // unused.
    if (!g_exporter) g_exporter = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kExporterSpec));
    return g_exporter ? 0 : -1;
}

namespace {
constexpr const char* kOps[] = {"_null",
                                "release",
                                "get_image_data",
                                "get_roi_image",
                                "get_pixel_component_value",
                                "clone",
                                "clear_component_data",
                                "import_component_data",
                                "export_component_data",
                                "is_same_image",
                                "store_computed_image"};
}

// Gives ImageObj's hooks, the read-only properties, the operation names and the methods table to
// the shared class machinery.
extern const ClassSpec kPyZtImageSpec{
    .name = "PyZtImage",
    .hooks = hooks<ImageObj>(),
    .doc = "\n    Class for image.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
