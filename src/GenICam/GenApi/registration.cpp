// registration.cpp — the GenApi stage of the start-up: its enumerations and the lock before the
// callback runtime, which takes the lock; the value and node classes after it, which take callbacks.
#include "core/enum_builder.h"
#include "core/registration.h"
#include "GenICam/GenApi/bindings.h"
#include "GenICam/GenApi/classes.h"

namespace pelkora {

using namespace core;

namespace genapi {
namespace {

constexpr const ClassSpec* kDeclarationClasses[] = {&kPyLockSpec};
constexpr Statement kDeclarationBody[] = {
    [](PyObject* ns) {
        return enums::bind_group(ns, enums::Group::GenApiTypes);
    },                         // interface types, access modes, ...
    remember_interface_types,  // the node dispatch's table
};

constexpr const ClassSpec* kNodeClasses[] = {
    &kPyIValueSpec, &kPyIBooleanSpec, &kPyICommandSpec,  &kPyIEnumEntrySpec, &kPyIEnumerationSpec,
    &kPyIFloatSpec, &kPyIIntegerSpec, &kPyIRegisterSpec, &kPyICategorySpec,  &kPyIStringSpec,
    &kPyIPortSpec,  &kPyNodeSpec,     &kPyNodeMapSpec,
};
constexpr Statement kNodeBody[] = {
    bind_node_classes,  // PyNode's methods from other files
};

}  // namespace

extern constinit const Stage kDeclarations{kDeclarationClasses, kDeclarationBody};
extern constinit const Stage kNodes{kNodeClasses, kNodeBody};

}  // namespace genapi
}  // namespace pelkora
