// sn_measurement_records.cpp — the signal-to-noise measurement result and its per-component items.
// An item is a plain copy of the library's figures, so it can outlive the filter and be pickled. The
// result is a view of the filter's result object and carries the filter's cell: once the filter is
// released (or destroyed) the result raises the bare ValueError instead of reading freed memory.
#include "Tarvo/ip/filter_wrapper.h"
#include "core/library_call.h"
#include "core/pickling.h"
#include "core/ref.h"
#include "core/state.h"

#include <cstdint>

namespace pelkora {

using namespace core;

namespace {

// The five figures are held by value and are zero until result_item or item_restore fills them;
// nothing here points into the library's result.
struct ItemObj : ObjectBase {
    int32_t pixel_component = 0;
    uint64_t pixel_count = 0;
    double average = 0;
    double temporal_standard_deviation = 0;
    double frame_standard_deviation = 0;
};

// The raw integer is exposed as "_pixel_component", the name the pickled state uses for this
// field.
PyObject* get_raw_component(PyObject* self) { return PyLong_FromLong(as<ItemObj>(self)->pixel_component); }
PyObject* get_pixel_count(PyObject* self) { return PyLong_FromUnsignedLongLong(as<ItemObj>(self)->pixel_count); }
PyObject* get_average(PyObject* self) { return PyFloat_FromDouble(as<ItemObj>(self)->average); }
PyObject* get_temporal(PyObject* self) { return PyFloat_FromDouble(as<ItemObj>(self)->temporal_standard_deviation); }
PyObject* get_frame(PyObject* self) { return PyFloat_FromDouble(as<ItemObj>(self)->frame_standard_deviation); }
// Looks up the EZtPixelComponent global and calls it with the stored integer, so the public
// attribute gives the enum member; it returns nullptr when the lookup fails.
PyObject* get_component(PyObject* self) {
    PyObject* e = lookup_global("EZtPixelComponent");
    if (!e) return nullptr;
    return PyObject_CallFunction(e, "l", static_cast<long>(as<ItemObj>(self)->pixel_component));
}

// Only pixel_component carries a docstring; no entry has a setter, so every attribute is
// read-only.
constexpr PropDef kItemProps[] = {
    {"_pixel_component", get_raw_component},
    {"pixel_component", get_component, nullptr,
     PELKORA_IP_RO_DOC("PyZtSNMeasurementResultItem", "pixel_component", "EZtPixelComponent", "Pixel component.")},
    {"pixel_count", get_pixel_count},
    {"average", get_average},
    {"temporal_standard_deviation", get_temporal},
    {"frame_standard_deviation", get_frame},
};

// State fields in name order: _pixel_component, average, frame_standard_deviation, pixel_count,
// temporal_standard_deviation.
PyObject* item_state(PyObject* self) {
    // The tuple follows the name order above, not the struct's field order; for example
    // pixel_count is fourth here but second in ItemObj. "K" passes the count as unsigned long
    // long, so counts above the signed range survive.
    auto* i = as<ItemObj>(self);
    return Py_BuildValue("(lddKd)", static_cast<long>(i->pixel_component), i->average, i->frame_standard_deviation,
                         static_cast<unsigned long long>(i->pixel_count), i->temporal_standard_deviation);
}

// Every entry is converted into a local first, and the item is written only after all five
// succeed, so a bad entry leaves the item unchanged; entries after the fifth are ignored.
int item_restore(PyObject* self, PyObject* state) {
    // The comma expression raises the index error and still returns -1.
    if (PyTuple_GET_SIZE(state) < 5) return raise_tuple_index(), -1;
    int component;
    double average, frame, temporal;
    unsigned long long count;
    // The component must fit in int32; the count is accepted up to UINT64_MAX.
    if (!to_int32(PyTuple_GET_ITEM(state, 0), component) || !to_double(PyTuple_GET_ITEM(state, 1), average) ||
        !to_double(PyTuple_GET_ITEM(state, 2), frame) ||
        !to_uint64(PyTuple_GET_ITEM(state, 3), "uint64_t", count, UINT64_MAX) ||
        !to_double(PyTuple_GET_ITEM(state, 4), temporal))
        return -1;
    auto* i = as<ItemObj>(self);
    i->pixel_component = component;
    i->average = average;
    i->frame_standard_deviation = frame;
    i->pixel_count = count;
    i->temporal_standard_deviation = temporal;
    return 0;
}

// This order must match item_state's tuple and item_restore's indexes 0 to 4.
constexpr const char* kItemFields[] = {"_pixel_component", "average", "frame_standard_deviation", "pixel_count",
                                       "temporal_standard_deviation"};
// The field count 5 matches kItemFields; the state is accepted only under one of the three listed
// checksums, and the message reports a mismatch.
const PickleSpec kItemPickle{
    kItemFields,
    5,
    {0x0ec7c2c, 0x5109b23, 0x518c4a7},
    "Incompatible checksums (0x%x vs (0x0ec7c2c, 0x5109b23, 0x518c4a7) = (_pixel_component, average, "
    "frame_standard_deviation, pixel_count, temporal_standard_deviation))",
    item_state,
    item_restore,
    no_object_field};

// The result pointer is borrowed from the filter; the cell is the filter's own copy, so the
// result's liveness follows the filter's.
struct ResultObj : ObjectBase {
    const Tarvo::IZtSNMeasurementResult* result = nullptr;  // borrowed from the filter
    Cell cell;                                              // the filter's
    PELKORA_LIVE_CELL(ResultObj, cell)
};

// component_count and result_item both read the result only through this check.
const Tarvo::IZtSNMeasurementResult* live_result(PyObject* self) {
    auto* o = as<ResultObj>(self);
    return core::live(o->result, o->cell);
}

// The library count is read inside guarded and returned as an unsigned Python int.
PyObject* component_count(PyObject* self) {
    const Tarvo::IZtSNMeasurementResult* r = live_result(self);
    if (!r) return nullptr;
    return guarded([&] { return PyLong_FromUnsignedLongLong(r->GetComponentCount()); });
}

// The key goes through to_uint64. Values are first read into the stack ItemObj v, and the new item
// is created only after the library call has succeeded.
PyObject* result_item(PyObject* self, PyObject* key) {
    const Tarvo::IZtSNMeasurementResult* r = live_result(self);
    unsigned long long index;
    if (!r || !to_uint64(key, "size_t", index, UINT64_MAX)) return nullptr;
    ItemObj v;
    bool past_end = false;
    if (!guarded(
            [&] {
                // The end of the components ends an iteration over the result, as a sequence's end does.
                if (index >= r->GetComponentCount()) return past_end = true;
                // Example: with a component count of 3, key 2 is read here; key 3 sets past_end,
                // and the lambda still returns true so that the end is reported outside guarded.
                r->GetResult(index, v.pixel_component, v.pixel_count, v.average, v.temporal_standard_deviation,
                             v.frame_standard_deviation);
                return true;
            },
            false))
        return nullptr;
    // This past-end error is what stops an index-driven iteration over the result.
    if (past_end) return raise_component_index();
    PyTypeObject* t = initialised_class(kPyZtSNMeasurementResultItemSpec);
    // Calling tp_new directly skips any __init__, so the fields are filled only by the copies
    // below.
    PyObject* item = t ? t->tp_new(t, startup().empty_tuple, nullptr) : nullptr;  // no constructor call
    if (!item) return nullptr;
    auto* i = as<ItemObj>(item);
    i->pixel_component = v.pixel_component;
    i->pixel_count = v.pixel_count;
    i->average = v.average;
    i->temporal_standard_deviation = v.temporal_standard_deviation;
    i->frame_standard_deviation = v.frame_standard_deviation;
    return item;
}
// Filling the sequence slot lets the interpreter's index-based iteration walk the result at 0, 1,
// 2 and so on until result_item's past-end error; both slots share one code path.
PyObject* result_sq_item(PyObject* self, Py_ssize_t k) {
    Ref key = Ref::steal(PyLong_FromSsize_t(k));
    return key ? result_item(self, key.get()) : nullptr;
}

// Only a getter is given, so component_count is read-only.
constexpr PropDef kResultProps[] = {
    {"component_count", component_count, nullptr,
     "PyZtSNMeasurementResult.component_count: int\n\n        Property: Count of the pixel components.\n\n"
     "        :getter: Returns the value.\n        :rtype: int\n        "},
};

// The item access is defined through these slots rather than as a method, which is why
// document_result_getitem patches its docstring.
const PyType_Slot kResultSlots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(result_item)},
    {Py_sq_item, reinterpret_cast<void*>(result_sq_item)},
};
// "_null" is the result class's only internal operation.
constexpr const char* kResultOps[] = {"_null"};

}  // namespace

