// graph_data_list.cpp — graph-data lists, their entries, and the graph-data files.
#include "ip/filters/graph_data_list.h"

#include <cerrno>
#include <cstring>

#include "common/file_io.h"
#include "common/operation.h"
#include "ip/object.h"
#include "pixel/formats.h"

namespace pelkora_sdk::ip {

using GenICam::InvalidArgumentException;
using Tarvo::EZtGraphDataFileFormat_t;

namespace {

// Every graph-data file opens with these eight bytes, followed by a 32-bit graph count;
// parse_graph_data compares them before trusting anything else.
constexpr char kMagic[8] = {'Z', 'T', 'G', 'R', 'A', 'P', 'H', '1'};
// The 40 bytes are laid out as type at offset 0, component at 4, five info items at 8 to 27, bits
// at 28 and count at 32: 4 + 4 + 20 + 4 + 8 = 40. The parser reads fields by these offsets.
constexpr size_t kGraphHeader = 40;  // type, component, five info items, bits (u32 each), count (u64)

// Writes least significant byte first whatever the host's order, so 0x01020304 becomes 04 03 02 01
// and files read the same on any processor.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}
void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char(v >> (8 * i)));
}
// Reads the byte order that put_u32 writes, so the two round-trip.
uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Takes the low word first, matching put_u64.
uint64_t get_u64(const uint8_t* p) { return get_u32(p) | uint64_t(get_u32(p + 4)) << 32; }

// Names the graph type in CSV column headers; any type other than Histogram or Vertical is named
// as horizontal integration.
const char* type_name(GraphType t) {
    switch (t) {
        case GraphType::Histogram: return "Histogram";
        case GraphType::Vertical: return "VerticalIntegration";
        default: return "HorizontalIntegration";
    }
}

// A graph-data file being read: the bytes left are known before anything is read or allocated, and only
// a regular file is opened (a FIFO would block the reader for ever).
class FileSource final : public ByteSource {
public:
    // size() reports the whole file's length, which parse_graph_data takes as its starting count
    // of bytes left.
    FileSource(const std::string& path, const char* where) : file_(where, path, GenTLCode::None) {}
    uint64_t size() const override { return file_.size(); }
    void read(void* out, size_t bytes) override { file_.read(out, bytes); }

private:
    ReadFile file_;
};

}  // namespace

// Copies from the current offset and advances it; parse_graph_data's need() checks each length
// against size() before the read is made.
void MemorySource::read(void* out, size_t bytes) {
    if (bytes == 0) return;  // an empty graph has no buffer to copy into
    std::memcpy(out, data_ + at_, bytes);
    at_ += bytes;
}

// Reads the header, then each graph's header and values in turn. Every limit is checked before the
// read or the allocation it guards, and the graphs are returned only when the whole input has been
// accounted for.
std::vector<GraphValues> parse_graph_data(ByteSource& in, const char* where) {
    uint64_t left = in.size();
    auto refuse = [&](const std::string& what) { fail_as<InvalidArgumentException>(where, what); };
    // Keeps a running count of unread bytes, so a truncated file is refused by name before any
    // read; the 12-byte header needs 12 of them.
    auto need = [&](uint64_t bytes, const char* part) {
        if (left < bytes) refuse(std::string("file ends inside ") + part);
        left -= bytes;
    };
    uint8_t head[12];
    need(sizeof head, "the header");
    in.read(head, sizeof head);
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0) refuse("not a graph-data file");
    // The graph count sits right after the eight magic bytes.
    const uint32_t count = get_u32(head + 8);
    if (count > kMaxGraphs) refuse("graph count " + std::to_string(count) + " out of range [0, 64]");
    std::vector<GraphValues> graphs;
    for (uint32_t g = 0; g < count; ++g) {
        uint8_t h[kGraphHeader];
        need(sizeof h, "a graph header");
        in.read(h, sizeof h);
        // Bits and value count come from offsets 28 and 32 of the graph header.
        const uint32_t type = get_u32(h), bits = get_u32(h + 28);
        const uint64_t values = get_u64(h + 32);
        const std::string which = "graph " + std::to_string(g) + ": ";
        if (type < 1 || type > 3) refuse(which + "type " + std::to_string(type) + " out of range [1, 3]");
        if (bits != 32 && bits != 64) refuse(which + std::to_string(bits) + " bits per value (32 or 64 expected)");
        // The writer stores the component twice, at offset 4 and as the first info item at offset
        // 8, and a file where the two disagree is refused.
        if (get_u32(h + 4) != get_u32(h + 8))
            refuse(which + "component " + hex(get_u32(h + 4)) + " differs from its PixelComponent item " +
                   hex(get_u32(h + 8)));
        if (values > kMaxGraphValues)
            refuse(which + "value count " + std::to_string(values) + " out of range [0, 16777216]");
        // values <= 2^24 and bits <= 64: the size cannot overflow, and it is checked before it is allocated.
        const uint64_t bytes = values * (bits / 8);
        // Charges the value bytes against what is left, so a declared count larger than the file
        // is refused before raw is allocated.
        need(bytes, "the values of a graph");
        GraphValues out;
        out.type = GraphType(type);
        // All five info items are read from offset 8, the first being the component checked above.
        for (int i = 0; i < 5; ++i) out.info[i] = get_u32(h + 8 + 4 * i);
        out.value_bits = bits;
        std::vector<uint8_t> raw(bytes);
        in.read(raw.data(), raw.size());
        out.values.resize(values);
        // Values of either width are widened to 64 bits in memory; value_bits keeps the width for
        // writing back.
        for (uint64_t i = 0; i < values; ++i)
            out.values[i] = bits == 64 ? get_u64(raw.data() + 8 * i) : get_u32(raw.data() + 4 * i);
        graphs.push_back(std::move(out));
    }
    // Trailing bytes are refused, so a file holds exactly the graphs it declares.
    if (left != 0) refuse(std::to_string(left) + " bytes after the last graph");
    return graphs;
}

