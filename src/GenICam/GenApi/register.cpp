// register.cpp — PyIRegister: a block of raw bytes at an address, read and written as `bytes`.
#include "GenICam/GenApi/typed_value.h"

#include <memory>
#include <new>

namespace pelkora {

namespace genapi {

template <>
struct ValueKind<GenApi::IRegister> {
    using T = std::string;  // the register's bytes
    static constexpr bool pass_verify = false;
    static T read(GenApi::IRegister* p, bool verify, bool ignore_cache) {
        int64_t n = p->GetLength();
        // A buffer that cannot be had is a MemoryError, through the standard mapping; a length no bytes
        // object could hold is refused before the allocator is asked, as a port read is. The buffer is not
        // filled beforehand: its memory is committed only as the library writes it, after the library has
        // checked the span against the port (a described length may be far more than the port holds).
        std::unique_ptr<char[]> buffer = std_step([&] {
            if (n < 0 || n > PY_SSIZE_T_MAX / 2) throw std::bad_alloc();
            return std::unique_ptr<char[]>(new char[static_cast<size_t>(n)]);
        });
        p->Get(reinterpret_cast<uint8_t*>(buffer.get()), n, verify, ignore_cache);
        return T(buffer.get(), static_cast<size_t>(n));
    }
    // The count is the given block's; the library decides what a shorter or longer block means.
    static void write(GenApi::IRegister* p, const T& x, bool verify) {
        p->Set(reinterpret_cast<const uint8_t*>(x.data()), static_cast<int64_t>(x.size()), verify);
    }
    static bool check(PyObject* o) {
        if (o == Py_None || PyBytes_CheckExact(o)) return true;
        core::raise_arg_type("buffer", "bytes", o);
        return false;
    }
    // Copied before the interpreter lock is given up; None has no length.
    static bool take(const core::Args& a, T& out) {
        PyObject* o = a.obj(0);
        if (o == Py_None) return PyObject_Size(o) >= 0;
        out.assign(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
        return true;
    }
    static PyObject* convert(PyObject* o) {
        if (o == Py_None || PyBytes_CheckExact(o)) return Py_NewRef(o);
        return core::raise_expected("bytes", o);
    }
};

}  // namespace genapi

using namespace core;
using namespace genapi;
using GenApi::IRegister;

namespace {

// The buffer is declared `bytes` but checked in the body, after the flag: flags convert first.
constexpr Param kSetValue[] = {{"buffer", Conv::Object, {}, "bytes"}, {"verify", Conv::Bool, dTrue}};

constexpr MethodDef kMethods[] = {
    {"set_value", set_value<IRegister>, kSetValue,
     "\n        Set the node value.\n\n"
     "        :param bytes buffer: Data to set.\n"
     "        :param bool verify: Enables access mode verification.\n        "},
    {"get_value", get_value<IRegister>, kReadFlags, PELKORA_GET_VALUE_DOC("bytes"), "bytes"},
    {"get_length", getter_method<IRegister, &IRegister::GetLength>, kVerifyOff,
     "\n        Retrieves the Length of the register.\n\n"
     "        :param bool verify: Accepted for compatibility; the length needs no verification.\n"
     "        :return: The length in bytes.\n"
     "        :rtype: int\n        ",
     "int64_t"},
    {"get_address", getter_method<IRegister, &IRegister::GetAddress>, kVerifyOff,
     "\n        Retrieves the Address of the register.\n\n"
     "        :param bool verify: Accepted for compatibility; the address needs no verification.\n"
     "        :return: The address in the register's port.\n"
     "        :rtype: int\n        ",
     "int64_t"},
};

constexpr PropDef kProps[] = {
    {"value", value_get<IRegister>, value_set<IRegister, &kMethods[0]>,
     "PyIRegister.value: bytes\n\nProperty: The current node value.\n\n"
     ":getter: Returns the register's bytes, read with verify and ignore_cache False.\n"
     ":setter: Sets the register's bytes, written with verify True.\n:rtype: bytes\n"},
    {"length", getter<IRegister, &IRegister::GetLength>, nullptr,
     "PyIRegister.length: int\n\nProperty: Length of the register data.\n\n"
     ":getter: Returns the length in bytes.\n:rtype: int\n"},
    {"address", getter<IRegister, &IRegister::GetAddress>, nullptr,
     "PyIRegister.address: int\n\nProperty: Address of the register.\n\n"
     ":getter: Returns the address.\n:rtype: int\n"},
};

constexpr const char* kOps[] = {"_null", "set_value", "get_value", "get_length", "get_address"};

}  // namespace

extern const ClassSpec kPyIRegisterSpec{
    .name = "PyIRegister",
    .base = &kPyIValueSpec,
    .hooks = hooks<TypedObj<IRegister>>(),
    .doc = "PyIRegister(PyNode node)\n\n    Class to access node value which has interface type of IRegister.\n    ",
    .props = kProps,
    .slots = kTypedSlots<IRegister>,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
