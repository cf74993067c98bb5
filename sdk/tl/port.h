// port.h — a module's register space, the GenICam XML that describes it (made from a feature table, so
// the description and the registers can never disagree), and the GenTL port that serves both.
#pragma once
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "GenApi/INodeMap.h"
#include "Tarvo/IZtPort.h"

namespace pelkora_sdk::tl {

class Module;

// One feature of a module's node map and the register behind it.
struct Feature {
    enum class Kind { Int, Float, Bool, Enum, String, Command, Register };
    Feature(std::string n, Kind k, bool w = false) : name(std::move(n)), kind(k), writable(w) {}
    std::string name;
    Kind kind = Kind::Int;
    bool writable = false;
    bool streamable = false;
    bool hidden = false;       // not listed in the Root category
    std::string locked_by;     // pIsLocked
    std::string selected;      // pSelected (a selector names the feature it selects)
    std::string available_by;  // pIsAvailable
    int64_t min = INT64_MIN / 2, max = INT64_MAX / 2, inc = 1;
    std::string pmax;  // pMax, overrides max
    double fmin = -1e300, fmax = 1e300;
    std::string unit;
    std::vector<std::pair<std::string, int64_t>> entries;  // Enum
    size_t length = 8;                                     // String and Register bytes
    std::function<int64_t()> get_int;                      // Int, Bool, Enum
    std::function<void(int64_t)> set_int;
    std::function<double()> get_float;
    std::function<void(double)> set_float;
    std::function<std::string()> get_text;  // String (up to length bytes), Register (exactly length)
    std::function<void(const std::string&)> set_text;
    std::function<void()> execute;  // Command
    // Caching, in a table that allows it: a value changed by the device itself (a counter, a clock, a flag
    // the producer sets) is never cached; any other is cached and dropped whenever a feature named in
    // invalidated_by is written (those whose writes change this one's value, limits or access).
    bool changes_by_itself = false;
    std::vector<std::string> invalidated_by;
};

// The features of one module; the sim error controls are added by the port.
struct FeatureTable {
    std::string module;  // TLSystem, TLInterface, TLDevice, TLDataStream, TLBuffer, Device
    std::vector<Feature> features;
    bool cached = false;  // described for caching (a camera's features); else every read crosses the port
};

// Adds SimErrorCode, SimErrorText and SimFireError to `table`: the command fires the owner's `error_event`
// (an EZtCallbackType) with the code and text written.
void add_sim_controls(Module* owner, int error_event, FeatureTable& table);

constexpr uint64_t kXmlAddress = 0x10000;

class Port final : public Tarvo::IZtPort {
public:
    struct Identity {
        std::string id, tl_type, module, port_name;
        bool writable = true;        // what the port information reports
        bool refuse_writes = false;  // opened read-only: every register write is denied
        bool remote = false;         // the camera's port: device-lost and released-device checks
        int error_event = 0;         // the EZtCallbackType that SimFireError fires on the owner
        bool sim_controls = true;    // SimErrorCode, SimErrorText, SimFireError
    };
    // owner: the module whose liveness the port's operations check. lost: tells that every register
    // access must fail (device loss), may be empty.
    Port(Module* owner, Identity identity, FeatureTable table, std::function<bool()> lost = {});
    ~Port() override;

    uint32_t GetURLCount() override;
    uint32_t GetURLIndex() override;
    void SetURLIndex(uint32_t index) override;
    Tarvo::IZtPortURLInfo* GetIZtPortURLInfo() override;
    GenApi::INodeMap* GetINodeMap() override;
    Tarvo::IZtPortInfo* GetIZtPortInfo() override;
    Tarvo::gcstring GetXMLFileName() override;
    void SaveXMLFile(const Tarvo::gcstring& filename) override;

    const std::string& xml() const { return xml_; }
    // Told, after each write through this port's node map, the feature whose register it changed, so that
    // other node maps over the same registers can drop what they cached of it. Set before first use.
    void on_written(std::function<void(const std::string& feature)> hook) { written_ = std::move(hook); }
    // A reused module starts over: the first URL selected, writes refused or allowed as its new opener's,
    // nothing cached (the registers may have changed while it was closed).
    void reset(bool refuse_writes);
    // Drops the cached value of a feature that changed without a write through this port's node map (and
    // of every node it invalidates), as of the map's next use, on the thread using it. Any thread may call
    // it, holding any lock: it never waits for the map nor runs its callbacks.
    void invalidate(const std::string& feature) noexcept;
    // Reads or writes a feature's register directly (not through the node map), for the library itself.
    void read(void* buffer, int64_t address, int64_t length);
    void write(const void* buffer, int64_t address, int64_t length);

    struct Url;
    struct Info;

private:
    struct Reg {
        std::string feature;
        uint64_t address = 0;
        size_t length = 8;
        std::function<void(uint8_t*)> get;
        std::function<void(const uint8_t*)> set;  // empty: read-only
    };
    void check_span(int64_t address, int64_t length) const;
    void check_owner(const char* op) const;
    void enter(const char* op);

    Module* owner_;
    Identity identity_;
    std::function<bool()> lost_;
    std::function<void(const std::string&)> written_;
    std::string xml_;
    std::map<std::string, std::string> registers_;  // feature name -> the node of its register
    std::vector<Reg> regs_;
    std::vector<std::unique_ptr<Url>> urls_;
    std::unique_ptr<Info> info_;
    std::mutex m_;
    uint32_t url_index_ = 0;
    std::atomic<bool> refuse_writes_{false};
    GenApi::INodeMap* map_ = nullptr;  // made on first use, never destroyed (the module lives on)
};

// The SHA-1 of bytes (20 bytes), by libcrypto.
std::string sha1(const std::string& bytes);

}  // namespace pelkora_sdk::tl
