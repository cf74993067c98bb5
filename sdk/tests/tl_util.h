// tl_util.h — what the transport-layer tests share: a session per test on a reset world, owning holders,
// feature access by name, and the description of whatever a call throws.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GenApi/GenApi.h"
#include "Tarvo/Tarvo_TL.h"
#include "Tarvo/TestSupport.h"

namespace tltest {

using namespace Tarvo;
namespace sim = Tarvo::testing;

// Gives an object back to the library when the holder goes.
template <class T>
struct Owned {
    T* p = nullptr;
    Owned() = default;
    explicit Owned(T* q) : p(q) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }
    void reset(T* q = nullptr) {
        if (p) {
            try {
                p->Release();
            } catch (...) {
            }
        }
        p = q;
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
};

// The description of what fn throws, "" when it returns.
inline std::string thrown(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const GenICam::GenericException& e) {
        return std::string(e.GetExceptionType()) + ": " + e.GetDescription();
    }
    return "";
}

inline GenApi::IValue* value(GenApi::INodeMap* map, const char* name) {
    auto* v = dynamic_cast<GenApi::IValue*>(map->GetNode(name));
    if (!v) throw std::runtime_error(std::string("no value node ") + name);
    return v;
}
inline void set(GenApi::INodeMap* map, const char* name, const std::string& text) {
    value(map, name)->FromString(text.c_str());
}
inline std::string get(GenApi::INodeMap* map, const char* name) {
    const gcstring s = value(map, name)->ToString();
    return std::string(s.c_str(), s.size());
}
inline void execute(GenApi::INodeMap* map, const char* name) {
    auto* c = dynamic_cast<GenApi::ICommand*>(map->GetNode(name));
    if (!c) throw std::runtime_error(std::string("no command ") + name);
    c->Execute();
}

// Every test runs in a fresh session on the default world and leaves no camera open.
class TLTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ClearFaults();
        InitializeLibrary(0x01020002);
        sim::ResetWorld();
    }
    void TearDown() override {
        TerminateLibrary();
        sim::ClearFaults();
    }
    // A default system with its interface list filled.
    IZtSystemReleasable* system(EZtInterfaceType_t types = EZtInterfaceType_t::All) {
        auto* s = CreateIZtSystem(EZtSystemVendor_t::Default, types);
        s->UpdateInterfaceList();
        return s;
    }
    // Opens the camera of that serial through sys, read-write.
    IZtDeviceReleasable* open(IZtSystem* sys, const std::string& serial, int32_t flags = 3) {
        for (uint32_t i = 0; i < sys->GetInterfaceCount(); ++i) {
            IZtInterface* itf = sys->GetIZtInterface(i);
            itf->UpdateDeviceList();
            for (uint32_t d = 0; d < itf->GetDeviceCount(); ++d)
                if (std::string(itf->GetIZtDeviceInfo(d)->GetID().c_str()) == serial)
                    return itf->CreateIZtDeviceByIndex(d, flags);
        }
        throw std::runtime_error("camera not found: " + serial);
    }
};

// Counts deliveries and remembers the last error event's code and text.
struct Recorder : IZtCallback {
    std::mutex m;
    std::condition_variable cv;
    std::vector<EZtCallbackType> types;
    int32_t code = 0;
    std::string text;
    std::function<void(IZtCallbackParamBase*)> also;
    std::atomic<bool>* destroyed = nullptr;

    void Invoke(IZtCallbackParamBase* p) override {
        if (also) also(p);
        std::lock_guard<std::mutex> g(m);
        types.push_back(p->GetCallbackType());
        if (auto* e = dynamic_cast<IZtCallbackParamGenTLEventError*>(p)) {
            code = e->GetErrorCode();
            text = e->GetDescription();
        }
        cv.notify_all();
    }
    void Destroy() override {
        if (destroyed) *destroyed = true;
    }
    bool wait_for(size_t count, int ms = 5000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return types.size() >= count; });
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return types.size();
    }
};

}  // namespace tltest
