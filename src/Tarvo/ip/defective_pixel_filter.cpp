// defective_pixel_filter.cpp — PyZtDefectivePixelDetectionFilter and its results: a detection result
// (status and a list of records) and one record per defective pixel. Results are copies: they stay
// valid after the filter is gone.
#include "Tarvo/ip/kinds.h"

#include <algorithm>
#include <memory>
#include <new>

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtDefectivePixelDetectionFilter;
using Tarvo::ZtDefectivePixelRecord;

namespace {

// ---- PyZtDefectivePixelInformation --------------------------------------------------------------------------

struct InfoObj : ObjectBase {
    // Unsigned 64-bit, so these fields match the u64 reads in fill and the two "K" conversions
    // that get_detection_result passes to the constructor.
    unsigned long long pos_x = 0, pos_y = 0;
    double evaluation_value = 0, reference_value = 0, delta_ratio = 0;

    // value_new parses these rows as "__cinit__" in this order, and fill reads the converted
    // values by index 0 to 4. Reordering the rows therefore means reordering fill and the "KKddd"
    // call as well. Every value defaults to 0, so a bare constructor call gives an all-zero
    // record.
    static constexpr Param kParams[] = {{"vpos_x", Conv::SizeT, dInt(0)},
                                        {"vpos_y", Conv::SizeT, dInt(0)},
                                        {"vevaluation_value", Conv::Double, dInt(0)},
                                        {"vreference_value", Conv::Double, dInt(0)},
                                        {"vdelta_ratio", Conv::Double, dInt(0)}};
    // Stores each parsed argument by its position in kParams. The object has no other setter, so
    // these values stay fixed after construction.
    void fill(const Args& a) {
        pos_x = a.u64(0);
        pos_y = a.u64(1);
        evaluation_value = a.f64(2);
        reference_value = a.f64(3);
        delta_ratio = a.f64(4);
    }
};

// One getter per data member, chosen by a pointer to member, so every property in kInfoProps is
// this one function instantiated for a different field. The value is converted again on each read.
template <auto Field>
PyObject* field(PyObject* self) {
    return common::to_python(as<InfoObj>(self)->*Field);
}

// Every setter is null, so the five attributes are read-only from Python.
constexpr PropDef kInfoProps[] = {
    {"pos_x", field<&InfoObj::pos_x>, nullptr,
     PELKORA_INFO_DOC("PyZtDefectivePixelInformation", "pos_x", "int", "Horizontal position.")},
    {"pos_y", field<&InfoObj::pos_y>, nullptr,
     PELKORA_INFO_DOC("PyZtDefectivePixelInformation", "pos_y", "int", "Vertical position.")},
    {"evaluation_value", field<&InfoObj::evaluation_value>, nullptr,
     PELKORA_INFO_DOC("PyZtDefectivePixelInformation", "evaluation_value", "float", "Evaluation value of the pixel.")},
    {"reference_value", field<&InfoObj::reference_value>, nullptr,
     PELKORA_INFO_DOC("PyZtDefectivePixelInformation", "reference_value", "float", "Reference value for evaluation.")},
    {"delta_ratio", field<&InfoObj::delta_ratio>, nullptr,
     PELKORA_INFO_DOC("PyZtDefectivePixelInformation", "delta_ratio", "float", "Delta ratio.")},
};

// ---- PyZtDefectivePixelDetectionResult ----------------------------------------------------------------------

struct ResultObj : ObjectBase {
    // Raw status integer from the library. It stays 0 until get_detection_result stores the value
    // from its latest call.
    int32_t status = 0;
    // Made by cinit, filled by get_detection_result and dropped by the destructor.
    PyObject* pixels = nullptr;  // the result's own list

