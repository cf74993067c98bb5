// test_support.cpp — the test controls of the simulated world (Tarvo/TestSupport.h).
#include "Tarvo/TestSupport.h"

#include "common/file_io.h"
#include "tl/modules.h"

namespace Tarvo::testing {

using namespace pelkora_sdk;
using namespace pelkora_sdk::tl;

namespace {

// Finds the camera table row with the given serial by linear search, throwing
// InvalidArgumentException under op when none matches; interface_row does the same by id.
size_t camera_row(const char* op, const gcstring& serial) {
    // The string is built from pointer and size, so the whole gcstring takes part in the
    // comparison.
    const std::string s(serial.c_str(), serial.size());
    for (size_t r = 0; r < camera_table().size(); ++r)
        if (camera_table()[r].serial == s) return r;
    fail_as<GenICam::InvalidArgumentException>(op, "no camera with serial '" + s + "' in the table");
}

size_t interface_row(const char* op, const gcstring& id) {
    const std::string s(id.c_str(), id.size());
    for (size_t r = 0; r < interface_table().size(); ++r)
        if (interface_table()[r].id == s) return r;
    fail_as<GenICam::InvalidArgumentException>(op, "no interface '" + s + "'");
}

}  // namespace

// The reset throws LogicalErrorException while any camera is open. The faults then stay armed,
// since clear_faults runs only after a successful reset.
void ResetWorld() {
    World& w = World::get();
    std::lock_guard<std::mutex> g(w.m);
    w.reset();
    clear_faults();
}

// Empties the camera's row and bumps device_generation under the world lock. Outside that lock,
// the camera is made lost only if some opener holds it; an unopened camera is simply dropped. The
// generation is bumped even when the row was already empty.
void UnplugDevice(const gcstring& serial) {
    const size_t row = camera_row("testing::UnplugDevice", serial);
    std::shared_ptr<Camera> c;
    {
        World& w = World::get();
        std::lock_guard<std::mutex> g(w.m);
        c = w.cameras[row];
        w.cameras[row].reset();
        ++w.device_generation;
    }
    if (!c) return;
    bool open;
    {
        std::lock_guard<std::mutex> g(c->m);
        open = !c->openers.empty();
    }
    if (open) c->lose();
}

void PlugDevice(const gcstring& serial) {
    const size_t row = camera_row("testing::PlugDevice", serial);
    World& w = World::get();
    std::lock_guard<std::mutex> g(w.m);
    // A lost camera counts as unplugged, so it is replaced by a fresh one built from the table.
    if (w.cameras[row] && !w.cameras[row]->lost) return;  // already plugged in
    w.cameras[row] = std::make_shared<Camera>(camera_table()[row]);
    // keep_camera holds a reference so that the camera is never destroyed on one of its own
    // threads.
    keep_camera(w.cameras[row]);
    ++w.device_generation;
}

// Unlike UnplugDevice, the lost camera stays in its row and no generation is bumped.
void LoseDevice(const gcstring& serial) {
    const size_t row = camera_row("testing::LoseDevice", serial);
    std::shared_ptr<Camera> c;
    {
        std::lock_guard<std::mutex> g(World::get().m);
        c = World::get().cameras[row];
    }
    if (c) c->lose();
}

void UnplugInterface(const gcstring& id) {
    const size_t row = interface_row("testing::UnplugInterface", id);
    std::lock_guard<std::mutex> g(World::get().m);
    // The plug flag decides whether UpdateInterfaceList lists the row and whether its cameras are
    // visible; each change bumps interface_generation.
    World::get().interfaces_plugged[row] = false;
    ++World::get().interface_generation;
}

void PlugInterface(const gcstring& id) {
    const size_t row = interface_row("testing::PlugInterface", id);
    std::lock_guard<std::mutex> g(World::get().m);
    World::get().interfaces_plugged[row] = true;
    ++World::get().interface_generation;
}

// post chooses between the module's Post and Fire for the event. An object that is not a module of
// this library is rejected with InvalidArgumentException.
void FireEvent(IZtCallbackSource* object, EZtCallbackType type, int32_t code, const std::string& text, bool post) {
    auto* m = dynamic_cast<Module*>(object);
    if (!m) fail_as<GenICam::InvalidArgumentException>("testing::FireEvent", "not a module object of this library");
    pelkora_sdk::EventSpec e(type, code, text);
    if (post) {
        m->Post(e);
    } else {
        m->Fire(e);
    }
}

GenICam::gcstring_vector FaultOperations() {
    GenICam::gcstring_vector out;
    for (const auto& op : fault_operations()) out.emplace_back(op);
    return out;
}

void FailNextWithGenICam(const gcstring& operation, const std::string& description) {
    arm_genicam(std::string(operation.c_str(), operation.size()), description);
}
void FailNextWithStd(const gcstring& operation, GenApi::testing::StdFault kind, const std::string& what) {
    arm_std(std::string(operation.c_str(), operation.size()), static_cast<int>(kind), what);
}
void ReturnNextRaw(const gcstring& operation, int64_t raw) {
    arm_raw(std::string(operation.c_str(), operation.size()), raw);
}
void ReturnNextNull(const gcstring& operation) { arm_null(std::string(operation.c_str(), operation.size())); }
void ReturnNextText(const gcstring& operation, const std::string& bytes) {
    arm_text(std::string(operation.c_str(), operation.size()), bytes);
}
void ReturnNextOtherKind(const gcstring& operation) {
    arm_other_kind(std::string(operation.c_str(), operation.size()));
}
void FailNextFileWrite(int error_number) { pelkora_sdk::fail_next_file_write(error_number); }
void FailFileFlush(int nth, int error_number) { pelkora_sdk::fail_file_flush(nth, error_number); }
void HoldStep(const gcstring& step, bool hold) { hold_step(std::string(step.c_str(), step.size()), hold); }
size_t ThreadsHeld(const gcstring& step) { return threads_held(std::string(step.c_str(), step.size())); }
// Also disarms the file write and flush faults by passing zeros, which ResetWorld does not do.
void ClearFaults() {
    clear_faults();
    pelkora_sdk::fail_next_file_write(0);
    pelkora_sdk::fail_file_flush(0, 0);
}

// Copies the six counters into one value.
Counters GetCounters() {
    Counters c;
    c.initialize = counter(Counter::Initialize);
    c.terminate = counter(Counter::Terminate);
    c.release = counter(Counter::Release);
    c.destroy = counter(Counter::Destroy);
    c.register_callback = counter(Counter::RegisterCallback);
    c.deregister_callback = counter(Counter::DeregisterCallback);
    return c;
}

void ResetCounters() { reset_counters(); }

}  // namespace Tarvo::testing
