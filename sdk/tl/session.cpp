// session.cpp — library session, module liveness.
#include "tl/session.h"

#include "common/operation.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::tl {

namespace {

// begin_session accepts only this exact word. Any other value is refused before the session state
// changes.
constexpr uint32_t kVersionWord = 0x01020002;

// A child made by fork() inherits the session (its numbers), but not the parent's modules: those are the
// parent's, and ending the session there must not touch them.
PerProcess<std::mutex> g_session_mutex;
// Guards g_init_count and g_next_session, and every change of g_session.
std::mutex& session_mutex() { return g_session_mutex.get(); }
// How many InitializeLibrary calls are still open. Only the first opens a session and only the
// matching last TerminateLibrary closes it.
int g_init_count = 0;
// Read without the lock by current_session(). 0 means no session is open.
std::atomic<uint64_t> g_session{0};
// Never reset, so every session gets a new number. Initialize, terminate, initialize gives session
// 1 and then 2, and objects made in session 1 then report ended().
uint64_t g_next_session = 0;

// The registry of every module object ever registered. `m` guards `all`.
struct Modules {
    std::mutex m;
    std::vector<Module*> all;
};
PerProcess<Modules> g_modules;
std::mutex& registry_mutex() { return g_modules.get().m; }
// Only to be used while registry_mutex() is held.
std::vector<Module*>& registry() { return g_modules.get().all; }

// The transport layer's operations that faults may be armed for.
[[maybe_unused]] const bool kOperationsAdded =
    register_fault_operations({"CreateIZtSystem",
                               "CreateIZtFeatureBag",
                               "GetLibraryVersion",
                               "GetLibraryVersionText",
                               PELKORA_OP(IZtSystem, GetSystemVendor),
                               PELKORA_OP(IZtSystem, GetIZtPort),
                               PELKORA_OP(IZtSystem, GetIZtSystemInfo),
                               PELKORA_OP(IZtSystem, UpdateInterfaceList),
                               PELKORA_OP(IZtSystem, GetInterfaceCount),
                               PELKORA_OP(IZtSystem, GetIZtInterface),
                               PELKORA_OP(IZtSystem, CreateFirstIZtDevice),
                               PELKORA_OP(IZtSystemInfo, GetID),
                               PELKORA_OP(IZtSystemInfo, GetDisplayName),
                               PELKORA_OP(IZtSystemInfo, GetCharEncoding),
                               PELKORA_OP(IZtInterface, GetIZtSystem),
                               PELKORA_OP(IZtInterface, GetIZtPort),
                               PELKORA_OP(IZtInterface, GetIZtInterfaceInfo),
                               PELKORA_OP(IZtInterface, UpdateDeviceList),
                               PELKORA_OP(IZtInterface, GetDeviceCount),
                               PELKORA_OP(IZtInterface, GetIZtDeviceInfo),
                               PELKORA_OP(IZtInterface, IsDeviceAvailable),
                               PELKORA_OP(IZtInterface, CreateIZtDeviceById),
                               PELKORA_OP(IZtInterface, CreateIZtDeviceByIndex),
                               PELKORA_OP(IZtInterface, CreateFirstIZtDevice),
                               PELKORA_OP(IZtInterface, GetInterfaceType),
                               PELKORA_OP(IZtInterfaceInfo, GetID),
                               PELKORA_OP(IZtInterfaceInfo, GetDisplayName),
                               PELKORA_OP(IZtDevice, GetIZtInterface),
                               PELKORA_OP(IZtDevice, GetLocalIZtPort),
                               PELKORA_OP(IZtDevice, GetRemoteIZtPort),
                               PELKORA_OP(IZtDevice, GetIZtDeviceInfo),
                               PELKORA_OP(IZtDevice, GetDataStreamCount),
                               PELKORA_OP(IZtDevice, CreateIZtDataStream),
                               PELKORA_OP(IZtDevice, AcquisitionStart),
                               PELKORA_OP(IZtDevice, AcquisitionStop),
                               PELKORA_OP(IZtDevice, IsDeviceLost),
                               PELKORA_OP(IZtDeviceInfo, GetID),
                               PELKORA_OP(IZtDeviceInfo, GetDisplayName),
                               PELKORA_OP(IZtDeviceInfo, GetAccessStatus),
                               PELKORA_OP(IZtDataStream, GetIZtDevice),
                               PELKORA_OP(IZtDataStream, GetIZtPort),
                               PELKORA_OP(IZtDataStream, GetIZtDataStreamInfo),
                               PELKORA_OP(IZtDataStream, GetNumBuffers),
                               PELKORA_OP(IZtDataStream, SetNumBuffers),
                               PELKORA_OP(IZtDataStream, RetrieveBuffer),
                               PELKORA_OP(IZtDataStream, StartAcquisition),
                               PELKORA_OP(IZtDataStream, StopAcquisition),
                               PELKORA_OP(IZtDataStream, IsGrabbing),
                               PELKORA_OP(IZtDataStream, GetCurrentFPS),
                               PELKORA_OP(IZtDataStreamInfo, GetID),
                               PELKORA_OP(IZtDataStreamInfo, GetNumDelivered),
                               PELKORA_OP(IZtStreamBuffer, GetIZtDataStream),
                               PELKORA_OP(IZtStreamBuffer, GetIZtPort),
                               PELKORA_OP(IZtStreamBuffer, GetIZtStreamBufferInfo),
                               PELKORA_OP(IZtStreamBuffer, GetIZtImage),
                               PELKORA_OP(IZtStreamBuffer, GetChunkINodeMap),
                               PELKORA_OP(IZtStreamBuffer, Release),
                               PELKORA_OP(IZtStreamBufferInfo, GetFrameID),
                               PELKORA_OP(IZtStreamBufferInfo, GetPixelFormat),
                               PELKORA_OP(IZtStreamBufferInfo, GetPayloadType),
                               PELKORA_OP(IZtStreamBufferInfo, GetTimestamp),
                               PELKORA_OP(IZtPort, GetURLCount),
                               PELKORA_OP(IZtPort, GetURLIndex),
                               PELKORA_OP(IZtPort, SetURLIndex),
                               PELKORA_OP(IZtPort, GetIZtPortURLInfo),
                               PELKORA_OP(IZtPort, GetINodeMap),
                               PELKORA_OP(IZtPort, GetIZtPortInfo),
                               PELKORA_OP(IZtPort, GetXMLFileName),
                               PELKORA_OP(IZtPort, SaveXMLFile),
                               PELKORA_OP(IZtPortInfo, GetID),
                               PELKORA_OP(IZtPortInfo, GetModule),
                               PELKORA_OP(IZtPortURLInfo, GetURL),
                               PELKORA_OP(IZtPortURLInfo, GetFileSHA1Hash),
                               PELKORA_OP(IZtPortURLInfo, GetScheme),
                               PELKORA_OP(CIZtDataStreamPtrArray, Register),
                               PELKORA_OP(CIZtDataStreamPtrArray, Deregister),
                               PELKORA_OP(CIZtDataStreamPtrArray, StartAcquisition),
                               PELKORA_OP(CIZtDataStreamPtrArray, StopAcquisition),
                               PELKORA_OP(CIZtDataStreamPtrArray, RetrieveBuffer),
                               PELKORA_OP(CIZtDataStreamPtrArray, IsGrabbingAny),
                               PELKORA_OP(CIZtDataStreamPtrArray, IsGrabbingAll),
                               PELKORA_OP(IZtReleasable, Release),
                               PELKORA_OP(IZtEventAcquisition, StartEventAcquisition),
                               PELKORA_OP(IZtEventAcquisition, StopEventAcquisition),
                               PELKORA_OP(IZtCallbackSource, RegisterCallback)});

}  // namespace

