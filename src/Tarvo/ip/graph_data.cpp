// graph_data.cpp — the graph-data filter (histograms and integration profiles), the list of graphs it
// keeps (or that a file was loaded into) and one graph with a read-only memory view of its values.
//
// Lifetimes: a list borrowed from a filter carries the filter's cell; a list that loaded a file owns
// that list and gives it its own cell, killed when the list is replaced or given back. A graph carries
// the cell of its list, so a graph of a released filter or of a replaced list raises the bare ValueError.
// The memory view holds the values themselves (RetainData), so it stays readable after all of them.
#include "Tarvo/ip/kinds.h"
#include "Tarvo/image/image.h"

#include "Tarvo/IZtGraphData.h"
#include "Tarvo/Tarvo_IP.h"

namespace pelkora {

using namespace core;
using namespace ip;
using Tarvo::IZtGraphData;
using Tarvo::IZtGraphDataBufferList;
using Tarvo::IZtGraphDataFilter;

namespace {

// Enumeration name used to convert the ROI mode property.
constexpr char kRoiMode[] = "EZtROIMode";
// Enumeration name shared by the filter's graph_data_type setting and the graph's type property.
constexpr char kGraphType[] = "EZtGraphDataType";

// ---- PyZtGraphData -------------------------------------------------------------------------------------------

struct DataObj : ObjectBase {
    // Set together with buffer by get_data_at and cleared together with it by data_exit; live_data
    // requires both.
    IZtGraphData* graph = nullptr;                // `_graph_data`
    Tarvo::IZtGraphDataBuffer* buffer = nullptr;  // `_graph_data_buffer`
    Cell cell;                                    // the list's
    PELKORA_LIVE_CELL(DataObj, cell)
};

// Returns the object only when both pointers are set and the cell is usable. Otherwise raise_null
// sets the error and the comma expression yields null.
DataObj* live_data(PyObject* self) {
    auto* o = as<DataObj>(self);
    if (!o->graph || !o->buffer || !core::usable(o->graph, o->cell)) return raise_null(), nullptr;
    return o;
}

// Reads the type through forward_enum, which converts it to the EZtGraphDataType member.
PyObject* data_type(PyObject* self) {
    DataObj* o = live_data(self);
    if (!o) return nullptr;
    return common::forward_enum<&IZtGraphData::GetGraphDataType, kGraphType>(o->graph);
}

// The count is read inside guarded, so a library exception becomes a Python error.
PyObject* data_count(PyObject* self) {
    DataObj* o = live_data(self);
    return o ? guarded([&] { return PyLong_FromUnsignedLongLong(o->graph->GetCount()); }) : nullptr;
}

// Bytes of one value: whole values only, 0 for an empty graph.
bool value_size(DataObj* o, unsigned long long& count, unsigned long long& each) {
    // Integer division drops any remainder: 4096 bytes over 1024 values gives 4, and 10 bytes over
    // 3 gives 3. A zero size or zero count gives 0 without dividing.
    return guarded(
        [&] {
            const unsigned long long size = o->buffer->GetBufferSize();
            count = o->graph->GetCount();
            each = size && count ? size / count : 0;
            return true;
        },
        false);
}

// Bits per value, as each times 8: 4 bytes give 32, and an empty graph gives 0.
PyObject* bit_size(PyObject* self) {
    DataObj* o = live_data(self);
    unsigned long long count, each;
    if (!o || !value_size(o, count, each)) return nullptr;
    return PyLong_FromUnsignedLongLong(each * 8);
}

// The item is converted as the enumeration named by Enum, then cast to the selector type taken
// from M's own signature.
template <auto M, const char* Enum>
PyObject* graph_info(PyObject* self, const Args& a) {
    DataObj* o = live_data(self);
    long long item;
    if (!o || !to_enum_int(a.obj(0), Enum, false, item)) return nullptr;
    using S = typename selector_traits<decltype(M)>::selector;
    return guarded([&] { return common::to_python((o->graph->*M)(static_cast<S>(item))); });
}
constexpr char kInfoUint32[] = "EZtGraphDataInfoUint32";
constexpr char kInfoFloat64[] = "EZtGraphDataInfoFloat64";

// Returns a memoryview: an empty one for an empty graph, otherwise one over the library's values.
PyObject* get_graph_data(PyObject* self, const Args&) {
    DataObj* o = live_data(self);
    unsigned long long count, each;
    if (!o || !value_size(o, count, each)) return nullptr;
    // An empty graph gets a view over an empty bytes object and never calls RetainData.
    if (count == 0 || each == 0) {
        Ref bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
        return bytes ? PyMemoryView_FromObject(bytes.get()) : nullptr;
    }
    // hold keeps the values alive for the view's lifetime, and base is where they start.
    Tarvo::IZtReleasable* hold = nullptr;
    const void* base = nullptr;
    if (!guarded(
            [&] {
                hold = o->graph->RetainData();
                base = o->graph->GetData();
                return true;
            },
            false)) {
        // A hold already taken before an exception is given back here, so it is not leaked.
        if (hold) hold->Release();
        return nullptr;
    }
    // A missing hold or data pointer is reported like a released object, after any hold is given
    // back.
    if (!hold || !base) {
        if (hold) hold->Release();
        return raise_null();
    }
    // count and each come from one graph of at most 2^24 values of 8 bytes: no overflow.
    return image::held_memory_view(hold, const_cast<void*>(base), static_cast<Py_ssize_t>(count * each), false);
}

// Drops the pointers and the cell without releasing anything, since a graph owns nothing. Later
// calls then raise the null error through live_data.
PyObject* data_exit(PyObject* self, const Args&) {
    auto* o = as<DataObj>(self);
    o->graph = nullptr;
    o->buffer = nullptr;
    o->cell.reset();
    return none();
}

// Shared by graphs and lists: the with statement binds the object itself.
PyObject* enter(PyObject* self, const Args&) { return Py_NewRef(self); }

constexpr PropDef kDataProps[] = {
    {"graph_data_type", data_type, nullptr,
     PELKORA_INFO_DOC("PyZtGraphData", "graph_data_type", "EZtGraphDataType", "Type of the graph data.")},
    {"count", data_count, nullptr, PELKORA_INFO_DOC("PyZtGraphData", "count", "int", "Data count.")},
    {"graph_data_bit_size", bit_size, nullptr,
     PELKORA_INFO_DOC("PyZtGraphData", "graph_data_bit_size", "int", "Size of one graph data value in bit.")},
};
// The three arguments of __exit__, which both exit methods ignore.
constexpr Param kGraphExitParams[] = {{"type"}, {"value"}, {"trackback"}};
// Used by both info getters, each of which converts the item itself with to_enum_int.
constexpr Param kUintItemParam[] = {{"graph_info_type"}};
constexpr MethodDef kDataMethods[] = {
    {"__enter__", enter},
    {"__exit__", data_exit, kGraphExitParams},
    {"get_graph_info_uint32", graph_info<&IZtGraphData::GetGraphInfoUint32, kInfoUint32>, kUintItemParam,
     "\n        Get an information item of the graph.\n\n        :param EZtGraphDataInfoUint32 graph_info_type: The "
     "item.\n        :return: Its value.\n        :rtype: int\n        ",
     "uint32_t"},
    {"get_graph_info_float64", graph_info<&IZtGraphData::GetGraphInfoFloat64, kInfoFloat64>, kUintItemParam,
     "\n        Get an information item of the graph.\n\n        :param EZtGraphDataInfoFloat64 graph_info_type: The "
     "item.\n        :return: Its value.\n        :rtype: float\n        ",
     "double"},
    {"get_graph_data",
     get_graph_data,
     {},
     "\n        Get the graph data.\n\n        :return: memoryview of the graph data\n        "},
};
constexpr const char* kDataOps[] = {"_null", "get_graph_info_uint32", "get_graph_info_float64", "get_graph_data"};

// ---- PyZtGraphDataList ---------------------------------------------------------------------------------------

struct ListObj : ObjectBase {
    // The list in use, whether borrowed from a filter or the owned one.
    IZtGraphDataBufferList* list = nullptr;                    // `_list`
    // Non-null only after load; this is the list that empty_out gives back.
    Tarvo::IZtGraphDataBufferListReleasable* owned = nullptr;  // `_list_to_release`
    Cell cell;  // the filter's for a borrowed list, the list's own while it owns one
    PELKORA_LIVE_CELL(ListObj, cell)