// Writes the layout parse_graph_data reads. For example, one histogram of 256 32-bit values takes
// 12 + 40 + 1024 = 1076 bytes.
std::string graph_data_bytes(const std::vector<GraphValues>& graphs) {
    std::string out(kMagic, sizeof kMagic);
    put_u32(out, uint32_t(graphs.size()));
    for (const GraphValues& g : graphs) {
        put_u32(out, uint32_t(g.type));
        put_u32(out, g.info[0]);  // the component, then all five items (the first is the component again)
        for (uint32_t v : g.info) put_u32(out, v);
        put_u32(out, g.value_bits);
        put_u64(out, g.values.size());
        // When value_bits is not 64, each value is cut to its low 32 bits.
        for (uint64_t v : g.values) g.value_bits == 64 ? put_u64(out, v) : put_u32(out, uint32_t(v));
    }
    return out;
}

// Builds a header row of "type:component" per graph, then one row per index up to the longest
// graph. With graphs of 256 and 100 values there are 256 rows, and the second column is empty from
// row 100.
std::string graph_data_csv(const std::vector<GraphValues>& graphs) {
    std::string out = "index";
    size_t rows = 0;
    for (const GraphValues& g : graphs) {
        // A component id with no known name is shown in hex.
        const pixel::Component* c = pixel::find_component(g.info[0]);
        out.append(",").append(type_name(g.type)).append(":").append(c ? std::string(c->name) : hex(g.info[0]));
        rows = std::max(rows, g.values.size());
    }
    out.append("\n");
    for (size_t i = 0; i < rows; ++i) {
        out.append(std::to_string(i));
        for (const GraphValues& g : graphs) {
            out.append(",");
            if (i < g.values.size()) out.append(std::to_string(g.values[i]));
        }
        out.append("\n");
    }
    return out;
}

// One graph, seen both as the graph and as its buffer.
class GraphList::Entry final : public Tarvo::IZtGraphData, public Tarvo::IZtGraphDataBuffer {
public:
    ~Entry() override = default;
    // Copies one graph into this entry. 32-bit values are packed two to a 64-bit word, and the
    // block is reused when its word count is unchanged, so images of one size do not allocate
    // again.
    void set(const GraphValues& g) {
        type_ = g.type;
        info_ = g.info;
        bits_ = g.value_bits;
        count_ = g.values.size();
        // For example, 5 values of 32 bits need (5 + 1) / 2 = 3 words, while 5 values of 64 bits
        // need 5.
        const size_t words = bits_ == 64 ? count_ : (count_ + 1) / 2;
        if (!storage_ || storage_->size() != words) {
            // A reader may still hold the old values' address: park them until the list goes (a hold
            // from RetainData keeps them beyond that).
            if (storage_) parked_.push_back(std::move(storage_));
            storage_ = std::make_shared<std::vector<uint64_t>>(words, 0);
        }
        if (bits_ == 64) {
            std::copy(g.values.begin(), g.values.end(), storage_->begin());
        } else {
            auto* out = reinterpret_cast<uint32_t*>(storage_->data());
            for (size_t i = 0; i < count_; ++i) out[i] = uint32_t(g.values[i]);
        }
    }
    // Rebuilds a GraphValues copy, widening packed 32-bit values back to 64.
    GraphValues get() const {
        GraphValues g;
        g.type = type_;
        g.info = info_;
        g.value_bits = bits_;
        g.values.resize(count_);
        const auto* in32 = reinterpret_cast<const uint32_t*>(storage_->data());
        for (size_t i = 0; i < count_; ++i) g.values[i] = bits_ == 64 ? (*storage_)[i] : in32[i];
        return g;
    }

