// port.cpp — PyIPort: raw bytes at the addresses of a port node. It carries no value and is not even a
// PyIValue.
#include "GenICam/GenApi/typed_value.h"
#include "core/library_call.h"

namespace pelkora {

using namespace core;
using namespace genapi;
using GenApi::IPort;

namespace {

// Reads `length` bytes from `address` after checking that the view's node is still live; the
// address goes to the library as given.
PyObject* read(PyObject* self, const Args& a) {
    Live<IPort> v = live_view<IPort>(self);
    if (!v) return nullptr;
    int64_t address = a.i64(0), length = a.i64(1);
    // A zero or negative length raises rather than returning empty bytes.
    if (length <= 0) return raise_length_not_positive();
    // A length no bytes object could hold is refused as a MemoryError before any allocation, with
    // the same limit a register read uses.
    if (length > PY_SSIZE_T_MAX / 2) return PyErr_NoMemory();
    // A fresh bytes object that no other code can see yet is filled without the interpreter lock.
    Ref out = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length)));
    if (!out) return nullptr;
    char* buffer = PyBytes_AS_STRING(out.get());
    // The library fills the buffer without the interpreter lock; on failure the unfilled bytes
    // object is released with `out`.
    if (!unlocked(v.cell, v.lock, [&] { v.p->Read(buffer, address, length); })) return nullptr;
    return out.release();
}

// Accepts bytes or bytearray, including their subclasses, and raises for any other buffer type
// before touching the port.
PyObject* write(PyObject* self, const Args& a) {
    Live<IPort> v = live_view<IPort>(self);
    if (!v) return nullptr;
    PyObject* buffer = a.obj(0);
    const char* data;
    Py_ssize_t size;
    if (PyBytes_Check(buffer)) {
        data = PyBytes_AS_STRING(buffer);
        size = PyBytes_GET_SIZE(buffer);
    } else if (PyByteArray_Check(buffer)) {
        data = PyByteArray_AS_STRING(buffer);
        size = PyByteArray_GET_SIZE(buffer);
    } else {
        return raise_buffer_type(buffer);
    }
    // Never more than the buffer holds; a positive, smaller length writes only that much.
    int64_t address = a.i64(1), length = a.i64(2);
    // The count is capped by the buffer: with 8 bytes given, length 4 writes 4, while length 0
    // (the default), a negative length or 12 writes all 8.
    size_t count = static_cast<size_t>(size);
    if (length > 0 && length < size) count = static_cast<size_t>(length);
    // A bytearray may change once the interpreter lock is given up: the library sees a copy.
    std::string copy(data, count);
    if (!unlocked(v.cell, v.lock, [&] { v.p->Write(copy.data(), address, static_cast<int64_t>(copy.size())); }))
        return nullptr;
    return none();
}

PyObject* port_node(PyObject* self) {
    Live<IPort> v = live_view<IPort>(self);
    if (!v) return nullptr;
    GenApi::INode* node = nullptr;
    // The port interface is cast to its node without the interpreter lock, through std_step.
    if (!unlocked(v.cell, v.lock, [&] { node = std_step([&] { return dynamic_cast<GenApi::INode*>(v.p); }); }))
        return nullptr;
    // The new node shares the view's cell and lock, so both follow the same node map.
    return new_node(node, v.cell, v.lock);
}

constexpr Param kRead[] = {{"address", Conv::Int64}, {"length", Conv::Int64}};
// The length defaults to 0, which writes the whole buffer.
constexpr Param kWrite[] = {{"buffer"}, {"address", Conv::Int64}, {"length", Conv::Int64, dInt(0)}};

constexpr MethodDef kMethods[] = {
    {"read", read, kRead,
     "\n        Reads length bytes from address of this Port\n\n"
     "        :param int address: Register address to access.\n"
     "            Must be multiples of four.\n"
     "        :param int length: Number of bytes to be read from Port.\n"
     "            Must be multiples of four.\n"
     "        :return: The current value.\n"
     "        :rtype: bytes\n        ",
     "bytes"},
    {"write", write, kWrite,
     "\n        Writes length bytes to address of this Port\n\n"
     "        :param bytes or bytearray buffer: The data is written. Length must be multiples of four.\n"
     "        :param int address: Register address to access.\n"
     "            Must be multiples of four.\n"
     "        :param int length: Number of bytes to be written to Port.\n"
     "            Must be multiples of four.\n        "},
};

constexpr PropDef kPortProps[] = {
    {"node", port_node, nullptr,
     "PyIPort.node: PyNode\n\nProperty: Node independent from the type of the interface.\n\n"
     ":getter: Returns a new node object of the port's node.\n:rtype: PyNode\n"},
};

constexpr const char* kPortOps[] = {"_null", "read", "write"};

}  // namespace

// Has no base and uses PortObj hooks, unlike PyIRegister, whose spec sets its base to
// kPyIValueSpec; the class therefore offers no value property, only read, write and node.
extern const ClassSpec kPyIPortSpec{
    .name = "PyIPort",
    .hooks = hooks<PortObj>(),
    .doc = "PyIPort(PyNode node)\n\n    Class to access node value which has interface type of IPort.\n    ",
    .props = kPortProps,
    .slots = kTypedSlots<IPort>,
    .ops = kPortOps,
    .methods = kMethods,
};

}  // namespace pelkora
