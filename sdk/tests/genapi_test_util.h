// genapi_test_util.h — shared pieces of the engine tests: the fixture node map with a test-controlled
// "Aux" port, a recording callback, and a helper that returns the description of an expected exception.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "GenApi/GenApi.h"
#include "GenApi/NodeMapFactory.h"
#include "GenApi/TestSupport.h"

namespace genapi_test {

using namespace GenApi;
namespace fault = GenApi::testing;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixture_xml() { return read_file(std::string(PELKORA_SDK_TEST_DATA) + "/genapi_fixture.xml"); }

inline INodeMap* make_map(const std::string& xml, const NodeMapOptions& options = {}) {
    return CreateNodeMap(xml.data(), xml.size(), options);
}

// The fixture over a Device memory port and an Aux port whose bytes the test changes behind the engine's
// back, the way a device changes its registers by itself.
class Fixture {
public:
    Fixture() : aux(256, 0) {
        NodeMapOptions options;
        options.device_name = "FixtureCam";
        options.ports["Aux"] = PortHooks{
            [this](void* b, int64_t a, int64_t n) { std::memcpy(b, aux.data() + a, static_cast<size_t>(n)); },
            [this](const void* b, int64_t a, int64_t n) { std::memcpy(aux.data() + a, b, static_cast<size_t>(n)); }};
        map = make_map(fixture_xml(), options);
    }
    ~Fixture() { DestroyNodeMap(map); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    INode* node(const char* name) const {
        INode* n = map->GetNode(name);
        EXPECT_NE(n, nullptr) << name;
        return n;
    }
    template <class T>
    T* as(const char* name) const {
        T* p = dynamic_cast<T*>(node(name));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    void set_aux32(size_t at, uint32_t v) { std::memcpy(aux.data() + at, &v, 4); }

    std::vector<uint8_t> aux;
    INodeMap* map = nullptr;
};

// An enumeration's entries and its symbolics, as lists returned.
inline node_vector entries_of(IEnumeration* e) {
    node_vector out;
    e->GetEntries(out);
    return out;
}
inline gcstring_vector symbolics_of(IEnumeration* e) {
    gcstring_vector out;
    e->GetSymbolics(out);
    return out;
}

// Runs body, expects a GenICam exception of kind E, and returns its description ("" on failure).
template <class E, class F>
std::string description_of(F&& body) {
    try {
        body();
    } catch (const GenICam::GenericException& e) {
        if constexpr (std::is_same_v<E, GenICam::GenericException>) {
            return e.GetDescription();
        } else if (dynamic_cast<const E*>(&e)) {
            return e.GetDescription();
        }
        ADD_FAILURE() << "wrong exception kind " << e.GetExceptionType() << ": " << e.GetDescription();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// A callback that forwards to a function and counts its destruction.
class Recorder : public CNodeCallback {
public:
    Recorder(INode* node, ECallbackType type, std::function<void(ECallbackType)> on_call,
             std::atomic<int>* destroyed = nullptr)
        : CNodeCallback(node, type), on_call_(std::move(on_call)), destroyed_(destroyed) {}
    void operator()(ECallbackType type) override { on_call_(type); }
    void Destroy() override {
        if (destroyed_) destroyed_->fetch_add(1);
        delete this;
    }

private:
    std::function<void(ECallbackType)> on_call_;
    std::atomic<int>* destroyed_;
};

}  // namespace genapi_test
