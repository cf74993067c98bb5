// string.cpp — PyIString: a text feature. Text crosses as UTF-8, ending at the first NUL both ways.
#include "GenICam/GenApi/typed_value.h"

namespace pelkora {

namespace genapi {

template <>
struct ValueKind<GenApi::IString> {
    using T = GenICam::gcstring;
    static constexpr bool pass_verify = true;
    static T read(GenApi::IString* p, bool verify, bool ignore_cache) { return p->GetValue(verify, ignore_cache); }
    static void write(GenApi::IString* p, const T& x, bool verify) { p->SetValue(x, verify); }
    // Exactly `str`, or None, which fails where it is encoded (after the liveness check).
    static bool check(PyObject* o) {
        if (o == Py_None || PyUnicode_CheckExact(o)) return true;
        core::raise_arg_type("value", "str", o);
        return false;
    }
    static bool take(const core::Args& a, T& out) {
        std::string s;
        if (!core::to_utf8(a.obj(0), s)) return false;
        out = T(s);
        return true;
    }
    // The setter names its argument `val`; the value passes unchanged to set_value.
    static PyObject* convert(PyObject* o) {
        if (o == Py_None || PyUnicode_CheckExact(o)) return Py_NewRef(o);
        return core::raise_arg_type("val", "str", o);
    }
};

}  // namespace genapi

using namespace core;
using namespace genapi;
using GenApi::IString;

namespace {

// Text is declared `unicode` but checked in the body, after the flag: numbers and flags convert first.
constexpr Param kSetValue[] = {{"value", Conv::Object, {}, "unicode"}, {"verify", Conv::Bool, dTrue}};

constexpr MethodDef kMethods[] = {
    {"set_value", set_value<IString>, kSetValue,
     "\n        Set the node value.\n\n"
     "        :param str value: The new text.\n"
     "        :param bool verify: Enables access mode and length verification.\n        "},
    {"get_value", get_value<IString>, kReadFlags, PELKORA_GET_VALUE_DOC("str"), "unicode"},
    {"get_max_length", getter_method<IString, &IString::GetMaxLength>, kVerifyOff,
     "\n        Retrieves the maximum length of the string in bytes.\n\n"
     "        :param bool verify: Accepted for compatibility; the length needs no verification.\n"
     "        :return: The maximum length in bytes.\n"
     "        :rtype: int\n        ",
     "int64_t"},
};

constexpr PropDef kProps[] = {
    {"value", value_get<IString>, value_set<IString, &kMethods[0]>,
     "PyIString.value: str\n\nProperty: The current node value.\n\n"
     ":getter: Returns the node value, read with verify and ignore_cache False.\n"
     ":setter: Sets the node value, written with verify True.\n:rtype: str\n"},
    {"max_length", getter<IString, &IString::GetMaxLength>, nullptr,
     "PyIString.max_length: int\n\nProperty: Maximum length of the string value.\n\n"
     ":getter: Returns the maximum length.\n:rtype: int\n"},
};

constexpr const char* kOps[] = {"_null", "set_value", "get_value", "get_max_length"};

}  // namespace

extern const ClassSpec kPyIStringSpec{
    .name = "PyIString",
    .base = &kPyIValueSpec,
    .hooks = hooks<TypedObj<IString>>(),
    .doc = "PyIString(PyNode node)\n\n    Class to access node value which has interface type of IString.\n    ",
    .props = kProps,
    .slots = kTypedSlots<IString>,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
