// shells.cpp — classes of this subsystem whose members arrive with their own work: each exists with
// its name, base, layout and internal operation table, so the class tree is complete from the start.
#include "core/pickling.h"
#include "core/shell.h"

namespace pelkora {

using namespace core;

constexpr const char* kPyZtRegisteredCallbackOps[] = {"release", "pause"};
extern const ClassSpec kPyZtRegisteredCallbackSpec{"PyZtRegisteredCallback", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtRegisteredCallbackOps};

}  // namespace pelkora

namespace pelkora {

using namespace core;

namespace {

constexpr const char* kCallbackManagerOps[] = {
    "_genapi_callback", "register_node", "deregister_node", "deregister_node_all", "get_registered_node",
    "_buf_callback",    "_ds_callback",  "_dev_callback",   "_if_callback",        "_tl_callback",
    "_videofiler_callback", "register_module", "deregister_module", "get_registered_module"};

const PickleSpec kCallbackManagerPickle{
    nullptr, 0, {0xe3b0c44, 0xda39a3e, 0xd41d8cd},
    "Incompatible checksums (0x%x vs (0xe3b0c44, 0xda39a3e, 0xd41d8cd) = ())",
    empty_state, restore_nothing, no_object_field};

}  // namespace

extern const ClassSpec kPyZtCallbackManagerSpec{"_PyZtCallbackManager", nullptr, hooks<PlainObj>(), nullptr, {}, {},
                                                kCallbackManagerOps, &kCallbackManagerPickle};

}  // namespace pelkora