    // Gives an owned list back and empties the object. False with an error set when Release failed.
    bool empty_out() {
        auto* r = std::exchange(owned, nullptr);
        list = nullptr;
        Cell c = std::exchange(cell, Cell{});
        return !r || common::give_back(r, c);
    }
    // Runs at destruction, where there is no caller to return an error to, so a failed give-back
    // is reported as unraisable.
    static void finalize(PyObject* self) {
        if (!as<ListObj>(self)->empty_out()) report_unraisable("pelkora.pelkora.PyZtGraphDataList.__dealloc__");
    }
};

// Null when the list pointer is unset or the cell is no longer live.
IZtGraphDataBufferList* live_list(PyObject* self) {
    auto* o = as<ListObj>(self);
    return core::live(o->list, o->cell);
}

PyObject* list_count(PyObject* self) {
    IZtGraphDataBufferList* l = live_list(self);
    return l ? guarded([&] { return PyLong_FromUnsignedLongLong(l->GetCount()); }) : nullptr;
}

PyObject* get_data_at(PyObject* self, const Args& a) {
    IZtGraphDataBufferList* l = live_list(self);
    if (!l) return nullptr;
    // A negative index keeps its sign: it reaches the library as a very large one, which it refuses.
    const uint64_t index = static_cast<uint64_t>(static_cast<int64_t>(a.i32(0)));
    Tarvo::IZtGraphDataBuffer* buffer = nullptr;
    IZtGraphData* graph = nullptr;
    if (!guarded(
            [&] {
                // A null buffer gives a null graph. The graph object is still made, and its
                // live_data check raises on first use.
                buffer = l->GetIZtGraphDataBuffer(index);
                graph = buffer ? buffer->GetIZtGraphData() : nullptr;
                return true;
            },
            false))
        return nullptr;
    Ref data = Ref::steal(make(kPyZtGraphDataSpec));
    if (!data) return nullptr;
    auto* d = as<DataObj>(data.get());
    d->graph = graph;
    d->buffer = buffer;
    // The graph takes the list's cell: the filter's cell for a borrowed list, or the list's own
    // after load.
    d->cell = as<ListObj>(self)->cell;
    return data.release();
}

// Converts the format, then asks the library whether the current graphs can be saved in it.
PyObject* is_save_supported(PyObject* self, const Args& a) {
    IZtGraphDataBufferList* l = live_list(self);
    long long format;
    if (!l || !to_enum_int(a.obj(0), "EZtGraphDataFileFormat", false, format)) return nullptr;
    return guarded(
        [&] { return PyBool_FromLong(l->IsSaveSupported(static_cast<Tarvo::EZtGraphDataFileFormat_t>(format))); });
}

PyObject* save(PyObject* self, const Args& a) {
    IZtGraphDataBufferList* l = live_list(self);
    long long format;
    GenICam::gcstring name;
    // The checks run in order (a usable list, then the format, then the file name), and the first
    // one that fails sets the error.
    if (!l || !to_enum_int(a.obj(0), "EZtGraphDataFileFormat", false, format) || !file_name(a.obj(1), name))
        return nullptr;
    // With the interpreter lock held: the filter's apply_filter rewrites the graphs in place.
    return guarded([&] {
        l->Save(static_cast<Tarvo::EZtGraphDataFileFormat_t>(format), name);
        return none();
    });
}

// Builds and fills a new list before touching the object, so a failed load leaves the old list in
// place.
PyObject* load(PyObject* self, const Args& a) {
    GenICam::gcstring name;
    if (!file_name(a.obj(0), name)) return nullptr;
    Tarvo::IZtGraphDataBufferListReleasable* fresh = nullptr;
    if (!guarded(
            [&] {
                // The fresh list comes from the library factory and is given back on each failure
                // path below.
                fresh = Tarvo::CreateIZtGraphDataBufferList(0);
                return true;
            },
            false))
        return nullptr;
    // A null list from the factory raises raise_empty_holder's error.
    if (!fresh) return common::raise_empty_holder();
    if (!unlocked([&] { fresh->Load(name); })) {
        // The error from Load is saved before Release and restored after it, so releasing the
        // half-made list cannot replace the error the caller sees.
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        unlocked([&] { fresh->Release(); });
        PyErr_Restore(t, v, tb);
        return nullptr;
    }
    auto* o = as<ListObj>(self);
    // The old list goes only after the new one is in: a failed give-back still leaves the object working.
    auto* old = std::exchange(o->owned, fresh);
    Cell old_cell = std::exchange(o->cell, new_cell_for(fresh));  // memory only
    o->list = fresh;
    // A failed give-back returns null, but the new list is already installed and usable.
    if (old && !common::give_back(old, old_cell)) return nullptr;
    return none();
}

// Gives an owned list back: None on success, null with the error set when Release fails.
PyObject* list_exit(PyObject* self, const Args&) { return as<ListObj>(self)->empty_out() ? none() : nullptr; }

constexpr PropDef kListProps[] = {
    {"count", list_count, nullptr, PELKORA_INFO_DOC("PyZtGraphDataList", "count", "int", "Count of data.")},
};
// Parsed as a 32-bit integer, which get_data_at reads with a.i32(0).
constexpr Param kIndexParam[] = {{"index", Conv::Int32, {}, "int"}};
constexpr Param kFormatParam[] = {{"file_format"}};
// The file name is parsed as Unicode first, then turned into a library string by file_name.
constexpr Param kSaveParams[] = {{"file_format"}, {"filename", Conv::Unicode, {}, "unicode"}};
constexpr Param kLoadParams[] = {{"filename", Conv::Unicode, {}, "unicode"}};
constexpr MethodDef kListMethods[] = {
    {"__enter__", enter},
    {"__exit__", list_exit, kGraphExitParams},
    {"get_data_at", get_data_at, kIndexParam,
     "\n        Get the graph data at the index.\n\n        :param int index: Index of the graph data, from 0 to count - 1."
     "\n        :return: The graph data.\n        :rtype: PyZtGraphData\n        ",
     "PyZtGraphData"},
    {"is_save_supported", is_save_supported, kFormatParam,
     "\n        Check if the current graph data can be saved as the graph data file format.\n\n        :param "
     "EZtGraphDataFileFormat file_format: File format.\n        :rtype: bool\n        ",
     "bool"},
    {"save", save, kSaveParams,
     "\n        Save the graph data to a file.\n\n        :param EZtGraphDataFileFormat file_format: File format.\n"
     "        :param str filename: File name.\n        "},
    {"load", load, kLoadParams,
     "\n        Load graph data from file and replace the existing graph data stored by this object.\n"
     "        Currently, only file with format TarvoRaw is supported.\n\n        :param str filename: File name.\n"
     "        "},
};
constexpr const char* kListOps[] = {"_null", "get_data_at", "is_save_supported", "save", "load"};

// ---- PyZtGraphDataFilter -------------------------------------------------------------------------------------

PyObject* get_list(PyObject* self, const Args&) {
    // Null when the wrapper no longer holds a usable filter.
    auto* p = live_as<IZtGraphDataFilter>(self);
    if (!p) return nullptr;
    IZtGraphDataBufferList* l = nullptr;
    if (!guarded(
            [&] {
                // The pointer is borrowed: the filter keeps ownership, so owned stays null on the
                // new list object.
                l = p->GetIZtGraphDataBufferList();
                return true;
            },
            false))
        return nullptr;
    Ref list = Ref::steal(make(kPyZtGraphDataListSpec));
    if (!list) return nullptr;
    as<ListObj>(list.get())->list = l;
    // The list carries the filter's cell, so releasing the filter makes this list, and graphs
    // taken from it, unusable.
    as<ListObj>(list.get())->cell = obj(self)->ev.cell;
    return list.release();
}

#define PROP(name, type, what, G, S, ...) \
    PELKORA_FILTER_PROP("PyZtGraphDataFilter", name, type, what, IZtGraphDataFilter, G, S, ##__VA_ARGS__)

// ROI mode and graph type go through enumerations; offsets and sizes are plain integers.
constexpr PropDef kFilterProps[] = {
    PROP("roi_mode", "EZtROIMode", "Region of interest mode.", GetROIMode, SetROIMode, kRoiMode),
    PROP("offset_x", "int", "Horizontal offset of the region of interest.", GetOffsetX, SetOffsetX),
    PROP("offset_y", "int", "Vertical offset of the region of interest.", GetOffsetY, SetOffsetY),
    PROP("width", "int", "Width of the region of interest.", GetWidth, SetWidth),
    PROP("height", "int", "Height of the region of interest.", GetHeight, SetHeight),
    PROP("graph_data_type", "EZtGraphDataType", "Type of the graph data.", GetGraphDataType, SetGraphDataType,
         kGraphType),
};
#undef PROP

constexpr MethodDef kFilterMethods[] = {
    PELKORA_FILTER_BASE_METHODS,
    {"get_list",
     get_list,
     {},
     "\n        Acquire the list of the graph data.\n\n        :rtype: PyZtGraphDataList\n        ",
     "PyZtGraphDataList"},
};
constexpr const char* kFilterOps[] = {"_null_check", "_init_pointer", "release", "get_list"};

}  // namespace

// Made by get_data_at, which fills its fields after make.
extern const ClassSpec kPyZtGraphDataSpec{
    .name = "PyZtGraphData",
    .hooks = hooks<DataObj>(),
    .doc = "\n    Class to provide access to graph data returned by :class:`PyZtGraphDataList`.\n    ",
    .props = kDataProps,
    .ops = kDataOps,
    .methods = kDataMethods,
};
// Made by get_list around a borrowed list; after load it owns its list instead.
extern const ClassSpec kPyZtGraphDataListSpec{
    .name = "PyZtGraphDataList",
    .hooks = hooks<ListObj>(),
    .doc = "\n    Class to provide access to the generated Graph data by :class:`PyZtGraphDataFilter`.\n    ",
    .props = kListProps,
    .ops = kListOps,
    .methods = kListMethods,
};
PELKORA_FILTER_SPEC(kPyZtGraphDataFilterSpec, "PyZtGraphDataFilter", "Graph Data filter Class.", kFilterProps,
                    kFilterOps, kFilterMethods);

}  // namespace pelkora
