// level_adjustment_filter.cpp — PyZtLevelAdjustmentFilter (tone curves by mode, interpolation and the
// control points of each pixel component) and PyZtLevelAdjustPointInfo, one control point.
#include "Tarvo/ip/kinds.h"

#include <memory>
#include <new>
#include <vector>

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtLevelAdjustmentFilter;
using Tarvo::ZtLevelAdjustPoint;

namespace {

// The enumeration name that component_arg hands to to_enum_int with the flag false, the same way
// from_python reads other enumerations.
constexpr char kComponent[] = "EZtPixelComponent";

// ---- PyZtLevelAdjustPointInfo -------------------------------------------------------------------------------

struct PointObj : ObjectBase {
    // Both coordinates start at 0, matching the dInt(0) defaults in kParams, so a point built with
    // no arguments is (0, 0).
    double input = 0, output = 0;

    static constexpr Param kParams[] = {{"input", Conv::Double, dInt(0)}, {"output", Conv::Double, dInt(0)}};
    // Arguments are taken in kParams order, position 0 to input and 1 to output, with no range
    // check, so values outside the documented 0 - 1.0 are stored as given.
    void fill(const Args& a) {
        input = a.f64(0);
        output = a.f64(1);
    }
};

PyObject* point_input(PyObject* self) { return PyFloat_FromDouble(as<PointObj>(self)->input); }
PyObject* point_output(PyObject* self) { return PyFloat_FromDouble(as<PointObj>(self)->output); }

// Only == and != are handled; ordering operators give NotImplemented, so Python raises TypeError
// for them. A non-point `other` compares unequal rather than deferring, and since the doubles are
// compared with ==, a point holding NaN never equals itself.
PyObject* point_compare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    // The instance check may run Python code and fail; its -1 is passed on as the error.
    int is = PyObject_IsInstance(other, reinterpret_cast<PyObject*>(initialised_class(kPyZtLevelAdjustPointInfoSpec)));
    if (is < 0) return nullptr;
    const bool eq = is && as<PointObj>(self)->input == as<PointObj>(other)->input &&
                    as<PointObj>(self)->output == as<PointObj>(other)->output;
    return PyBool_FromLong(op == Py_EQ ? eq : !eq);
}

