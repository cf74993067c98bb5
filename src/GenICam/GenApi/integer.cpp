// integer.cpp — PyIInteger: a 64-bit integer feature with its limits, increment and float alias.
#include "GenICam/GenApi/typed_value.h"

namespace pelkora {

using namespace core;
using namespace genapi;
using GenApi::IInteger;

namespace {

// Here value is converted as a 64-bit integer, not a double. verify defaults to True, just as it
// does for floats.
constexpr Param kSetValue[] = {{"value", Conv::Int64}, {"verify", Conv::Bool, dTrue}};

// The same three methods as PyIFloat, instantiated for IInteger. get_value returns an int64_t, and
// set_value must stay first because the value setter refers to &kMethods[0].
constexpr MethodDef kMethods[] = {
    {"set_value", set_value<IInteger>, kSetValue,
     "\n        Set the node value.\n\n"
     "        :param int value: The new value.\n"
     "        :param bool verify: Enables access mode, range and increment verification.\n        "},
    {"get_value", get_value<IInteger>, kReadFlags, PELKORA_GET_VALUE_DOC("int"), "int64_t"},
    {"get_valid_values", get_valid_values<IInteger>, kBounded, kValidValuesDoc, "list"},
};

// Unlike PyIFloat, there is no has_inc, display_notation or display_precision property, and the
// only alias is float_alias. min and max are writable through ImposeMin and ImposeMax. All other
// properties are read-only.
constexpr PropDef kProps[] = {
    {"value", value_get<IInteger>, value_set<IInteger, &kMethods[0]>,
     "PyIInteger.value: int\n\nProperty: The current node value.\n\n"
     ":getter: Returns the node value, read with verify and ignore_cache False.\n"
     ":setter: Sets the node value, written with verify True.\n:rtype: int\n"},
    {"min", getter<IInteger, &IInteger::GetMin>, limit_set<IInteger, &IInteger::ImposeMin>,
     "PyIInteger.min: int\n\nProperty: The minimum allowed value.\n\n"
     ":getter: Returns the minimum.\n:setter: Imposes a minimum.\n:rtype: int\n"},
    {"max", getter<IInteger, &IInteger::GetMax>, limit_set<IInteger, &IInteger::ImposeMax>,
     "PyIInteger.max: int\n\nProperty: The maximum allowed value.\n\n"
     ":getter: Returns the maximum.\n:setter: Imposes a maximum.\n:rtype: int\n"},
    {"inc", getter<IInteger, &IInteger::GetInc>, nullptr,
     "PyIInteger.inc: int\n\nProperty: Constant increment if any.\n\n:getter: Returns the increment.\n:rtype: int\n"},
    {"inc_mode", getter<IInteger, &IInteger::GetIncMode>, nullptr,
     "PyIInteger.inc_mode: EGCIncMode\n\nProperty: Increment mode.\n\n"
     ":getter: Returns the increment mode.\n:rtype: EGCIncMode\n"},
    {"representation", getter<IInteger, &IInteger::GetRepresentation>, nullptr,
     "PyIInteger.representation: EGCRepresentation\n\nProperty: Recommended representation for the node.\n\n"
     ":getter: Returns the representation.\n:rtype: EGCRepresentation\n"},
    {"unit", getter<IInteger, &IInteger::GetUnit>, nullptr,
     "PyIInteger.unit: str\n\nProperty: The physical unit name.\n\n:getter: Returns the unit.\n:rtype: str\n"},
    {"float_alias", alias<IInteger, GenApi::IFloat>, nullptr,
     "PyIInteger.float_alias: PyNode\n\nProperty: Node alias which has Float interface type if applicable.\n\n"
     ":getter: Returns the alias node, or None.\n:rtype: PyNode\n"},
};

// The operation names: _null followed by the method names of kMethods, in their order.
constexpr const char* kOps[] = {"_null", "set_value", "get_value", "get_valid_values"};

}  // namespace

// The PyIInteger class spec. It is derived from PyIValue and uses TypedObj<IInteger> for its
// layout and hooks.
extern const ClassSpec kPyIIntegerSpec{
    .name = "PyIInteger",
    .base = &kPyIValueSpec,
    .hooks = hooks<TypedObj<IInteger>>(),
    .doc = "PyIInteger(PyNode node)\n\n    Class to access node value which has interface type of IInteger.\n    ",
    .props = kProps,
    .slots = kTypedSlots<IInteger>,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
