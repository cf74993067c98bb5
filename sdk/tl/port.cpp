// port.cpp — register spaces and the GenTL port that serves them, with its information and URLs.
#include "tl/port.h"

#include <cstring>
#include <limits>
#include <map>

#include "GenApi/INode.h"
#include "GenApi/IPort.h"
#include "GenApi/NodeMapFactory.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/operation.h"
#include "tl/port_xml.h"
#include "tl/session.h"

namespace pelkora_sdk::tl {

namespace {

// ---- register values, little-endian ----

void put_i64(uint8_t* out, int64_t v) {
    // Stores v as 8 bytes with the lowest byte first, so 0x0102 gives 02 01 00 00 00 00 00 00. The
    // value is cast to unsigned before shifting, which keeps the shifts of negative values well
    // defined.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}
// Reverses put_i64 by rebuilding the unsigned value byte by byte and converting it back. Negative
// values round-trip as well.
int64_t get_i64(const uint8_t* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

}  // namespace

// ---- information objects ----

struct Port::Info final : Tarvo::IZtPortInfo {
    // This pointer does not own the Port. The Port owns this object through info_ and passes
    // itself in at construction.
    Port* port;
    explicit Info(Port* p) : port(p) {}
    // Runs the session check for op first. If take_text yields a text for this op, that text is
    // returned instead of v.
    Tarvo::gcstring text(const char* op, const std::string& v) {
        port->enter(op);
        if (auto t = take_text(op)) return Tarvo::gcstring(*t);
        return Tarvo::gcstring(v);
    }
    Tarvo::gcstring GetID() override { return text(PELKORA_OP(IZtPortInfo, GetID), port->identity_.id); }
    Tarvo::gcstring GetVendor() override { return text(PELKORA_OP(IZtPortInfo, GetVendor), "Pelkora"); }
    Tarvo::gcstring GetModel() override { return text(PELKORA_OP(IZtPortInfo, GetModel), "Sim"); }
    Tarvo::gcstring GetTLType() override { return text(PELKORA_OP(IZtPortInfo, GetTLType), port->identity_.tl_type); }
    Tarvo::gcstring GetModule() override { return text(PELKORA_OP(IZtPortInfo, GetModule), port->identity_.module); }
    // The comma operator runs enter for its checks and then returns the constant.
    bool IsLittleEndian() override { return port->enter(PELKORA_OP(IZtPortInfo, IsLittleEndian)), true; }
    bool IsBigEndian() override { return port->enter(PELKORA_OP(IZtPortInfo, IsBigEndian)), false; }
    bool IsAccessRead() override { return port->enter(PELKORA_OP(IZtPortInfo, IsAccessRead)), true; }
    // Reports identity_.writable only. Writes are actually gated by refuse_writes_, which reset
    // can change independently.
    bool IsAccessWrite() override {
        return port->enter(PELKORA_OP(IZtPortInfo, IsAccessWrite)), port->identity_.writable;
    }
    bool IsAccessNA() override { return port->enter(PELKORA_OP(IZtPortInfo, IsAccessNA)), false; }
    bool IsAccessNI() override { return port->enter(PELKORA_OP(IZtPortInfo, IsAccessNI)), false; }
    Tarvo::gcstring GetVersion() override { return text(PELKORA_OP(IZtPortInfo, GetVersion), "1.0"); }
    Tarvo::gcstring GetPortName() override {
        return text(PELKORA_OP(IZtPortInfo, GetPortName), port->identity_.port_name);
    }
};

// One entry of the port's URL list. The Port constructor fills its fields, and GetIZtPortURLInfo
// returns the entry picked by url_index_.
struct Port::Url final : Tarvo::IZtPortURLInfo {
    Port* port;
    std::string url, file_name, hash;
    // The constructor sets 0 for the Local URL and 2 for the file URL.
    int32_t scheme = 0;
    uint64_t address = 0, size = 0;
    Url(Port* p) : port(p) {}
    Tarvo::gcstring GetURL() override {
        port->enter(PELKORA_OP(IZtPortURLInfo, GetURL));
        if (auto t = take_text(PELKORA_OP(IZtPortURLInfo, GetURL))) return Tarvo::gcstring(*t);
        return Tarvo::gcstring(url);
    }
    int32_t GetSchemaVerMajor() override { return port->enter(PELKORA_OP(IZtPortURLInfo, GetSchemaVerMajor)), 1; }
    int32_t GetSchemaVerMinor() override { return port->enter(PELKORA_OP(IZtPortURLInfo, GetSchemaVerMinor)), 1; }
    int32_t GetFileVerMajor() override { return port->enter(PELKORA_OP(IZtPortURLInfo, GetFileVerMajor)), 1; }
    int32_t GetFileVerMinor() override { return port->enter(PELKORA_OP(IZtPortURLInfo, GetFileVerMinor)), 0; }
    int32_t GetFileVerSubminor() override { return port->enter(PELKORA_OP(IZtPortURLInfo, GetFileVerSubminor)), 0; }
    // Two-call protocol: a null buffer only reports the hash size through length, and a short
    // buffer fails. Otherwise the hash is copied and length is set to its size. The file URL has
    // an empty hash, so it reports 0 and copies nothing.
    void GetFileSHA1Hash(uint8_t* buffer, size_t* length) override {
        constexpr const char* op = PELKORA_OP(IZtPortURLInfo, GetFileSHA1Hash);
        port->enter(op);
        if (!length) fail(op, "the size pointer is null", GenTLCode::InvalidParameter);
        if (!buffer) {
            *length = hash.size();
            return;
        }
        if (*length < hash.size())
            fail(op,
                 "buffer of " + std::to_string(*length) + " bytes is smaller than the hash (" +
                     std::to_string(hash.size()) + ")",
                 GenTLCode::InvalidParameter);
        if (!hash.empty()) std::memcpy(buffer, hash.data(), hash.size());
        *length = hash.size();
    }
    // 0 for the file URL, which never sets it. kXmlAddress for the Local URL.
    uint64_t GetFileRegisterAddress() override {
        return port->enter(PELKORA_OP(IZtPortURLInfo, GetFileRegisterAddress)), address;
    }
    uint64_t GetFileSize() override { return port->enter(PELKORA_OP(IZtPortURLInfo, GetFileSize)), size; }
    int32_t GetScheme() override {
        port->enter(PELKORA_OP(IZtPortURLInfo, GetScheme));
        // A value from take_raw for this op replaces the stored scheme.
        if (auto r = take_raw(PELKORA_OP(IZtPortURLInfo, GetScheme))) return static_cast<int32_t>(*r);
        return scheme;
    }
    Tarvo::gcstring GetFileName() override {
        return port->enter(PELKORA_OP(IZtPortURLInfo, GetFileName)), Tarvo::gcstring(file_name);
    }
};

// ---- port ----

Port::Port(Module* owner, Identity identity, FeatureTable table, std::function<bool()> lost)
    : owner_(owner), identity_(std::move(identity)), lost_(std::move(lost)) {
    // Every module can fire its error event on request.
    if (identity_.sim_controls) add_sim_controls(owner, identity_.error_event, table);

    // The writer is built after add_sim_controls may have extended table. That way those controls
    // get both XML nodes and registers like any other feature.
    XmlWriter xml(table);
    std::vector<std::string> root;
    // Registers are laid out in table order from 0x100 upward, below the XML window at
    // kXmlAddress.
    uint64_t address = 0x100;
    for (const Feature& f : table.features) {
        // Only String and Register features take their declared length. Every numeric, boolean,
        // enum and command register is 8 bytes.
        const size_t length = (f.kind == Feature::Kind::String || f.kind == Feature::Kind::Register) ? f.length : 8;
        xml.add(f, address);
        // Records the feature's register node under its name, so invalidate can find it later.
        registers_[f.name] = register_node(f);
        // Hidden features still get XML and a register. They are only left out of the Root
        // category.
        if (!f.hidden) root.push_back(f.name);
        Reg r;
        r.feature = f.name;
        r.address = address;
        r.length = length;
        using K = Feature::Kind;
        switch (f.kind) {
            case K::Int:
            case K::Bool:
            case K::Enum: {
                auto get = f.get_int;
                // Int, Bool and Enum values are 64-bit little-endian, and a missing getter reads
                // as 0. Without a setter, or when not writable, set stays empty and writes to the
                // register fail.
                r.get = [get](uint8_t* out) { put_i64(out, get ? get() : 0); };
                if (f.writable && f.set_int) {
                    auto set = f.set_int;
                    r.set = [set](const uint8_t* in) { set(get_i64(in)); };
                }
                break;
            }
            case K::Float: {
                auto get = f.get_float;
                r.get = [get](uint8_t* out) {
                    const double v = get ? get() : 0.0;
                    // The double is copied as its raw 8 bytes in host byte order, with no
                    // conversion.
                    std::memcpy(out, &v, 8);
                };
                if (f.writable && f.set_float) {
                    auto set = f.set_float;
                    r.set = [set](const uint8_t* in) {
                        double v;
                        std::memcpy(&v, in, 8);
                        set(v);
                    };
                }
                break;
            }
            case K::String:
            case K::Register: {
                auto get = f.get_text;
                const bool is_string = f.kind == K::String;
                // The buffer is zero-filled first, then at most length bytes of text are copied.
                // With length 4, "abcdef" reads as "abcd" and "ab" reads as "ab" plus two zero
                // bytes.
                r.get = [get, length](uint8_t* out) {
                    std::memset(out, 0, length);
                    const std::string v = get ? get() : std::string();
                    std::memcpy(out, v.data(), std::min(v.size(), length));
                };
                if (f.writable && f.set_text) {
                    auto set = f.set_text;
                    r.set = [set, length, is_string](const uint8_t* in) {
                        // All length bytes are taken. A String is cut at its first zero byte,
                        // while a Register keeps every byte, zeros included.
                        std::string v(reinterpret_cast<const char*>(in), length);
                        if (is_string) v.resize(std::strlen(v.c_str()));
                        set(v);
                    };
                }
                break;
            }
            case K::Command: {
                auto exec = f.execute;
                // A command always reads 0 and always has a setter. Writing any non-zero value
                // runs it, and writing 0 does nothing.
                r.get = [](uint8_t* out) { put_i64(out, 0); };
                r.set = [exec](const uint8_t* in) {
                    if (get_i64(in) != 0 && exec) exec();
                };
                break;
            }
        }
        regs_.push_back(std::move(r));
        // Rounds each register up to a multiple of 8, so every address stays 8-aligned. A 10-byte
        // string advances by 16, an 8-byte value by 8.
        address += (length + 7) / 8 * 8;
    }
    xml_ = xml.finish(root);

    const std::string file_name = "Pelkora_" + table.module + ".xml";
    auto local = std::make_unique<Url>(this);
    char len_hex[32];
    // The URL's length field is the XML size in hex. Its address field 10000 is kXmlAddress
    // written in hex, so a 0x1a2b-byte description gives "Local:<name>;10000;1a2b".
    std::snprintf(len_hex, sizeof len_hex, "%zx", xml_.size());
    local->url = "Local:" + file_name + ";10000;" + len_hex;
    local->file_name = file_name;
    // The 20-byte SHA-1 of exactly the bytes that reads at kXmlAddress return.
    local->hash = sha1(xml_);
    local->scheme = 0;
    local->address = kXmlAddress;
    local->size = xml_.size();
    urls_.push_back(std::move(local));
    {
        // A second URL without a hash, so that URL selection and an empty hash can be exercised on every port.
        auto file = std::make_unique<Url>(this);
        // Carries no hash and no register address, only the name and the size of the same
        // description.
        file->url = "file:///sim/" + file_name;
        file->file_name = file_name;
        file->scheme = 2;
        file->size = xml_.size();
        urls_.push_back(std::move(file));
    }
    info_ = std::make_unique<Info>(this);
    // Starts from the opener's setting. reset replaces it when the module is reused.
    refuse_writes_ = identity_.refuse_writes;
}

Port::~Port() = default;

// Resets the state under m_ but invalidates the map only after releasing it. This way m_ is never
// held while the node map does its work.
void Port::reset(bool refuse_writes) {
    GenApi::INodeMap* map;
    {
        std::lock_guard<std::mutex> g(m_);
        url_index_ = 0;
        refuse_writes_ = refuse_writes;
        map = map_;
    }
    if (map) map->InvalidateNodes();
}

// map_ is read under m_. registers_ is only filled by the constructor, so it is read without the
// lock. An unknown feature, or a map not yet made, has nothing cached and returns at once.
void Port::invalidate(const std::string& feature) noexcept {
    GenApi::INodeMap* map;
    {
        std::lock_guard<std::mutex> g(m_);
        map = map_;
    }
    const auto reg = registers_.find(feature);
    if (!map || reg == registers_.end()) return;
    // Only marked here: the map takes the change up at its next use, on that user's thread under its own
    // lock, so this thread (which may hold another map's lock) neither waits for the map nor runs its
    // callbacks, and a read begun after this returned cannot find the old value cached.
    GenApi::InvalidateNodeElsewhere(map, reg->second);
}

// Each IZtPort, info and URL call starts with the owner's session check before doing anything
// else.
void Port::enter(const char* op) { owner_->enter_session(op); }

uint32_t Port::GetURLCount() {
    enter(PELKORA_OP(IZtPort, GetURLCount));
    return static_cast<uint32_t>(urls_.size());
}

uint32_t Port::GetURLIndex() {
    enter(PELKORA_OP(IZtPort, GetURLIndex));
    std::lock_guard<std::mutex> g(m_);
    return url_index_;
}

void Port::SetURLIndex(uint32_t index) {
    enter(PELKORA_OP(IZtPort, SetURLIndex));
    // The index is checked against the URL count (2 here) before the lock is taken, so a rejected
    // index is never stored.
    check_index(PELKORA_OP(IZtPort, SetURLIndex), index, urls_.size());
    std::lock_guard<std::mutex> g(m_);
    url_index_ = index;
}

Tarvo::IZtPortURLInfo* Port::GetIZtPortURLInfo() {
    enter(PELKORA_OP(IZtPort, GetIZtPortURLInfo));
    // take_null for this op makes the call return null instead of the selected entry.
    if (take_null(PELKORA_OP(IZtPort, GetIZtPortURLInfo))) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    return urls_[url_index_].get();
}

Tarvo::IZtPortInfo* Port::GetIZtPortInfo() {
    enter(PELKORA_OP(IZtPort, GetIZtPortInfo));
    if (take_null(PELKORA_OP(IZtPort, GetIZtPortInfo))) return nullptr;
    return info_.get();
}

Tarvo::gcstring Port::GetXMLFileName() {
    enter(PELKORA_OP(IZtPort, GetXMLFileName));
    if (auto t = take_text(PELKORA_OP(IZtPort, GetXMLFileName))) return Tarvo::gcstring(*t);
    std::lock_guard<std::mutex> g(m_);
    // Both URLs carry the same file name, so the result does not depend on which one is selected.
    return Tarvo::gcstring(urls_[url_index_]->file_name);
}

void Port::SaveXMLFile(const Tarvo::gcstring& filename) {
    enter(PELKORA_OP(IZtPort, SaveXMLFile));
    // The gcstring is converted using its size, so the whole name is passed on even if it contains
    // zero bytes.
    save_bytes(PELKORA_OP(IZtPort, SaveXMLFile), std::string(filename.c_str(), filename.size()), xml_.data(),
               xml_.size());
}

GenApi::INodeMap* Port::GetINodeMap() {
    enter(PELKORA_OP(IZtPort, GetINodeMap));
    if (take_null(PELKORA_OP(IZtPort, GetINodeMap))) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    // The map is made once, under m_, from xml_. Its "Device" port hooks route every node access
    // to read and write, which apply all the span, owner, loss and write checks.
    if (!map_) {
        GenApi::NodeMapOptions options;
        options.device_name = identity_.port_name.c_str();
        GenApi::PortHooks hooks;
        hooks.read = [this](void* buffer, int64_t address, int64_t length) { read(buffer, address, length); };
        hooks.write = [this](const void* buffer, int64_t address, int64_t length) { write(buffer, address, length); };
        options.ports["Device"] = hooks;
        map_ = GenApi::CreateNodeMap(xml_.data(), xml_.size(), options);
    }
    return map_;
}

// Accepts a span only if it lies wholly in the XML window or wholly in one register. Comparing the
// offset with size minus length, after checking length <= size, avoids overflow. For an 8-byte
// register at 0x100, 4 bytes at 0x104 pass (offset 4 <= 8-4), while 5 bytes fail (4 > 3).
void Port::check_span(int64_t address, int64_t length) const {
    const bool inside_xml = address >= static_cast<int64_t>(kXmlAddress) && length >= 0 &&
                            static_cast<uint64_t>(length) <= xml_.size() &&
                            static_cast<uint64_t>(address) - kXmlAddress <= xml_.size() - static_cast<uint64_t>(length);
    if (inside_xml) return;
    for (const Reg& r : regs_) {
        if (address >= static_cast<int64_t>(r.address) && length >= 0 && static_cast<uint64_t>(length) <= r.length &&
            static_cast<uint64_t>(address) - r.address <= r.length - static_cast<uint64_t>(length))
            return;
    }
    fail_as<GenICam::OutOfRangeException>("IPort", "address " + hex(static_cast<uint64_t>(address)) + " with length " +
                                                       std::to_string(length) + " lies outside the port's registers");
}

// An ended session is checked first and reports NotInitialized. Only then does a released remote
// device report InvalidHandle.
void Port::check_owner(const char* op) const {
    // Registers of an ended session may belong to an opener of a later one.
    if (owner_->ended()) fail(op, "object belongs to an ended library session", GenTLCode::NotInitialized);
    // A released device no longer owns the camera: its remote registers may belong to another opener now.
    if (identity_.remote && owner_->released())
        fail(op, "object used after release (device " + identity_.id + ")", GenTLCode::InvalidHandle);
}

// The span is checked before ownership and loss, so an out-of-range access raises
// OutOfRangeException regardless of the module's state.
void Port::read(void* buffer, int64_t address, int64_t length) {
    check_span(address, length);
    constexpr const char* op = PELKORA_OP_OF(GenApi, IPort, Read);
    check_owner(op);
    // lost_ may be empty, in which case device loss is never reported.
    if (lost_ && lost_()) fail_as<GenICam::AccessException>(op, "device lost");
    // After check_span, any address at or above kXmlAddress lies inside the description, so the
    // copy stays within xml_.
    if (address >= static_cast<int64_t>(kXmlAddress)) {
        std::memcpy(buffer, xml_.data() + (address - kXmlAddress), static_cast<size_t>(length));
        return;
    }
    for (const Reg& r : regs_) {
        if (static_cast<uint64_t>(address) < r.address || static_cast<uint64_t>(address) >= r.address + r.length)
            continue;
        // The whole register value is produced and then sliced, so a read of part of a register
        // returns those bytes of the full value.
        std::vector<uint8_t> bytes(r.length);
        r.get(bytes.data());
        std::memcpy(buffer, bytes.data() + (address - r.address), static_cast<size_t>(length));
        return;
    }
}

// Checks run in order: span, owner, device loss, then read-only opening. Only then is any register
// touched.
void Port::write(const void* buffer, int64_t address, int64_t length) {
    check_span(address, length);
    constexpr const char* op = PELKORA_OP_OF(GenApi, IPort, Write);
    check_owner(op);
    if (lost_ && lost_()) fail_as<GenICam::AccessException>(op, "device lost");
    // refuse_writes_ is atomic, so reset can change it on another thread without m_.
    if (refuse_writes_) fail(op, "device opened read-only", GenTLCode::AccessDenied);
    for (const Reg& r : regs_) {
        if (static_cast<uint64_t>(address) < r.address || static_cast<uint64_t>(address) >= r.address + r.length)
            continue;
        // An empty setter marks a read-only feature, including numeric features declared writable
        // without a setter.
        if (!r.set) fail_as<GenICam::AccessException>(op, "register " + hex(r.address) + " is read-only");
        std::vector<uint8_t> bytes(r.length);
        // Read-modify-write: the current value is fetched, the written bytes are overlaid, and the
        // whole register is set. A 4-byte write at 0x104 into an Int at 0x100 replaces only its
        // upper four bytes.
        r.get(bytes.data());
        std::memcpy(bytes.data() + (address - r.address), buffer, static_cast<size_t>(length));
        r.set(bytes.data());
        // Reports the changed feature's name, so other node maps over the same registers can drop
        // their cached value.
        if (written_) written_(r.feature);
        return;
    }
    // A span that passed check_span but matched no register lies in the XML window. The
    // description itself cannot be written.
    fail_as<GenICam::AccessException>(op, "the description is read-only");
}

}  // namespace pelkora_sdk::tl