constexpr PropDef kPointProps[] = {
    {"input", point_input, nullptr,
     PELKORA_INFO_DOC("PyZtLevelAdjustPointInfo", "input", "float", "Input value of control point (0 - 1.0).")},
    {"output", point_output, nullptr,
     PELKORA_INFO_DOC("PyZtLevelAdjustPointInfo", "output", "float", "Output value of control point (0 - 1.0).")},
};
// Equality is by value, so hashing is switched off: points cannot be set members or dict keys.
const PyType_Slot kPointSlots[] = {
    {Py_tp_richcompare, reinterpret_cast<void*>(point_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
};

// ---- the filter ---------------------------------------------------------------------------------------------

bool component_arg(PyObject* o, Tarvo::EZtPixelComponent_t& out) {
    long long v;
    if (!to_enum_int(o, kComponent, false, v)) return false;
    // Going through int32_t keeps only the low 32 bits of the accepted integer before the enum
    // cast.
    out = static_cast<Tarvo::EZtPixelComponent_t>(static_cast<int32_t>(v));
    return true;
}

PyObject* get_points(PyObject* self, const Args& a) {
    auto* p = live_as<IZtLevelAdjustmentFilter>(self);
    Tarvo::EZtPixelComponent_t component{};
    if (!p) return nullptr;
    Ref list = Ref::steal(PyList_New(0));
    if (!list || !component_arg(a.obj(0), component)) return nullptr;
    uint32_t count = 0;
    // The first call passes no buffer and only reads back count, which sizes the array filled by
    // the second call.
    if (!run_call<false>(self, [&] { p->GetLevelAdjustmentCorrectionPoints(component, &count, nullptr); }))
        return nullptr;
    // A component with no points returns [] without the second library call.
    if (count == 0) return list.release();
    // The nothrow form turns a failed allocation into Python's MemoryError instead of a C++
    // exception.
    std::unique_ptr<ZtLevelAdjustPoint[]> points(new (std::nothrow) ZtLevelAdjustPoint[count]);
    if (!points) return PyErr_NoMemory();
    // The second call may rewrite count, so the allocated size is kept. If 5 points were allocated
    // and the library then reports 7, the loop below still stops at 5.
    const uint32_t allocated = count;
    if (!run_call<false>(self, [&] { p->GetLevelAdjustmentCorrectionPoints(component, &count, points.get()); }))
        return nullptr;
    PyObject* cls = reinterpret_cast<PyObject*>(initialised_class(kPyZtLevelAdjustPointInfoSpec));
    if (!cls) return nullptr;
    // Never more than was allocated, whatever count the library leaves.
    for (uint32_t k = 0; k < std::min(count, allocated); ++k) {
        // Each point is built by calling the class with two floats, so it goes through fill. A
        // failed construction or append drops the whole list, so no partial result is returned.
        Ref point = Ref::steal(PyObject_CallFunction(cls, "dd", points[k].input, points[k].output));
        if (!point || PyList_Append(list.get(), point.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* set_points(PyObject* self, const Args& a) {
    auto* p = live_as<IZtLevelAdjustmentFilter>(self);
    if (!p) return nullptr;
    PyObject* given = a.obj(1);
    // Lists, tuples and their subclasses pass this check; any other iterable is refused.
    if (!PyList_Check(given) && !PyTuple_Check(given)) return raise_points_not_sequence(given);
    // A snapshot of the items: reading a subclass's `input` may run code that changes the list. Taking it
    // runs a list subclass's iteration, Python code too.
    Ref items = Ref::steal(PySequence_Tuple(given));
    // frame_intact is checked after every step that may have run Python code, and the call ends
    // with null when it fails.
    if (!items || !frame_intact()) return nullptr;
    PyObject* cls = reinterpret_cast<PyObject*>(initialised_class(kPyZtLevelAdjustPointInfoSpec));
    if (!cls) return nullptr;
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    // The count has to fit the library's uint32_t. For example, 2^32 items are refused before any
    // allocation.
    if (static_cast<unsigned long long>(n) > UINT32_MAX) return raise_too_many_points();
    std::vector<ZtLevelAdjustPoint> points;
    // resize can throw bad_alloc, which is turned into MemoryError here.
    try {
        points.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject* item = PyTuple_GET_ITEM(items.get(), k);
        // Subclass instances are accepted, and their attributes are read by name, so overridden
        // input and output properties are honoured.
        int is = PyObject_IsInstance(item, cls);
        if (is < 0) return nullptr;
        if (!is) return raise_cannot_convert(item, "pelkora.pelkora.PyZtLevelAdjustPointInfo");
        // A subclass's properties are Python code, which may release the filter.
        Ref in = Ref::steal(PyObject_GetAttrString(item, "input"));
        // Each value goes through to_double and is written straight into its slot. A failure
        // leaves the library untouched, because the setter has not yet been called.
        if (!in || !frame_intact() || !to_double(in.get(), points[k].input)) return nullptr;
        Ref out = Ref::steal(PyObject_GetAttrString(item, "output"));
        if (!out || !frame_intact() || !to_double(out.get(), points[k].output)) return nullptr;
    }
    Tarvo::EZtPixelComponent_t component{};
    // The component is converted only after every point has been read, so a bad point reports its
    // error before a bad component does.
    if (!component_arg(a.obj(0), component)) return nullptr;
    // The check above bounds n by UINT32_MAX, so this cast keeps its value.
    const uint32_t count = static_cast<uint32_t>(n);
    return run_call<false>(self, [&] { p->SetLevelAdjustmentCorrectionPoints(component, count, points.data()); })
               ? none()
               : nullptr;
}

constexpr char kMode[] = "EZtLevelAdjustmentMode";
constexpr char kInterpolation[] = "EZtLevelAdjustmentCorrectionPointsInterpolationMode";
// Each entry pairs a library getter and setter with the name of the enumeration that the
// property's value is given as.
constexpr PropDef kProps[] = {
    PELKORA_FILTER_PROP("PyZtLevelAdjustmentFilter", "level_adjustment_mode", "EZtLevelAdjustmentMode",
                        "Level adjustment mode.", IZtLevelAdjustmentFilter, GetLevelAdjustmentMode,
                        SetLevelAdjustmentMode, kMode),
    PELKORA_FILTER_PROP("PyZtLevelAdjustmentFilter", "level_adjustment_correction_points_interpolation_mode",
                        "EZtLevelAdjustmentCorrectionPointsInterpolationMode",
                        "Level adjustment correction points interpolation mode.", IZtLevelAdjustmentFilter,
                        GetLevelAdjustmentCorrectionPointsInterpolationMode,
                        SetLevelAdjustmentCorrectionPointsInterpolationMode, kInterpolation),
};
// get takes one argument and set takes two, read as a.obj(0) and a.obj(1) in this order.
constexpr Param kGetParams[] = {{"pixelcomponent"}};
constexpr Param kSetParams[] = {{"pixelcomponent"}, {"point_info_list"}};
constexpr MethodDef kMethods[] = {
    PELKORA_FILTER_BASE_METHODS,
    {"get_level_adjustment_correction_points", get_points, kGetParams,
     "\n        Get the level adjustment points information.\n\n        :param EZtPixelComponent pixelcomponent: "
     "Specifies the pixel component of the target (Mono, R, G, B).\n        :return: List of "
     "PyZtLevelAdjustPointInfo.\n        :rtype: list\n        ",
     "list"},
    {"set_level_adjustment_correction_points", set_points, kSetParams,
     "\n        Set the level adjustment points information.\n\n        :param EZtPixelComponent pixelcomponent: "
     "Specifies the pixel component of the target (Mono, R, G, B).\n        :param point_info_list: List or tuple "
     "of PyZtLevelAdjustPointInfo.\n        "},
};
constexpr const char* kOps[] = {"_null_check", "_init_pointer", "release", "get_level_adjustment_correction_points",
                                "set_level_adjustment_correction_points"};
constexpr const char* kPointOps[] = {"_equal"};

}  // namespace

// Both point properties have no setter, so points are immutable from Python; a changed curve needs
// new points passed to set_level_adjustment_correction_points.
extern const ClassSpec kPyZtLevelAdjustPointInfoSpec{"PyZtLevelAdjustPointInfo",
                                                     nullptr,
                                                     value_hooks<PointObj>(),
                                                     "\n    Level Adjustment Control Points Information Class.\n    ",
                                                     kPointProps,
                                                     kPointSlots,
                                                     kPointOps};
// The filter class ties together the two mode properties, the operation names and the method table
// above, including the shared filter base methods.
PELKORA_FILTER_SPEC(kPyZtLevelAdjustmentFilterSpec, "PyZtLevelAdjustmentFilter", "Level Adjustment Filter Class",
                    kProps, kOps, kMethods);

}  // namespace pelkora
