// lists.cpp — PyZtSystemList and PyZtDeviceList: plain Python lists of wrappers, picklable by that list.
#include "core/pickling.h"

namespace pelkora {

using namespace core;

namespace {

struct ListObj : ObjectBase {
    PyObject* list = Py_NewRef(Py_None);  // `_list`: the wrappers registered with the list

    template <class F>
    static void visit(ListObj* self, F&& f) {
        f(self->list);
    }
    ~ListObj() { Py_CLEAR(list); }
};

using ListState = ListFieldState<ListObj, &ListObj::list>;
constexpr const char* kListFields[] = {"_list"};
const PickleSpec kListPickle{
    kListFields, 1, {0xe74c1d9, 0x484d571, 0xbc1b299},
    "Incompatible checksums (0x%x vs (0xe74c1d9, 0x484d571, 0xbc1b299) = (_list))",
    ListState::get, ListState::set, ListState::has_object};

constexpr const char* kDeviceListOps[] = {"release", "register", "deregister", "acquisition_start", "acquisition_stop"};
constexpr const char* kSystemListOps[] = {"release", "register", "deregister", "create_first_device"};

}  // namespace

extern const ClassSpec kPyZtDeviceListSpec{"PyZtDeviceList", nullptr, hooks<ListObj>(), nullptr, {}, {},
                                           kDeviceListOps, &kListPickle};
extern const ClassSpec kPyZtSystemListSpec{"PyZtSystemList", nullptr, hooks<ListObj>(), nullptr, {}, {},
                                           kSystemListOps, &kListPickle};

}  // namespace pelkora
