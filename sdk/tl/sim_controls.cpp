// sim_controls.cpp — the test controls every simulated module carries: an error code and text, and a
// command that fires the module's error event with them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tl/port.h"
#include "tl/session.h"

namespace pelkora_sdk::tl {

// The three features share their state through shared_ptr, so the copies that push_back makes of
// each Feature all read and write the same code and text. `owner` is captured as a raw pointer.
void add_sim_controls(Module* owner, int error_event, FeatureTable& table) {
    // Atomic, so reading, writing and firing need no lock for the code.
    auto code = std::make_shared<std::atomic<int64_t>>(-1001);
    auto text = std::make_shared<std::string>("simulated error");
    auto text_mutex = std::make_shared<std::mutex>();
    {
        Feature f{"SimErrorCode", Feature::Kind::Int, true};
        // Limited to the 32-bit range because execute narrows the code to int32_t.
        f.min = INT32_MIN;
        f.max = INT32_MAX;
        f.get_int = [code] { return code->load(); };
        f.set_int = [code](int64_t v) { code->store(v); };
        table.features.push_back(f);
    }
    {
        Feature f{"SimErrorText", Feature::Kind::String, true};
        // Becomes the Length of the StringReg node in the XML description.
        f.length = 64;
        f.get_text = [text, text_mutex] {
            std::lock_guard<std::mutex> g(*text_mutex);
            return *text;
        };
        f.set_text = [text, text_mutex](const std::string& v) {
            std::lock_guard<std::mutex> g(*text_mutex);
            *text = v;
        };
        table.features.push_back(f);
    }
    {
        Feature f{"SimFireError", Feature::Kind::Command, true};
        const int type = error_event;
        // Copies the text under its mutex and posts with the lock released.
        f.execute = [owner, code, text, text_mutex, type] {
            std::string t;
            {
                std::lock_guard<std::mutex> g(*text_mutex);
                t = *text;
            }
            owner->post(static_cast<Tarvo::EZtCallbackType>(type), static_cast<int32_t>(code->load()), t);
        };
        table.features.push_back(f);
    }
}

}  // namespace pelkora_sdk::tl
