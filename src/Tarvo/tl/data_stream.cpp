// data_stream.cpp — PyZtDataStream, one acquisition engine of a camera: start and stop, the buffers it
// hands out (retrieve_buffer), its buffer count, rates, information and port.
#include "Tarvo/tl/module_wrapper.h"
#include "Tarvo/common/sliced_wait.h"

#include <algorithm>
#include <chrono>

#include "pelkora_sdk/waits.h"

namespace pelkora {

using namespace core;
using namespace tl;
using Tarvo::IZtDataStream;

namespace {

// The stream and what it was opened through (its device, that device's interface and system) are all still
// there: the release of any of them ends a wait on the stream.
bool owners_alive(PyObject* self) {
    // A wrapper that is null or None counts as alive, since there is nothing to lose. Any other
    // wrapper is alive while its event source is still usable through its cell.
    auto alive = [](PyObject* m) { return !m || m == Py_None || usable(mod(m)->ev.source, mod(m)->ev.cell); };
    // The stream's parent field holds the device wrapper that opened it, which may be None.
    PyObject* device = mod(self)->parent;
    if (!alive(self) || !alive(device)) return false;
    // With no device, the stream's own check decides. Otherwise the device's parent and its
    // interface must both be alive. Example: the stream and device are usable but the interface
    // was released, so the result is false and a pending retrieve_buffer is aborted.
    return !device || device == Py_None || (alive(mod(device)->parent) && alive(mod(device)->interface));
}

// Setter for buffer_count. It returns 0 on success, and -1 with a Python error set on failure, as
// property setters must.
int set_buffer_count(PyObject* self, PyObject* value) {
    auto* s = live<IZtDataStream>(self);
    unsigned long long n = 0;
    // SIZE_MAX is the upper bound given to to_uint64, so a negative or too-large number fails here
    // before the library is reached.
    if (!s || !to_uint64(value, "size_t", n, SIZE_MAX)) return -1;
    // The second argument, -1, is what guarded yields when the library call fails.
    return guarded(
        [&] {
            s->SetNumBuffers(n);
            return 0;
        },
        -1);
}

// Argument 0 is the frame count and argument 1 the start flags. The flags are checked against
// ETLAcqStartFlags before anything reaches the library.
PyObject* start_acquisition(PyObject* self, const Args& a) {
    auto* s = live<IZtDataStream>(self);
    long long flags = 0;
    if (!s || !to_enum_int(a.obj(1), "ETLAcqStartFlags", false, flags)) return nullptr;
    const uint64_t count = a.u64(0);
    // The library call runs through the stream's cell without the interpreter lock. A false result
    // from unlocked becomes nullptr; otherwise None is returned.
    return unlocked(mod(self)->ev.cell, [&] { s->StartAcquisition(count, static_cast<int32_t>(flags)); }) ? none()
                                                                                                          : nullptr;
}

PyObject* stop_acquisition(PyObject* self, const Args& a) {
    auto* s = live<IZtDataStream>(self);
    long long flags = 0;
    // Here the flags are argument 0, checked against ETLAcqStopFlags.
    if (!s || !to_enum_int(a.obj(0), "ETLAcqStopFlags", false, flags)) return nullptr;
    return unlocked(mod(self)->ev.cell, [&] { s->StopAcquisition(static_cast<int32_t>(flags)); }) ? none() : nullptr;
}

// Argument 0 is the time-out in milliseconds and argument 1 the time-out handling, which is
// checked against EZtTimeoutHandling.
PyObject* retrieve_buffer(PyObject* self, const Args& a) {
    auto* s = live<IZtDataStream>(self);
    if (!s) return nullptr;
    // The result wrapper is made before waiting. If creating it fails, the call ends before any
    // buffer is taken from the library.
    Ref buffer = Ref::steal(make(kPyZtStreamBufferSpec));
    long long handling = 0;
    if (!buffer || !to_enum_int(a.obj(1), "EZtTimeoutHandling", false, handling)) return nullptr;
    Tarvo::IZtStreamBufferReleasable* r = nullptr;
    // The starting point is taken once: a stop, a release or a loss landing between two slices still ends
    // the wait, as does a release of the stream's device or system.
    const uint64_t since = pelkora_sdk::WakePoint();
    // Only the stream's own cell is held during each slice of the wait.
    const Cell cells[] = {mod(self)->ev.cell};
    // Before each slice the check runs. When owners_alive is false, raise_aborted sets the error
    // and the wait ends with a false result, so nullptr is returned.
    if (!common::wait_for(
            cells, [self] { return owners_alive(self) || raise_aborted("IZtDataStream::RetrieveBuffer"); },
            static_cast<uint32_t>(a.u64(0)), static_cast<int32_t>(handling),
            [s, since](uint32_t ms, int32_t h) {
                return pelkora_sdk::RetrieveBufferSince(s, since, ms, static_cast<Tarvo::EZtTimeoutHandling_t>(h));
            },
            r))
        return nullptr;
    // A successful wait that leaves r null means the time-out passed, so None is returned.
    if (!r) Py_RETURN_NONE;
    // The buffer is bound with this stream wrapper as its owner.
    return bind_buffer(buffer.get(), r, self);
}

// DOC fills in the class name for the read-only property docstrings. buffer_count uses the
// read-write form because it has a setter.
#define DOC(name, type, what) PELKORA_INFO_DOC("PyZtDataStream", name, type, what)
// device reads the parent field kept in the module object rather than asking the library.
constexpr PropDef kProps[] = {
    {"device", field_prop<IZtDataStream, &ModuleObj::parent>, nullptr,
     DOC("device", "PyZtDevice", "Device that opened the data stream.")},
    {"port", port_prop<&IZtDataStream::GetIZtPort>, nullptr, DOC("port", "PyZtPort", "GenTL port of the data stream.")},
    {"info", info_prop<&IZtDataStream::GetIZtDataStreamInfo>, nullptr,
     DOC("info", "PyZtDataStreamInfo", "Data stream information.")},
    {"buffer_count", module_value<&IZtDataStream::GetNumBuffers>, set_buffer_count,
     PELKORA_RW_DOC("PyZtDataStream", "buffer_count", "int", "Number of buffers the data stream uses.")},
    {"is_grabbing", module_value<&IZtDataStream::IsGrabbing>, nullptr,
     DOC("is_grabbing", "bool", "True while the acquisition engine runs.")},
    {"current_fps", module_value<&IZtDataStream::GetCurrentFPS>, nullptr,
     DOC("current_fps", "float", "Current frame rate in frames per second.")},
    {"current_bps", module_value<&IZtDataStream::GetCurrentBPS>, nullptr,
     DOC("current_bps", "float", "Current data rate in bytes per second.")},
};
#undef DOC

// __exit__ releases the stream, so a with block ends its use.
constexpr MethodDef kMethods[] = {
    {"__exit__", wrapper_exit, kExitParams, "\n        Release the data stream at the end of a with block.\n        "},
    {"release", wrapper_release, {}, "\n        Release the resource used by this PyZtDataStream module.\n        "},
    {"retrieve_buffer", retrieve_buffer, kRetrieveParams,
     "\n        Retrieve a filled buffer.\n\n        :param int timeout: Time-out in milliseconds.\n        :param "
     "EZtTimeoutHandling handling_timeout: What happens on a time-out.\n        :return: The stream buffer module or "
     "None if timeout.\n        :rtype: PyZtStreamBuffer\n        ",
     "PyZtStreamBuffer"},
    {"start_acquisition", start_acquisition, kStartParams,
     "\n        Start the acquisition engine.\n\n        :param int num_to_acquire: Number of frames to acquire. The "
     "acquisition will stop after reaching this number.\n        :param ETLAcqStartFlags start_flags: Start flags.\n"
     "        "},
    {"stop_acquisition", stop_acquisition, kStopParams,
     "\n        Stop the acquisition engine.\n\n        :param ETLAcqStopFlags stop_flags: Stop flags.\n        "},
    {"start_event_acquisition", wrapper_start_events, {}, kStartEventsDoc},
    {"stop_event_acquisition", wrapper_stop_events, {}, kStopEventsDoc},
};

// The callback names in this table have no entry in kMethods here.
constexpr const char* kOps[] = {"_null",
                                "_init_pointer",
                                "release",
                                "retrieve_buffer",
                                "start_acquisition",
                                "stop_acquisition",
                                "start_event_acquisition",
                                "stop_event_acquisition",
                                "register_callback",
                                "deregister_callback",
                                "deregister_callbacks",
                                "get_registered_callbacks"};

}  // namespace

// Links the data-stream source key to this class and its info class, with wrapper_release as the
// release routine.
extern const tl::ModuleKind tl::kDataStreamKind{SourceKey::DataStream, &kPyZtDataStreamSpec, &kPyZtDataStreamInfoSpec,
                                                true, wrapper_release};
// The base is the shared module spec, and the object layout is ModuleObj.
extern const ClassSpec kPyZtDataStreamSpec{
    .name = "PyZtDataStream",
    .base = &kPyZtBaseModuleSpec,
    .hooks = hooks<ModuleObj>(),
    .doc = "\n    Class for GenTL DataStream module.\n    ",
    .props = kProps,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