    Tarvo::EZtGraphDataType_t GetGraphDataType() const override { return Tarvo::EZtGraphDataType_t(type_); }
    uint64_t GetCount() const override { return count_; }
    // An empty graph reports no data address rather than one into an empty block.
    const void* GetData() const override { return count_ ? storage_->data() : nullptr; }
    // The hold shares ownership of the current block, so a caller's values outlive both a later
    // set and the list; the caller gives the hold back with Release.
    Tarvo::IZtReleasable* RetainData() const override { return count_ ? new Hold(storage_) : nullptr; }
    // The item is checked by CheckMember before it indexes info_.
    uint32_t GetGraphInfoUint32(Tarvo::EZtGraphDataInfoUint32_t item) const override {
        CheckMember(PELKORA_OP(IZtGraphData, GetGraphInfoUint32), item);
        return info_[size_t(item)];
    }
    // Every call fails, since a graph carries only 32-bit items.
    double GetGraphInfoFloat64(Tarvo::EZtGraphDataInfoFloat64_t item) const override {
        Fail<InvalidArgumentException>(PELKORA_OP(IZtGraphData, GetGraphInfoFloat64),
                                       std::to_string(int32_t(item)) + " out of range: graph data has no float items");
    }
    Tarvo::IZtGraphData* GetIZtGraphData() override { return this; }
    // Counts bytes per value, so 256 values of 32 bits give 1024.
    uint64_t GetBufferSize() const override { return count_ * (bits_ / 8); }

private:
    GraphType type_ = GraphType::Histogram;
    std::array<uint32_t, 5> info_{};
    unsigned bits_ = 32;
    size_t count_ = 0;
    using Values = std::shared_ptr<std::vector<uint64_t>>;  // 8-byte aligned for either width
    // One reference to a block of values, given back by Release.
    class Hold final : public Tarvo::IZtReleasable {
    public:
        explicit Hold(Values values) : values_(std::move(values)) {}
        // The destructor is private, so a hold is freed only through Release.
        void Release() override { delete this; }

    private:
        ~Hold() override = default;
        Values values_;
    };
    Values storage_;
    // Replaced blocks are kept until the entry is destroyed, so addresses handed out by GetData
    // stay readable until then.
    std::vector<Values> parked_;
};

// With a filter, changes lock the filter and the list is not releasable; without one, the list
// locks on itself and Release deletes it.
GraphList::GraphList(ForkKept* filter)
    : changing_(filter ? *filter : static_cast<ForkKept&>(*this)), releasable_(!filter) {}
GraphList::~GraphList() = default;

// Entries are only added, never removed: surplus ones stay for later images, and count_ marks how
// many are current.
void GraphList::assign(std::vector<GraphValues> graphs) {
    std::lock_guard changing(changing_);
    for (size_t i = 0; i < graphs.size(); ++i) {
        if (i == entries_.size()) entries_.push_back(std::make_unique<Entry>());
        entries_[i]->set(graphs[i]);
    }
    count_ = graphs.size();
}

// Copies only the first count_ entries, so surplus entries from earlier, longer lists stay hidden.
std::vector<GraphValues> GraphList::snapshot() const {
    std::vector<GraphValues> graphs;
    for (size_t i = 0; i < count_; ++i) graphs.push_back(entries_[i]->get());
    return graphs;
}

uint64_t GraphList::GetCount() const { return count_; }

// The index is checked against count_, not the number of entries, so surplus entries cannot be
// reached.
Tarvo::IZtGraphDataBuffer* GraphList::GetIZtGraphDataBuffer(uint64_t index) {
    if (index >= count_)
        Fail<GenICam::OutOfRangeException>(
            PELKORA_OP(IZtGraphDataBufferList, GetIZtGraphDataBuffer),
            "index " + std::to_string(index) + " out of range [0, " + std::to_string(count_) + ")");
    return entries_[index].get();
}

bool GraphList::IsSaveSupported(EZtGraphDataFileFormat_t format) const {
    return format == EZtGraphDataFileFormat_t::TarvoRaw || format == EZtGraphDataFileFormat_t::CSV;
}

void GraphList::Save(EZtGraphDataFileFormat_t format, const Tarvo::gcstring& filename) {
    static constexpr const char* kWhere = PELKORA_OP(IZtGraphDataBufferList, Save);
    // The format is checked before use; every accepted format other than CSV is written in the raw
    // layout.
    CheckMember(PELKORA_OP(IZtGraphDataBufferList, Save), format);
    if (filename.empty()) fail_as<InvalidArgumentException>(kWhere, "empty file name");
    // A copy is taken first, so the bytes are built from one consistent set of graphs.
    const std::vector<GraphValues> graphs = snapshot();
    const std::string bytes =
        format == EZtGraphDataFileFormat_t::CSV ? graph_data_csv(graphs) : graph_data_bytes(graphs);
    save_bytes(kWhere, filename.str(), bytes.data(), bytes.size(), GenTLCode::None, Durability::Cached);
}

void GraphList::Load(const Tarvo::gcstring& filename) {
    static constexpr const char* kWhere = PELKORA_OP(IZtGraphDataBufferList, Load);
    if (filename.empty()) fail_as<InvalidArgumentException>(kWhere, "empty file name");
    // The file is opened for parsing, and assign runs only after the parse returns.
    FileSource in(filename.str(), kWhere);
    assign(parse_graph_data(in, kWhere));  // the list changes only once the whole file has passed
}

// Only a list made without a filter deletes itself; a filter's own list ignores Release.
void GraphList::Release() {
    if (releasable_) delete this;
}

// Makes a list with no filter, which locks on itself and is freed by Release.
Tarvo::IZtGraphDataBufferListReleasable* make_graph_data_list() { return new GraphList(); }

}  // namespace pelkora_sdk::ip
