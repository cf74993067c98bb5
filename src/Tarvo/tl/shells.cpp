// shells.cpp — transport-layer classes whose members arrive with their own work: each exists with its
// name, base, layout and internal operation table, so the class tree is complete from the start.
// A class that gets its real file leaves this one; the subsystem's registration.cpp stays as it is.
#include "core/shell.h"
#include "runtime/pyzt_base.h"
#include "runtime/pyzt_callback_manager.h"

namespace pelkora {

using namespace core;

constexpr const char* kPyZtFeatureBagOps[] = {"_null", "release", "store_nodemap_to_bag", "store_string_to_bag", "store_file_to_bag", "load", "save_to_string", "save_to_file"};
extern const ClassSpec kPyZtFeatureBagSpec{"PyZtFeatureBag", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtFeatureBagOps};
constexpr const char* kPyZtPixelComponentValueOps[] = {"_null", "get_value", "get_pixel_component", "get_value_f"};
extern const ClassSpec kPyZtPixelComponentValueSpec{"PyZtPixelComponentValue", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelComponentValueOps};
constexpr const char* kPyZtPixelComponentInfoOps[] = {"_null"};
extern const ClassSpec kPyZtPixelComponentInfoSpec{"PyZtPixelComponentInfo", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelComponentInfoOps};
constexpr const char* kPyZtPixelFormatInfoOps[] = {"_null", "get_pixel_color_filter"};
extern const ClassSpec kPyZtPixelFormatInfoSpec{"PyZtPixelFormatInfo", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtPixelFormatInfoOps};
constexpr const char* kPyZtDataStreamListOps[] = {"release", "register", "deregister", "retrieve_buffer", "start_acquisition", "stop_acquisition"};
extern const ClassSpec kPyZtDataStreamListSpec{"PyZtDataStreamList", nullptr, hooks<PlainObj>(), nullptr, {}, {}, kPyZtDataStreamListOps};

}  // namespace pelkora
