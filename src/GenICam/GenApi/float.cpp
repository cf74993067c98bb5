// float.cpp — PyIFloat: a floating-point feature with its limits, increment, display hints and aliases.
#include "GenICam/GenApi/typed_value.h"

namespace pelkora {

using namespace core;
using namespace genapi;
using GenApi::IFloat;

namespace {

// The argument list of set_value: value is converted to a C double, and verify takes the dTrue
// default when omitted, so a plain set_value(x) checks access mode, range and increment.
constexpr Param kSetValue[] = {{"value", Conv::Double}, {"verify", Conv::Bool, dTrue}};

// The Python methods of PyIFloat. set_value must stay the first entry, because the value
// property's setter is bound to &kMethods[0]. get_value takes the shared kReadFlags parameters and
// get_valid_values the shared kBounded ones.
constexpr MethodDef kMethods[] = {
    {"set_value", set_value<IFloat>, kSetValue,
     "\n        Set the node value.\n\n"
     "        :param float value: The new value.\n"
     "        :param bool verify: Enables access mode, range and increment verification.\n        "},
    {"get_value", get_value<IFloat>, kReadFlags, PELKORA_GET_VALUE_DOC("float"), "double"},
    {"get_valid_values", get_valid_values<IFloat>, kBounded, kValidValuesDoc, "list"},
};

// Properties of PyIFloat. Assigning to value goes through the set_value entry of kMethods, with
// verify left at its True default. min and max can be written, through ImposeMin and ImposeMax.
// Every other property has a nullptr setter and is read-only. int_alias and enum_alias give None
// when the float has no alias of that interface type.
constexpr PropDef kProps[] = {
    {"value", value_get<IFloat>, value_set<IFloat, &kMethods[0]>,
     "PyIFloat.value: float\n\nProperty: The current node value.\n\n"
     ":getter: Returns the node value, read with verify and ignore_cache False.\n"
     ":setter: Sets the node value, written with verify True.\n:rtype: float\n"},
    {"min", getter<IFloat, &IFloat::GetMin>, limit_set<IFloat, &IFloat::ImposeMin>,
     "PyIFloat.min: float\n\nProperty: The minimum allowed value.\n\n"
     ":getter: Returns the minimum.\n:setter: Imposes a minimum.\n:rtype: float\n"},
    {"max", getter<IFloat, &IFloat::GetMax>, limit_set<IFloat, &IFloat::ImposeMax>,
     "PyIFloat.max: float\n\nProperty: The maximum allowed value.\n\n"
     ":getter: Returns the maximum.\n:setter: Imposes a maximum.\n:rtype: float\n"},
    {"has_inc", getter<IFloat, &IFloat::HasInc>, nullptr,
     "PyIFloat.has_inc: bool\n\nProperty: Flag to indicate if this node has a constant increment.\n\n"
     ":getter: Returns True when there is a constant increment.\n:rtype: bool\n"},
    {"inc", getter<IFloat, &IFloat::GetInc>, nullptr,
     "PyIFloat.inc: float\n\nProperty: Constant increment if any.\n\n:getter: Returns the increment.\n:rtype: float\n"},
    {"inc_mode", getter<IFloat, &IFloat::GetIncMode>, nullptr,
     "PyIFloat.inc_mode: EGCIncMode\n\nProperty: Increment mode.\n\n"
     ":getter: Returns the increment mode.\n:rtype: EGCIncMode\n"},
    {"representation", getter<IFloat, &IFloat::GetRepresentation>, nullptr,
     "PyIFloat.representation: EGCRepresentation\n\nProperty: Recommended representation for the node.\n\n"
     ":getter: Returns the representation.\n:rtype: EGCRepresentation\n"},
    {"unit", getter<IFloat, &IFloat::GetUnit>, nullptr,
     "PyIFloat.unit: str\n\nProperty: The physical unit name.\n\n:getter: Returns the unit.\n:rtype: str\n"},
    {"display_notation", getter<IFloat, &IFloat::GetDisplayNotation>, nullptr,
     "PyIFloat.display_notation: EGCDisplayNotation\n\n"
     "Property: The way the float should be converted to a string.\n\n"
     ":getter: Returns the display notation.\n:rtype: EGCDisplayNotation\n"},
    {"display_precision", getter<IFloat, &IFloat::GetDisplayPrecision>, nullptr,
     "PyIFloat.display_precision: int\n\n"
     "Property: The precision to be used when converting the float to a\nstring.\n\n"
     ":getter: Returns the display precision.\n:rtype: int\n"},
    {"int_alias", alias<IFloat, GenApi::IInteger>, nullptr,
     "PyIFloat.int_alias: PyNode\n\nProperty: Node alias which has Integer interface type if applicable.\n\n"
     ":getter: Returns the alias node, or None.\n:rtype: PyNode\n"},
    {"enum_alias", alias<IFloat, GenApi::IEnumeration>, nullptr,
     "PyIFloat.enum_alias: PyNode\n\nProperty: Node alias which has Enumeration interface type if applicable.\n\n"
     ":getter: Returns the alias node, or None.\n:rtype: PyNode\n"},
};

// The operation names of the class: _null, then the same three names kMethods defines, in the same
// order.
constexpr const char* kOps[] = {"_null", "set_value", "get_value", "get_valid_values"};

}  // namespace

// PyIFloat builds on the PyIValue class spec. Its instance layout and hooks come from
// TypedObj<IFloat> and its extra slots from kTypedSlots<IFloat>. It is declared extern so that
// other files can reach the spec.
extern const ClassSpec kPyIFloatSpec{
    .name = "PyIFloat",
    .base = &kPyIValueSpec,
    .hooks = hooks<TypedObj<IFloat>>(),
    .doc = "PyIFloat(PyNode node)\n\n    Class to access node value which has interface type of IFloat.\n    ",
    .props = kProps,
    .slots = kTypedSlots<IFloat>,
    .ops = kOps,
    .methods = kMethods,
};

}  // namespace pelkora