// ---- session ----

uint64_t current_session() { return g_session.load(); }

// Only checks that some session is open, whichever one it is.
void require_session(std::string_view where) {
    if (g_session.load() == 0) fail(where, "library not initialized", GenTLCode::NotInitialized);
}

void begin_session(uint32_t version_word) {
    // Counted before the version check, so rejected calls are counted too.
    bump(Counter::Initialize);
    if (version_word != kVersionWord)
        fail("InitializeLibrary", "version word " + hex(version_word) + " is not " + hex(kVersionWord),
             GenTLCode::InvalidParameter);
    std::lock_guard<std::mutex> g(session_mutex());
    // A second InitializeLibrary only raises the count to 2. It keeps the current session number.
    if (g_init_count++ == 0) g_session = ++g_next_session;
}

void end_session() {
    bump(Counter::Terminate);
    {
        std::lock_guard<std::mutex> g(session_mutex());
        // A TerminateLibrary with nothing open is ignored, without an error.
        if (g_init_count == 0) return;
        // Nested initialisations: the session stays open until the last one is terminated.
        if (--g_init_count > 0) return;
        stamp_session_end();  // before any call can find the session gone: a wait begun earlier ends aborted
        g_session = 0;
    }
    // Runs outside the session lock. Modules whose recorded session differs from the now closed
    // one are abandoned. Modules made while no session was open record 0 and are skipped.
    for_each_module([](Module* m) {
        if (!m->ended()) return;
        m->on_session_end();
    });
}