    // When PyList_New fails, pixels stays null and this returns -1 with the error already set. A
    // result that was constructed successfully therefore always holds a list, which
    // detected_pixels relies on.
    static int cinit(PyObject* self) {
        as<ResultObj>(self)->pixels = PyList_New(0);
        return as<ResultObj>(self)->pixels ? 0 : -1;
    }
    // Reports the one Python reference this object holds, the pixel list, to the visitor f.
    template <class F>
    static void visit(ResultObj* self, F&& f) {
        f(self->pixels);
    }
    // Py_CLEAR also accepts a null pointer, so a result whose cinit failed is destroyed without
    // error.
    ~ResultObj() { Py_CLEAR(pixels); }
};

// Converts the stored integer to a member of the named Python enumeration on every read.
PyObject* detection_status(PyObject* self) {
    return enum_result("EZtDefectivePixelDetectionStatus", as<ResultObj>(self)->status);
}
// Returns the result's own list, not a copy, so changes a caller makes to it are seen by later
// reads of detected_pixels.
PyObject* detected_pixels(PyObject* self) { return Py_NewRef(as<ResultObj>(self)->pixels); }

constexpr PropDef kResultProps[] = {
    {"detection_status", detection_status, nullptr,
     PELKORA_INFO_DOC("PyZtDefectivePixelDetectionResult", "detection_status", "EZtDefectivePixelDetectionStatus",
                      "Status of the detection.")},
    {"detected_pixels", detected_pixels, nullptr,
     PELKORA_INFO_DOC("PyZtDefectivePixelDetectionResult", "detected_pixels", "list",
                      "List of PyZtDefectivePixelInformation of the detected pixels.")},
};

// ---- the filter ---------------------------------------------------------------------------------------------

PyObject* get_detection_result(PyObject* self, const Args&) {
    // Stops with null, before anything is created, when the wrapped filter is not usable.
    auto* p = live_as<IZtDefectivePixelDetectionFilter>(self);
    if (!p) return nullptr;
    // The result is made before the library is queried. On any later failure the Ref drops it, so
    // a half-filled result never reaches the caller.
    Ref result = Ref::steal(make(kPyZtDefectivePixelDetectionResultSpec));
    if (!result) return nullptr;
    ResultObj* r = as<ResultObj>(result.get());
    int32_t status = 0;
    uint64_t count = 0;
    // The first call passes no buffer, so only status and count are filled. For example, a count
    // of 3 leads to a buffer of three records below.
    if (!run_call<false>(self, [&] { p->GetDetectionResult(status, count, nullptr); })) return nullptr;
    r->status = status;
    // With no defects, the result carries the status and an empty list, and no buffer is
    // allocated.
    if (count == 0) return result.release();
    // The count comes from the library: refuse one whose buffer size would overflow, and allocate
    // without throwing so a huge count is a MemoryError, not a crash.
    if (count > SIZE_MAX / sizeof(ZtDefectivePixelRecord)) return PyErr_NoMemory();
    // nothrow new yields null instead of throwing, and the array form of unique_ptr frees the
    // buffer with delete[] on every return path.
    std::unique_ptr<ZtDefectivePixelRecord[]> records(new (std::nothrow) ZtDefectivePixelRecord[count]);
    if (!records) return PyErr_NoMemory();
    // Kept because the second call writes count again and may report a different number than the
    // buffer holds.
    const uint64_t allocated = count;
    if (!run_call<false>(self, [&] { p->GetDetectionResult(status, count, records.get()); })) return nullptr;
    // The second call's status replaces the first, so the result reflects the call whose records
    // are returned.
    r->status = status;
    // Records are built through the Python class itself, so each one goes through value_new and
    // its kParams parsing.
    PyObject* info_class = reinterpret_cast<PyObject*>(initialised_class(kPyZtDefectivePixelInformationSpec));
    if (!info_class) return nullptr;
    // Reads only records present on both sides. With 5 allocated and count grown to 7, 5 items are
    // made; with count shrunk to 2, only 2 are made.
    for (uint64_t k = 0; k < std::min(count, allocated); ++k) {
        const ZtDefectivePixelRecord& rec = records[k];
        // The format follows kParams order: two unsigned long long positions, then evaluation,
        // reference and delta ratio as doubles.
        Ref item = Ref::steal(PyObject_CallFunction(info_class, "KKddd", static_cast<unsigned long long>(rec.x),
                                                    static_cast<unsigned long long>(rec.y), rec.evaluation,
                                                    rec.reference, rec.delta_ratio));
        // A failed construction or append returns null, and the partly filled result is dropped
        // along with its Ref.
        if (!item || PyList_Append(r->pixels, item.get()) < 0) return nullptr;
    }
    // Hands the owned reference to the caller.
    return result.release();
}

// Enumeration name that get_threshold and set_threshold use to convert the threshold target.
constexpr char kTarget[] = "EZtDefectivePixelDetectionThresholdTarget";
constexpr char kArea[] = "EZtDefectivePixelDetectionAveragingArea";

// Fills in the class name and interface for each row. The optional last argument names an
// enumeration, and ##__VA_ARGS__ drops the trailing comma when it is absent.
#define PROP(name, type, what, G, S, ...)                                                                              \
    PELKORA_FILTER_PROP("PyZtDefectivePixelDetectionFilter", name, type, what, IZtDefectivePixelDetectionFilter, G, S, \
                        ##__VA_ARGS__)

// Only the averaging area goes through an enumeration (kArea); the two size settings are plain
// integers.
constexpr PropDef kProps[] = {
    PROP("defective_pixel_detection_averaging_area", "EZtDefectivePixelDetectionAveragingArea",
         "The area for calculating the average pixel value.", GetDefectivePixelDetectionAveragingArea,
         SetDefectivePixelDetectionAveragingArea, kArea),
    PROP("peripheral_area_size", "int", "The size of the area for calculating the average pixel value.",
         GetPeripheralAreaSize, SetPeripheralAreaSize),
    PROP("maximum_pixel_count", "int", "The maximum number of defective pixels detected.", GetMaximumPixelCount,
         SetMaximumPixelCount),
};
#undef PROP

// No conversion kind is given: get_at converts the target itself through the kTarget enumeration
// after the pointer check.
constexpr Param kTargetParam[] = {{"threshold_target"}};
// The parser converts the value to a double, and set_at reads it back with a.f64(1).
constexpr Param kSetThresholdParams[] = {{"threshold_target"}, {"value", Conv::Double, {}, "double"}};
// The shared methods come first, as PELKORA_FILTER_BASE_METHODS requires.
constexpr MethodDef kMethods[] = {
    PELKORA_FILTER_BASE_METHODS,
    {"get_detection_result",
     get_detection_result,
     {},
     "\n        Get detection results.\n\n        :rtype: PyZtDefectivePixelDetectionResult\n        ",
     "PyZtDefectivePixelDetectionResult"},
    {"clear_detection_result",
     invoke<&IZtDefectivePixelDetectionFilter::ClearDetectionResult>,
     {},
     "\n        Clear detected defective pixel information.\n        "},
    {"get_threshold", get_at<&IZtDefectivePixelDetectionFilter::GetThreshold, kTarget>, kTargetParam,
     "\n        Get the detection threshold of a target.\n\n        :param EZtDefectivePixelDetectionThresholdTarget "
     "threshold_target: Target.\n        :return: Threshold specified as a proportion of the maximum pixel value "
     "(0.0 - 1.0).\n        :rtype: float\n        ",
     "double"},
    {"set_threshold", set_at<&IZtDefectivePixelDetectionFilter::SetThreshold, kTarget>, kSetThresholdParams,
     "\n        Set the detection threshold of a target.\n\n        :param EZtDefectivePixelDetectionThresholdTarget "
     "threshold_target: Target.\n        :param float value: Threshold specified as a proportion of the maximum "
     "pixel value (0.0 - 1.0).\n        "},
};
constexpr const char* kOps[] = {"_null_check",          "_init_pointer",          "release",
                                "get_detection_result", "clear_detection_result", "get_threshold",
                                "set_threshold"};

}  // namespace

// value_hooks makes these records constructible from Python with the kParams arguments.
extern const ClassSpec kPyZtDefectivePixelInformationSpec{"PyZtDefectivePixelInformation", nullptr,
                                                          value_hooks<InfoObj>(),
                                                          "\n    Defective Pixel Information Class.\n    ", kInfoProps};
// Instances are made through make() in get_detection_result and then filled in place.
extern const ClassSpec kPyZtDefectivePixelDetectionResultSpec{
    "PyZtDefectivePixelDetectionResult", nullptr, hooks<ResultObj>(),
    "\n    Defective Pixel Detection Result Class.\n    ", kResultProps};
// The macro supplies the PyZtFilter base and the shared wrapper layout.
PELKORA_FILTER_SPEC(kPyZtDefectivePixelDetectionFilterSpec, "PyZtDefectivePixelDetectionFilter",
                    "Defective Pixel Detection Filter Class.", kProps, kOps, kMethods);

}  // namespace pelkora
