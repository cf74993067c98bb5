// command.cpp — PyICommand: an action started, then polled until done.
#include "GenICam/GenApi/typed_value.h"
#include "core/library_call.h"

namespace pelkora {

using namespace core;
using namespace genapi;
using GenApi::ICommand;

namespace {

// execute() and is_done() pass their own defaults to the library explicitly.
PyObject* execute(PyObject* self, const Args& a) {
    // Returns nullptr when the view is not live, before any argument is read.
    Live<ICommand> v = live_view<ICommand>(self);
    if (!v) return nullptr;
    // The value comes from kVerifyOff's default when the caller omits it, and is passed to Execute
    // unchanged.
    bool verify = a.flag(0);
    // A failure inside the library call makes unlocked return false, and the error propagates as
    // nullptr.
    if (!unlocked(v.cell, v.lock, [&] { v.p->Execute(verify); })) return nullptr;
    return none();
}

PyObject* is_done(PyObject* self, const Args& a) {
    Live<ICommand> v = live_view<ICommand>(self);
    if (!v) return nullptr;
    // done starts false and is set only if IsDone returns, so a failed call never reaches to_py.
    bool verify = a.flag(0), done = false;
    if (!unlocked(v.cell, v.lock, [&] { done = v.p->IsDone(verify); })) return nullptr;
    return to_py(done);
}

// is_done verifies by default, whereas execute takes its default from kVerifyOff.
constexpr Param kIsDone[] = {{"verify", Conv::Bool, dTrue}};

constexpr MethodDef kCommandMethodDefs[] = {
    {"execute", execute, kVerifyOff,
     "\n        Execute the command node.\n\n"
     "        :param bool verify: Enables access mode verification.\n        "},
    {"is_done", is_done, kIsDone,
     "\n        Check if the execution has been completed.\n\n"
     "        :param bool verify: Enables access mode verification.\n"
     "        :return: True if the execution is done. False otherwise.\n"
     "        :rtype: bool\n        ",
     "bool"},
};

// "_null" comes first, then the names in the order of kCommandMethodDefs.
constexpr const char* kCommandOps[] = {"_null", "execute", "is_done"};

}  // namespace

extern const ClassSpec kPyICommandSpec{
    .name = "PyICommand",
    .base = &kPyIValueSpec,
    .hooks = hooks<TypedObj<ICommand>>(),
    .doc = "PyICommand(PyNode node)\n\n    Class to access node value which has interface type of ICommand.\n    ",
    .slots = kTypedSlots<ICommand>,
    .ops = kCommandOps,
    .methods = kCommandMethodDefs,
};

}  // namespace pelkora
