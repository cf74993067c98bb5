// graph_data_list.h — the graph-data list: graphs a graph-data filter computed or a file held, their files
// (the own binary format and CSV) and the loader's input, which is checked field by field against its size.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tarvo/IZtGraphData.h"
#include "ip/filters/frame.h"
#include "pelkora_sdk/fork.h"

namespace pelkora_sdk::ip {

// Where the loader reads from: a file, or memory for the fuzz target and the tests.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;               // bytes in all
    virtual void read(void* out, size_t bytes) = 0;  // the next bytes; the caller has checked they exist
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    void read(void* out, size_t bytes) override;

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

inline constexpr size_t kMaxGraphs = 64;
inline constexpr uint64_t kMaxGraphValues = uint64_t(1) << 24;

// The graphs of a graph-data file. Checks the magic, the counts, every type and width, and each graph's
// length against the bytes left, before allocating anything for that graph; refuses trailing bytes.
// Throws InvalidArgumentException "<where>: <what>" for a malformed file.
std::vector<GraphValues> parse_graph_data(ByteSource& in, const char* where);

// The bytes of a graph-data file for these graphs.
std::string graph_data_bytes(const std::vector<GraphValues>& graphs);
// The CSV text: "index" and "<type>:<component>" per graph, then one line per index.
std::string graph_data_csv(const std::vector<GraphValues>& graphs);

// The list behind IZtGraphDataBufferList. Entries are never freed before the list: recomputation writes
// in place, and a value buffer that must change size is parked, so pointers handed out stay valid. Owns only
// memory: a child made by fork() may go on using one the parent made.
class GraphList final : public Tarvo::IZtGraphDataBufferListReleasable, public ForkKept {
public:
    // A list of a filter belongs to it and goes with it: Release does nothing to it, and its lock is the
    // filter's to report at a fork.
    explicit GraphList(ForkKept* filter = nullptr);
    ~GraphList() override;
    // Replaces the contents (the filter's recomputation, a load).
    void assign(std::vector<GraphValues> graphs);

    uint64_t GetCount() const override;
    Tarvo::IZtGraphDataBuffer* GetIZtGraphDataBuffer(uint64_t index) override;
    bool IsSaveSupported(Tarvo::EZtGraphDataFileFormat_t format) const override;
    void Save(Tarvo::EZtGraphDataFileFormat_t format, const Tarvo::gcstring& filename) override;
    void Load(const Tarvo::gcstring& filename) override;
    void Release() override;

private:
    class Entry;
    std::vector<GraphValues> snapshot() const;
    ForkFresh<std::mutex> changing_;  // held while the contents are replaced
    std::vector<std::unique_ptr<Entry>> entries_;
    size_t count_ = 0;
    bool releasable_;
};

}  // namespace pelkora_sdk::ip
