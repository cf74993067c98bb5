// registration.h — how a subsystem hands its classes and module statements to the start-up.
//
// Each subsystem (runtime core, GenApi, transport layer, image processing) defines its stages in one
// registration.cpp of its own; the entry point joins the stages in start-up order. The start-up builds
// every stage's classes first, then, stage by stage, binds the methods its classes' specs carry and
// runs its statements, then binds every stage's module functions, each in stage order. Where one
// subsystem needs what another defines (the callback runtime needs the GenApi lock and the transport
// layer's enumerations), the subsystem has two stages and the start-up order puts the other's stage
// between them.
#pragma once
#include "core/classes.h"
#include "core/function.h"

#include <span>

namespace pelkora::core {

// One module-body statement, run in the module namespace: 0, or -1 with a Python error set.
using Statement = int (*)(PyObject* ns);

struct Stage {
    std::span<const ClassSpec* const> classes = {};  // built and bound in this order
    std::span<const Statement> body = {};            // run after every stage's classes exist
    std::span<const MethodDef> functions = {};       // module functions, bound last
};

// The module function that unpickles instances of a picklable class (named "__pyx_unpickle_<class>").
template <const ClassSpec& Spec>
PyObject* unpickle_function(PyObject*, const Args& a) {
    return unpickle(Spec, a.obj(0), a.obj(1), a.obj(2));
}
inline constexpr Param kUnpickleParams[] = {
    {"__pyx_type"}, {"__pyx_checksum", Conv::Object, {}, "long"}, {"__pyx_state"}};
template <const ClassSpec& Spec>
constexpr MethodDef unpickler(const char* name) {
    return {name, unpickle_function<Spec>, kUnpickleParams, nullptr, nullptr, Kind::Function};
}

}  // namespace pelkora::core
