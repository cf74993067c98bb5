// lists.cpp — PyZtSystemList and PyZtDeviceList: Python lists of systems or devices driven as a group
// (open the first camera any system can open; start or stop acquisition on every device; release all).
// Both are written once over their element class; the list is picklable by its Python list.
#include "Tarvo/tl/module_wrapper.h"

#include "Tarvo/tl/list_support.h"
#include "core/pickling.h"

namespace pelkora {

using namespace core;

namespace {

// An object made without __init__ holds None, so each operation checks for None and raises the
// error that None itself would raise. visit reports the list to the garbage collector.
struct ListObj : ObjectBase {
    PyObject* list = Py_NewRef(Py_None);  // `_list`: the wrappers registered with the list

    template <class F>
    static void visit(ListObj* self, F&& f) {
        f(self->list);
    }
    ~ListObj() { Py_CLEAR(list); }
};

// Returns a reference to the field so that init can replace it in place.
PyObject*& items(PyObject* self) { return as<ListObj>(self)->list; }

// Takes no arguments. Each call, including a repeated one, installs a fresh empty list and drops
// the old one.
int init(PyObject* self, PyObject* args, PyObject* kwargs) {
    Args none;
    if (!ArgParser::parse_tuple("__init__", {}, args, kwargs, none)) return -1;
    PyObject* list = PyList_New(0);
    if (!list) return -1;
    Py_XSETREF(items(self), list);
    return 0;
}

template <const ClassSpec& Cls>
PyObject* register_item(PyObject* self, const Args& a) {
    PyObject* item = a.obj(0);
    // None is refused with an item-type error that names the element class.
    if (item == Py_None) return raise_item_type(Cls.name, item);
    PyObject* list = items(self);
    if (list == Py_None) return raise_none_attribute("append");
    // This reference keeps the list alive for the call, even if the field is replaced meanwhile.
    Ref keep = Ref::borrow(list);
    if (PyList_Append(list, item) < 0) return nullptr;
    // Returns the new length. For example, the first registration on an empty list returns 1.
    return PyLong_FromSsize_t(PyList_GET_SIZE(list));
}

PyObject* deregister(PyObject* self, const Args& a) {
    PyObject* list = items(self);
    if (list == Py_None) return raise_none_attribute("pop");
    Ref keep = Ref::borrow(list);
    // Delegates to list.pop, so a negative index counts from the end and an out-of-range index
    // raises pop's IndexError.
    return PyObject_CallMethod(list, "pop", "i", a.i32(0));
}

constexpr Param kIndexParam[] = {{"index", Conv::Int32, {}, "int"}};

template <const ClassSpec& Cls>
PyObject* release(PyObject* self, const Args&) {
    // The definition is built once and handed to release_all, which calls deregister through the
    // method table rather than directly.
    static const MethodDef deregister_def{"deregister", deregister, kIndexParam};
    return tl::release_all(self, items(self), deregister_def, Cls);
}

// The element at `k` of the list as it is now, checked; nullptr at the end (no error) or on an error.
template <const ClassSpec& Cls>
Ref element_at(PyObject* self, Py_ssize_t k, bool& end) {
    Ref list = Ref::borrow(items(self));
    // The length is read on every call, so a list that shrinks during a walk ends the walk instead
    // of being read past its end. A negative n means an error is set, and `end` is then false.
    const Py_ssize_t n = PyObject_Length(list.get());
    end = n >= 0 && k >= n;
    if (n < 0 || end) return Ref();
    Ref item = Ref::steal(PySequence_GetItem(list.get(), k));
    if (item && !tl::element_ok(item.get(), Cls)) return Ref();
    return item;
}

// Opens through one system; a result that is not a device (from an override) is refused.
PyObject* open_through(PyObject* system, PyObject* flags) {
    Ref d = Ref::steal(PyObject_CallMethod(system, "create_first_device", "O", flags));
    // None passes through unchanged. The caller takes it to mean that no device was found.
    if (d && d.get() != Py_None && !tl::element_ok(d.get(), kPyZtDeviceSpec)) return nullptr;
    return d.release();
}

// Tries each system in turn; an Exception moves on to the next, anything else (KeyboardInterrupt,
// SystemExit) stops the walk. When none opened a device, the first system is asked once more and its
// error is the caller's.
PyObject* create_first_device(PyObject* self, const Args& a) {
    PyObject* list = items(self);
    // A None list or an empty list raises the empty-list error. PyErr_Clear drops the TypeError
    // that PyObject_Length raises for None.
    if (list == Py_None || PyObject_Length(list) == 0) {
        PyErr_Clear();
        return raise_system_list_empty();
    }
    for (Py_ssize_t k = 0;; ++k) {
        bool end = false;
        Ref system = element_at<kPyZtSystemSpec>(self, k, end);
        if (end) break;
        if (!system) return nullptr;
        Ref d = Ref::steal(open_through(system.get(), a.obj(0)));
        if (d) {
            if (d.get() != Py_None) return d.release();
            // A system that returned None ends the walk and leads to the retry below.
            break;
        }
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
        PyErr_Clear();
    }
    // When every system failed, the first one is asked once more and its result or error is
    // returned. For example, with two systems both raising RuntimeError, the first system's
    // RuntimeError is what the caller sees.
    bool end = false;
    Ref first = element_at<kPyZtSystemSpec>(self, 0, end);
    // This is reached when the list emptied during the walk.
    if (end) return raise_system_list_empty();
    if (!first) return nullptr;
    return open_through(first.get(), a.obj(0));
}

// Start selects the method name at compile time. The first device error stops the walk, and
// devices already handled keep their new state.
template <bool Start>
PyObject* acquisition(PyObject* self, const Args&) {
    if (items(self) == Py_None) return raise_none_not_iterable();
    for (Py_ssize_t k = 0;; ++k) {
        bool end = false;
        Ref device = element_at<kPyZtDeviceSpec>(self, k, end);
        if (end) break;
        if (!device) return nullptr;
        Ref r =
            Ref::steal(PyObject_CallMethod(device.get(), Start ? "acquisition_start" : "acquisition_stop", nullptr));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

using Sequence = tl::ListSequence<ListObj, &ListObj::list>;
// Beyond the sequence slots, only init is added, so one table serves both list classes.
const PyType_Slot kListSlots[] = {
    {Py_tp_init, reinterpret_cast<void*>(init)},
    {Py_sq_length, reinterpret_cast<void*>(Sequence::length)},
    {Py_mp_length, reinterpret_cast<void*>(Sequence::length)},
    {Py_mp_subscript, reinterpret_cast<void*>(Sequence::subscript)},
    {Py_sq_item, reinterpret_cast<void*>(Sequence::item)},
    {Py_tp_iter, reinterpret_cast<void*>(Sequence::iter)},
};

using ListState = ListFieldState<ListObj, &ListObj::list>;
constexpr const char* kListFields[] = {"_list"};
// The pickled state is the _list field alone. The message reports a checksum that matches none of
// the three listed values.
const PickleSpec kListPickle{kListFields,
                             1,
                             {0xe74c1d9, 0x484d571, 0xbc1b299},
                             "Incompatible checksums (0x%x vs (0xe74c1d9, 0x484d571, 0xbc1b299) = (_list))",
                             ListState::get,
                             ListState::set,
                             ListState::has_object};

// register accepts only instances of the element class.
constexpr Param kSystemParam[] = {{"item", Conv::Instance, {}, "PyZtSystem", "PyZtSystem", true}};
constexpr Param kDeviceParam[] = {{"item", Conv::Instance, {}, "PyZtDevice", "PyZtDevice", true}};
constexpr Param kAccessParam[] = {{"access_flags", Conv::Object, dMember("ETLDeviceAccessFlags.AccessControl")}};

// deregister is shared by both lists. Only the system list offers create_first_device.
constexpr MethodDef kSystemListMethods[] = {
    {"release",
     release<kPyZtSystemSpec>,
     {},
     "\n        Release the resource used by this PyZtSystemList class.\n        "},
    {"register", register_item<kPyZtSystemSpec>, kSystemParam,
     "\n        Register a system.\n\n        :param PyZtSystem item: The system.\n        :return: The number of "
     "systems.\n        "},
    {"deregister", deregister, kIndexParam,
     "\n        Deregister a system.\n\n        :param int index: Index of the system.\n        :rtype: PyZtSystem\n"
     "        ",
     "PyZtSystem"},
    {"create_first_device", create_first_device, kAccessParam,
     "\n        Open the first detected device module of GenTL and acquire the module.\n\n        :param "
     "ETLDeviceAccessFlags access_flags: Access flags of the device.\n        :rtype: PyZtDevice\n        ",
     "PyZtDevice"},
};

// acquisition_start and acquisition_stop call the same-named method on each device in list order.
constexpr MethodDef kDeviceListMethods[] = {
    {"release",
     release<kPyZtDeviceSpec>,
     {},
     "\n        Release the resource used by this PyZtDeviceList class.\n        "},
    {"register", register_item<kPyZtDeviceSpec>, kDeviceParam,
     "\n        Register a device.\n\n        :param PyZtDevice item: The device.\n        :return: The number of "
     "devices.\n        "},
    {"deregister", deregister, kIndexParam,
     "\n        Deregister a device.\n\n        :param int index: Index of the device.\n        :rtype: PyZtDevice\n"
     "        ",
     "PyZtDevice"},
    {"acquisition_start",
     acquisition<true>,
     {},
     "\n        Execute AcquisitionStart command to start data transmission\n        "},
    {"acquisition_stop",
     acquisition<false>,
     {},
     "\n        Execute AcquisitionStop command to stop data transmission\n        "},
};

constexpr const char* kDeviceListOps[] = {"release", "register", "deregister", "acquisition_start", "acquisition_stop"};
constexpr const char* kSystemListOps[] = {"release", "register", "deregister", "create_first_device"};

}  // namespace

// The two list classes share the layout, slots and pickle specification, and differ only in their
// methods and operation names.
extern const ClassSpec kPyZtDeviceListSpec{
    .name = "PyZtDeviceList",
    .hooks = hooks<ListObj>(),
    .doc = "PyZtDeviceList()\n\n    Class for Device module list.\n    ",
    .slots = kListSlots,
    .ops = kDeviceListOps,
    .pickle = &kListPickle,
    .methods = kDeviceListMethods,
};
extern const ClassSpec kPyZtSystemListSpec{
    .name = "PyZtSystemList",
    .hooks = hooks<ListObj>(),
    .doc = "PyZtSystemList()\n\n    Class for System module list.\n    ",
    .slots = kListSlots,
    .ops = kSystemListOps,
    .pickle = &kListPickle,
    .methods = kSystemListMethods,
};

}  // namespace pelkora