// ---- modules ----

Module::Module(std::string kind, std::string id)
    : kind_(std::move(kind)), id_(std::move(id)), session_(current_session()) {}

// True after a terminate (current is 0), and also after a later initialize (a different number),
// until revive() stores the new one.
bool Module::ended() const { return session_.load() != current_session(); }

// The fault point comes first, so an armed fault fires even on a valid object. Both refusals use
// NotInitialized, and the message tells "no session at all" from "an older session".
void Module::enter_session(const char* op) const {
    fault_point(op);
    if (session_.load() != current_session()) {
        if (current_session() == 0) fail(op, "library not initialized", GenTLCode::NotInitialized);
        fail(op, "object belongs to an ended library session", GenTLCode::NotInitialized);
    }
}

// The session check runs first, so a released object of an ended session reports the session
// error.
void Module::enter(const char* op) const {
    enter_session(op);
    if (released_.load()) used_after_release(op);
}

void Module::used_after_release(const char* op) const {
    // Includes the object's kind and id, so the message tells which stale object was used.
    fail(op, "object used after release (" + kind_ + " " + id_ + ")", GenTLCode::InvalidHandle);
}

Tarvo::ZtCallbackHandle Module::RegisterCallback(Tarvo::IZtCallback* pCallback) {
    // Counted before the entry check, so refused registrations are counted too.
    bump(Counter::RegisterCallback);
    enter(PELKORA_OP(IZtCallbackSource, RegisterCallback));
    return CEventSource::RegisterCallback(pCallback);
}

// No entry check, so callbacks can still be ended on a released or ended object.
Remaining Module::EndCallback(Tarvo::ZtCallbackHandle hCallback) {
    bump(Counter::DeregisterCallback);
    return CEventSource::EndCallback(hCallback);
}

void Module::StartEventAcquisition() {
    enter(PELKORA_OP(IZtEventAcquisition, StartEventAcquisition));
    CEventSource::StartEventAcquisition();
}

Remaining Module::StopEvents() {
    enter(PELKORA_OP(IZtEventAcquisition, StopEventAcquisition));
    return CEventSource::StopEvents();
}

void Module::post(Tarvo::EZtCallbackType type, int32_t code, std::string text) {
    // Wraps the type, code and text into one EventSpec for the base class's Post.
    Post(EventSpec(type, code, std::move(text)));
}

bool Module::mark_released() {
    // exchange() makes release idempotent: of several calls, even concurrent ones, only the first
    // gets true and abandons the event source.
    if (released_.exchange(true)) return false;
    Abandon();
    return true;
}

// Abandons without setting released_, so the object is refused through ended() and not as used
// after release.
void Module::on_session_end() { Abandon(); }

// No duplicate check: a pointer registered twice is visited twice by for_each_module.
void register_module(Module* m) {
    std::lock_guard<std::mutex> g(registry_mutex());
    registry().push_back(m);
}

// Copies the list under the lock and calls fn unlocked, so fn may take other locks or register
// modules. Modules registered meanwhile are not visited in this pass.
void for_each_module(const std::function<void(Module*)>& fn) {
    std::vector<Module*> copy;
    {
        std::lock_guard<std::mutex> g(registry_mutex());
        copy = registry();
    }
    for (Module* m : copy) fn(m);
}

}  // namespace pelkora_sdk::tl
