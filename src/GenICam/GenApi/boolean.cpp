// boolean.cpp — PyIBoolean: an on/off feature.
#include "GenICam/GenApi/typed_value.h"

namespace pelkora {

namespace genapi {

// Tells the typed-value templates used below (set_value, get_value, value_get, value_set) how an
// IBoolean's value is read, written and converted, with bool as the Python-side type.
template <>
struct ValueKind<GenApi::IBoolean> {
    using T = bool;
    // True here, unlike the enumeration's kind, which leaves verify to its method's default; the
    // value setter documented below writes with verify True.
    static constexpr bool pass_verify = true;
    static T read(GenApi::IBoolean* p, bool verify, bool ignore_cache) { return p->GetValue(verify, ignore_cache); }
    static void write(GenApi::IBoolean* p, T x, bool verify) { p->SetValue(x, verify); }
    // Accepts any object; whether it is usable as a flag is settled by take and convert.
    static bool check(PyObject*) { return true; }
    static bool take(const core::Args& a, T& out) {
        // Argument 0 is the value, already converted as a bool per kSetValue.
        out = a.flag(0);
        return true;
    }
    static PyObject* convert(PyObject* o) {
        bool b;
        // Yields nullptr when to_flag rejects the object, otherwise the normalised Python bool.
        return core::to_flag(o, b) ? to_py(b) : nullptr;
    }
};

}  // namespace genapi

using namespace core;
using namespace genapi;
using GenApi::IBoolean;

namespace {

// The value is required, and verify defaults to True when omitted.
constexpr Param kSetValue[] = {{"value", Conv::Bool}, {"verify", Conv::Bool, dTrue}};

// value_set below points at element 0, so set_value must stay first in this array.
constexpr MethodDef kBooleanMethodDefs[] = {
    {"set_value", set_value<IBoolean>, kSetValue,
     "\n        Set the node value.\n\n"
     "        :param bool value: The new value.\n"
     "        :param bool verify: Enables access mode verification.\n        "},
    {"get_value", get_value<IBoolean>, kReadFlags, PELKORA_GET_VALUE_DOC("bool"), "bool"},
};

constexpr PropDef kBooleanProps[] = {
    {"value", value_get<IBoolean>, value_set<IBoolean, &kBooleanMethodDefs[0]>,
     "PyIBoolean.value: bool\n\nProperty: The current node value.\n\n"
     ":getter: Returns the node value, read with verify and ignore_cache False.\n"
     ":setter: Sets the node value, written with verify True.\n:rtype: bool\n"},
};

// Slot 0 is "_null"; the rest follow kBooleanMethodDefs in the same order.
constexpr const char* kBooleanOps[] = {"_null", "set_value", "get_value"};

}  // namespace

extern const ClassSpec kPyIBooleanSpec{
    .name = "PyIBoolean",
    .base = &kPyIValueSpec,
    .hooks = hooks<TypedObj<IBoolean>>(),
    .doc = "PyIBoolean(PyNode node)\n\n    Class to access node value which has interface type of IBoolean.\n    ",
    .props = kBooleanProps,
    .slots = kTypedSlots<IBoolean>,
    .ops = kBooleanOps,
    .methods = kBooleanMethodDefs,
};

}  // namespace pelkora
