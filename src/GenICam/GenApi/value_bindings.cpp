// value_bindings.cpp — the methods of the typed value views, bound class by class in class-tree order.
#include "GenICam/GenApi/bindings.h"
#include "GenICam/GenApi/typed_value.h"

namespace pelkora::genapi {

namespace {

struct ClassMethods {
    const char* cls;
    const std::span<const core::MethodDef>* methods;  // nullptr: the class receives no methods
};

const ClassMethods kOrder[] = {
    {"PyIValue", &kValueMethods},     {"PyIBoolean", &kBooleanMethods},   {"PyICommand", &kCommandMethods},
    {"PyIEnumEntry", nullptr},        {"PyIEnumeration", &kEnumerationMethods},
    {"PyIFloat", &kFloatMethods},     {"PyIInteger", &kIntegerMethods},   {"PyIRegister", &kRegisterMethods},
    {"PyICategory", nullptr},         {"PyIString", &kStringMethods},     {"PyIPort", &kPortMethods},
};

}  // namespace

int bind_value_classes(PyObject*) {
    for (const ClassMethods& c : kOrder) {
        if (!c.methods) continue;
        PyTypeObject* cls = core::initialised_class(c.cls);
        if (!cls) return -1;
        if (core::bind_methods(cls, *c.methods) < 0) return -1;
    }
    return 0;
}

}  // namespace pelkora::genapi