// The item's docstring: a grid table of its attributes.
constexpr const char* kItemDoc =
    "\n"
    "    +-----------------------------+-------------------+-------------------------------------------------+\n"
    "    | Read only Class to provide SN measurement result item                                             |\n"
    "    +=============================+===================+=================================================+\n"
    "    | pixel_component             | EZtPixelComponent | Pixel component                                 |\n"
    "    +-----------------------------+-------------------+-------------------------------------------------+\n"
    "    | pixel_count                 | int               | Number of pixels measured                       |\n"
    "    +-----------------------------+-------------------+-------------------------------------------------+\n"
    "    | average                     | float             | Average pixel value                             |\n"
    "    +-----------------------------+-------------------+-------------------------------------------------+\n"
    "    | temporal_standard_deviation | float             | Temporal standard deviation (all pixel average) |\n"
    "    +-----------------------------+-------------------+-------------------------------------------------+\n"
    "    | frame_standard_deviation    | float             | Frame standard deviation (each frame average)   |\n"
    "    +-----------------------------+-------------------+-------------------------------------------------+\n"
    "    ";

// The item spec carries &kItemPickle, so items can be pickled and restored through item_state and
// item_restore.
extern const ClassSpec kPyZtSNMeasurementResultItemSpec{
    "PyZtSNMeasurementResultItem", nullptr, hooks<ItemObj>(), kItemDoc, kItemProps, {}, {}, &kItemPickle};
