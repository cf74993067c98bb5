// registration.cpp — the runtime core's stage of the start-up: the error type and the wrapper bases
// first, the callback records and their registries once the GenApi lock and the transport layer's
// enumerations exist.
#include "core/registration.h"
#include "runtime/callback_bindings.h"
#include "runtime/pyzt_base.h"
#include "runtime/pyzt_callback_manager.h"
#include "runtime/pyzt_error.h"

namespace pelkora {

using namespace core;

namespace runtime {
namespace {

constexpr const ClassSpec* kFoundationClasses[] = {&kPyZtBaseSpec, &kPyZtBaseModuleSpec};
constexpr Statement kFoundationBody[] = {
    bind_pyzt_error,  // PyZtError and its two methods
};

constexpr const ClassSpec* kCallbackClasses[] = {&kPyZtRegisteredCallbackSpec, &kPyZtCallbackManagerSpec};
constexpr Statement kCallbackBody[] = {
    bind_callback_record,   // `weakref`
    bind_callback_manager,  // `weakref`, `time`, the registries
};
constexpr MethodDef kCallbackFunctions[] = {
    unpickler<kPyZtCallbackManagerSpec>("__pyx_unpickle__PyZtCallbackManager"),
};

}  // namespace

extern constinit const Stage kFoundation{kFoundationClasses, kFoundationBody};
extern constinit const Stage kCallbacks{kCallbackClasses, kCallbackBody, kCallbackFunctions};

}  // namespace runtime
}  // namespace pelkora
