// library.cpp — the transport layer's library functions: session, version, the system factory.
#include "Tarvo/Tarvo_TL.h"
#include "tl/modules.h"

namespace Tarvo {

using pelkora_sdk::fail;
using pelkora_sdk::GenTLCode;
namespace tl = pelkora_sdk::tl;

// The version word is handed to begin_session.
void InitializeLibrary(uint32_t version_word) { tl::begin_session(version_word); }

void TerminateLibrary() { tl::end_session(); }

uint32_t GetLibraryVersion() {
    pelkora_sdk::fault_point("GetLibraryVersion");
    // A raw test value replaces the fixed version word.
    if (auto r = pelkora_sdk::take_raw("GetLibraryVersion")) return static_cast<uint32_t>(*r);
    return 0x01020002;
}

gcstring GetLibraryVersionText() {
    pelkora_sdk::fault_point("GetLibraryVersionText");
    if (auto t = pelkora_sdk::take_text("GetLibraryVersionText")) return gcstring(*t);
    return "1.2.2 (Pelkora stand-in)";
}

// Only vendor 0 is accepted. Vendors 1 to 7 fail as not installed, and any other value fails in
// the range check.
IZtSystemReleasable* CreateIZtSystem(EZtSystemVendor_t vendor, EZtInterfaceType_t interface_types) {
    constexpr const char* op = "CreateIZtSystem";
    pelkora_sdk::fault_point(op);
    tl::require_session(op);
    if (pelkora_sdk::take_null(op)) return nullptr;
    const int32_t v = static_cast<int32_t>(vendor);
    if (v >= 1 && v <= 7)
        fail(op, "producer for vendor " + std::to_string(v) + " not installed", GenTLCode::NotAvailable);
    pelkora_sdk::check_range(op, v, 0, 7);
    const int32_t mask = static_cast<int32_t>(interface_types);
    // A mask of -1 means all types. Otherwise it must be nonzero and use only the low five bits,
    // so 6 passes and 32 or 0 fail.
    if (mask != -1 && (mask == 0 || (mask & ~31) != 0))
        fail(op, "interface type " + std::to_string(mask) + " is not -1 or a combination of 1, 2, 4, 8, 16",
             GenTLCode::InvalidParameter);
    // A released system with the same mask is reused before a new one is made.
    if (tl::SystemImpl* reused = tl::take_released_system(mask)) return reused;
    return new tl::SystemImpl(mask);
}

}  // namespace Tarvo
