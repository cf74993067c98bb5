// sn_measurement_filter.cpp — PyZtSNMeasurementFilter: frames fed by apply_filter are measured by the
// library; retrieve_measurement_result waits for the result without the interpreter lock, in short
// slices so that Ctrl-C interrupts it, while another thread may feed the frames that complete it.
#include "Tarvo/ip/kinds.h"
#include "Tarvo/common/sliced_wait.h"

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtSNMeasurementFilter;

namespace {

constexpr char kRoiMode[] = "EZtROIMode";

PyObject* retrieve_measurement_result(PyObject* self, const Args& a) {
    auto* p = live_as<IZtSNMeasurementFilter>(self);
    long long handling;
    if (!p || !to_enum_int(a.obj(1), "EZtTimeoutHandling", false, handling)) return nullptr;
    Tarvo::IZtSNMeasurementResult* result = nullptr;
    // A release from another thread wakes the wait (the library then refuses); between slices the
    // filter's pinned call refuses a released filter with the bare ValueError.
    const core::Cell cells[] = {obj(self)->ev.cell};
    if (!common::wait_for(
            cells, [] { return true; }, static_cast<uint32_t>(a.u64(0)), static_cast<int32_t>(handling),
            [p](uint32_t ms, int32_t h) {
                return p->RetrieveMeasurementResult(ms, static_cast<Tarvo::EZtTimeoutHandling_t>(h));
            },
            result))
        return nullptr;
    return new_sn_result(result, obj(self)->ev.cell);
}

#define PROP(name, type, what, G, S, ...) \
    PELKORA_FILTER_PROP("PyZtSNMeasurementFilter", name, type, what, IZtSNMeasurementFilter, G, S, ##__VA_ARGS__)

constexpr PropDef kProps[] = {
    PROP("frame_count", "int", "Number of frames of one measurement.", GetFrameCount, SetFrameCount),
    PROP("roi_mode", "EZtROIMode", "Region of interest mode.", GetROIMode, SetROIMode, kRoiMode),
    PROP("offset_x", "int", "Horizontal offset of the region of interest.", GetOffsetX, SetOffsetX),
    PROP("offset_y", "int", "Vertical offset of the region of interest.", GetOffsetY, SetOffsetY),
    PROP("width", "int", "Width of the region of interest.", GetWidth, SetWidth),
    PROP("height", "int", "Height of the region of interest.", GetHeight, SetHeight),
};
#undef PROP

constexpr Param kRetrieveParams[] = {{"timeout_ms", Conv::UInt32, {}, "uint32_t"}, {"timeout_handling"}};
constexpr MethodDef kMethods[] = {
    PELKORA_FILTER_BASE_METHODS,
    {"clear_grabbed_image",
     invoke<&IZtSNMeasurementFilter::ClearGrabbedImage>,
     {},
     "\n        Discard the current acquired image data.\n        "},
    {"retrieve_measurement_result", retrieve_measurement_result, kRetrieveParams,
     "\n        Retrieve the measurement result.\n\n        :param int timeout_ms: Timeout [ms].\n        :param "
     "EZtTimeoutHandling timeout_handling: What a time-out does.\n        :return: The measurement result.\n"
     "        :rtype: PyZtSNMeasurementResult\n        ",
     "PyZtSNMeasurementResult"},
};
constexpr const char* kOps[] = {"_null_check", "_init_pointer", "release", "clear_grabbed_image",
                                "retrieve_measurement_result"};

}  // namespace

PELKORA_FILTER_SPEC(kPyZtSNMeasurementFilterSpec, "PyZtSNMeasurementFilter", "SN Measurement Filter Class.", kProps,
                    kOps, kMethods);

}  // namespace pelkora