extern const ClassSpec kPyZtSNMeasurementResultSpec{"PyZtSNMeasurementResult",
                                                    nullptr,
                                                    hooks<ResultObj>(),
                                                    "\n    Result of SN Measurement.\n    ",
                                                    kResultProps,
                                                    kResultSlots,
                                                    kResultOps};

// The class is called with no arguments, then the borrowed pointer and the filter's cell are set;
// it returns nullptr if the class is not initialised or the call fails.
PyObject* ip::new_sn_result(const Tarvo::IZtSNMeasurementResult* result, const Cell& cell) {
    PyTypeObject* t = initialised_class(kPyZtSNMeasurementResultSpec);
    PyObject* r = t ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(t)) : nullptr;
    if (!r) return nullptr;
    as<ResultObj>(r)->result = result;
    as<ResultObj>(r)->cell = cell;
    return r;
}

// The result's item access is a slot, so its docstring is the interpreter's generic one unless replaced.
int document_result_getitem(PyObject*) {
    // The descriptor keeps a pointer to this wrapperbase, so it must outlive the call; a local
    // would dangle once the function returns.
    static wrapperbase patched;
    PyTypeObject* t = type_of(kPyZtSNMeasurementResultSpec);
    // PyDict_GetItemString gives a borrowed reference, so nothing is released here.
    PyObject* d = t ? PyDict_GetItemString(t->tp_dict, "__getitem__") : nullptr;
    // If the type is missing or the entry is not a slot wrapper, it returns 0 without a change, so
    // the start-up stage does not fail.
    if (!d || !Py_IS_TYPE(d, &PyWrapperDescr_Type)) return 0;
    auto* w = reinterpret_cast<PyWrapperDescrObject*>(d);
    // All of the original wrapper's fields are copied, and only the docstring is replaced, so the
    // slot still dispatches to result_item.
    patched = *w->d_base;
    patched.doc =
        "\n        Get the measurement value of the target component.\n\n        :param int key: Index of the "
        "target component, from 0 to\n            :attr:`~pelkora.PyZtSNMeasurementResult.component_count`"
        " - 1.\n        ";
    w->d_base = &patched;
    return 0;
}

}  // namespace pelkora
