// stream_buffer.cpp — PyZtStreamBuffer, one filled buffer of a data stream: its information, image and
// chunk node map (views that die with the buffer's release, since the buffer then goes back to the queue),
// and its release back to the stream.
#include "GenICam/GenApi/views.h"
#include "Tarvo/tl/module_wrapper.h"
#include "Tarvo/image/image.h"

namespace pelkora {

using namespace core;
using namespace tl;
using Tarvo::IZtStreamBuffer;

namespace {

// The image view borrows the buffer's image and carries the buffer's cell, so it stops reaching
// the library once the buffer is released, as the method's doc says.
PyObject* get_image(PyObject* self, const Args&) {
    auto* b = live<IZtStreamBuffer>(self);
    if (!b) return nullptr;
    Tarvo::IZtImage* image = nullptr;
    if (!guarded(
            [&] {
                image = b->GetIZtImage();
                return true;
            },
            false))
        return nullptr;
    return image::new_borrowed_image(image, mod(self)->ev.cell);
}

// A buffer without chunks makes the library call fail inside guarded, which becomes the exception
// the doc mentions; the node map carries the buffer's cell.
PyObject* get_chunk_nodemap(PyObject* self, const Args&) {
    auto* b = live<IZtStreamBuffer>(self);
    if (!b) return nullptr;
    GenApi::INodeMap* map = nullptr;
    if (!guarded(
            [&] {
                map = b->GetChunkINodeMap();
                return true;
            },
            false))
        return nullptr;
    return genapi::new_nodemap(map, mod(self)->ev.cell);
}

// Whether the wrapper held the buffer is read before release_module runs, so the check reflects
// the state at the call.
PyObject* release(PyObject* self, const Args&) {
    const bool held = mod(self)->held != nullptr;
    Ref r = Ref::steal(release_module(self));
    // Only a buffer this wrapper owned drops its stream after a successful release; a view that
    // only borrowed its buffer (made for an event) keeps its parent.
    if (r && held) set_field(mod(self)->parent, Py_None);
    return r.release();
}

#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtStreamBuffer", name, type, what)
// datastream checks liveness before returning the parent, so a released buffer raises ValueError
// instead of yielding None.
constexpr PropDef kProps[] = {
    {"datastream", field_prop<IZtStreamBuffer, &ModuleObj::parent>, nullptr,
     DOC("datastream", "PyZtDataStream", "Data stream the buffer belongs to.")},
    {"port", port_prop<&IZtStreamBuffer::GetIZtPort>, nullptr,
     DOC("port", "PyZtPort", "GenTL port of the stream buffer.")},
    {"info", info_prop<&IZtStreamBuffer::GetIZtStreamBufferInfo>, nullptr,
     DOC("info", "PyZtStreamBufferInfo", "Stream buffer information.")},
};
#undef DOC

// __exit__ goes through the method table to this class's own release, so a with block also drops
// the stream reference.
constexpr MethodDef kMethods[] = {
    {"__exit__", wrapper_exit, kExitParams,
     "\n        Release the stream buffer at the end of a with block.\n        "},
    {"release",
     release,
     {},
     "\n        Release the resource used by the StreamBuffer module.\n\n        Registered callbacks are "
     "deregistered.\n        "},
    {"get_image",
     get_image,
     {},
     "\n        Get the image of the buffer.\n\n        The image is valid until the buffer is released.\n        ",
     "PyZtImage"},
    {"get_chunk_nodemap",
     get_chunk_nodemap,
     {},
     "\n        Get the chunk nodemap if the buffer contains chunk.\n\n        Otherwise, an exception is raised.\n"
     "        ",
     "PyNodeMap"},
    {"start_event_acquisition", wrapper_start_events, {}, kStartEventsDoc},
    {"stop_event_acquisition", wrapper_stop_events, {}, kStopEventsDoc},
};

// Internal operation table, including the four callback operations that registration binds for
// stream buffers.
constexpr const char* kOps[] = {"_null",
                                "_init_pointer",
                                "release",
                                "get_image",
                                "get_chunk_nodemap",
                                "start_event_acquisition",
                                "stop_event_acquisition",
                                "register_callback",
                                "deregister_callback",
                                "deregister_callbacks",
                                "get_registered_callbacks"};

}  // namespace

// The buffer owns its SDK object (owns is true), and its release is this file's release, so
// destruction also clears the parent.
extern const tl::ModuleKind tl::kStreamBufferKind{SourceKey::StreamBuffer, &kPyZtStreamBufferSpec,
                                                  &kPyZtStreamBufferInfoSpec, true, release};
// Built on the base module class with the shared ModuleObj layout; liveness, release and the port
// and info views come from module_wrapper.
extern const ClassSpec kPyZtStreamBufferSpec{
    .name = "PyZtStreamBuffer",
    .base = &kPyZtBaseModuleSpec,
    .hooks = hooks<ModuleObj>(),
    .doc = "\n    Class for GenTL StreamBuffer.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
