// port.cpp — register spaces, their XML descriptions, and the GenTL port with its information and URLs.
#include "tl/port.h"

#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <map>

#include "GenApi/INode.h"
#include "GenApi/NodeMapFactory.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "tl/session.h"

namespace pelkora_sdk::tl {

std::string sha1(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1)
        fail("IZtPortURLInfo::GetFileSHA1Hash", "hashing failed", GenTLCode::Error);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

namespace {

// ---- register values, little-endian ----

void put_i64(uint8_t* out, int64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}
int64_t get_i64(const uint8_t* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

std::string num(int64_t v) { return std::to_string(v); }
std::string fnum(double v) {
    char t[40];
    std::snprintf(t, sizeof t, "%.17g", v);
    return t;
}
std::string hexaddr(uint64_t a) { return hex(a); }

// ---- XML ----

// The node that holds a feature's register: the feature itself for strings and registers.
std::string register_node(const Feature& f) {
    return f.kind == Feature::Kind::String || f.kind == Feature::Kind::Register ? f.name : f.name + "Reg";
}

class XmlWriter {
public:
    explicit XmlWriter(const FeatureTable& table) : module_(table.module), cached_(table.cached) {
        for (const Feature& f : table.features) registers_[f.name] = register_node(f);
    }
    void add(const Feature& f, uint64_t address);
    std::string finish(const std::vector<std::string>& root) const {
        std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        x += "<RegisterDescription ModelName=\"Pelkora_" + module_ +
             "\" VendorName=\"Pelkora\" ToolTip=\"Pelkora simulated " + module_ +
             " module\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
             "SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
             "ProductGuid=\"00000000-0000-0000-0000-000000000000\" "
             "VersionGuid=\"00000000-0000-0000-0000-000000000000\">\n";
        x += "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
        for (const auto& n : root) x += "    <pFeature>" + n + "</pFeature>\n";
        x += "  </Category>\n";
        x += body_;
        x += "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
        return x;
    }

private:
    // Whether reads of the feature always cross the port: every feature of a table not described for
    // caching, what changes by itself, and a command's register (which reads 0 once it has run).
    bool uncached(const Feature& f) const {
        return !cached_ || f.changes_by_itself || f.kind == Feature::Kind::Command;
    }
    // The register of a cached feature is dropped from the cache by writes of the features it names; the
    // feature follows its register.
    void reg(const Feature& f, const std::string& tag, uint64_t address, size_t length, bool writable,
             const std::string& extra = {}) {
        const std::string& name = registers_.at(f.name);
        body_ += "  <" + tag + " Name=\"" + name + "\">\n" + extra;
        if (!uncached(f))
            for (const std::string& by : f.invalidated_by) body_ += "    <pInvalidator>" + registers_.at(by) + "</pInvalidator>\n";
        body_ += "    <Address>" + hexaddr(address) + "</Address>\n    <Length>" +
                 num(static_cast<int64_t>(length)) + "</Length>\n    <AccessMode>" + (writable ? "RW" : "RO") +
                 "</AccessMode>\n    <pPort>Device</pPort>\n";
        if (uncached(f)) body_ += "    <Cachable>NoCache</Cachable>\n";
        if (tag == "IntReg") body_ += "    <Sign>Signed</Sign>\n";
        if (tag == "IntReg" || tag == "FloatReg") body_ += "    <Endianess>LittleEndian</Endianess>\n";
        body_ += "  </" + tag + ">\n";
    }
    std::string common(const Feature& f) const {
        std::string c;
        if (f.hidden) c += "    <Visibility>Invisible</Visibility>\n";
        if (f.streamable) c += "    <Streamable>Yes</Streamable>\n";
        if (!f.locked_by.empty()) c += "    <pIsLocked>" + f.locked_by + "</pIsLocked>\n";
        if (!f.available_by.empty()) c += "    <pIsAvailable>" + f.available_by + "</pIsAvailable>\n";
        if (!f.writable && f.kind != Feature::Kind::String && f.kind != Feature::Kind::Register)
            c += "    <ImposedAccessMode>RO</ImposedAccessMode>\n";
        if (uncached(f) && f.kind != Feature::Kind::String && f.kind != Feature::Kind::Register &&
            f.kind != Feature::Kind::Command)
            c += "    <Cachable>NoCache</Cachable>\n";
        return c;
    }
    std::string module_;
    bool cached_;
    std::map<std::string, std::string> registers_;  // feature name -> its register node
    std::string body_;
};

void XmlWriter::add(const Feature& f, uint64_t address) {
    using K = Feature::Kind;
    const std::string r = f.name + "Reg";
    const std::string open_value = "    <pValue>" + r + "</pValue>\n";
    std::string sel;
    if (!f.selected.empty()) sel = "    <pSelected>" + f.selected + "</pSelected>\n";
    switch (f.kind) {
        case K::Int:
            body_ += "  <Integer Name=\"" + f.name + "\">\n" + common(f) + open_value + "    <Min>" + num(f.min) +
                     "</Min>\n" +
                     (f.pmax.empty() ? "    <Max>" + num(f.max) + "</Max>\n" : "    <pMax>" + f.pmax + "</pMax>\n") +
                     "    <Inc>" + num(f.inc) + "</Inc>\n" + sel + "  </Integer>\n";
            reg(f, "IntReg", address, 8, f.writable, "    <Visibility>Invisible</Visibility>\n");
            break;
        case K::Float:
            body_ += "  <Float Name=\"" + f.name + "\">\n" + common(f) + open_value + "    <Min>" + fnum(f.fmin) +
                     "</Min>\n    <Max>" + fnum(f.fmax) + "</Max>\n" +
                     (f.unit.empty() ? "" : "    <Unit>" + f.unit + "</Unit>\n") + "  </Float>\n";
            reg(f, "FloatReg", address, 8, f.writable, "    <Visibility>Invisible</Visibility>\n");
            break;
        case K::Bool:
            body_ += "  <Boolean Name=\"" + f.name + "\">\n" + common(f) + open_value +
                     "    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n" + sel + "  </Boolean>\n";
            reg(f, "IntReg", address, 8, f.writable, "    <Visibility>Invisible</Visibility>\n");
            break;
        case K::Enum:
            body_ += "  <Enumeration Name=\"" + f.name + "\">\n" + common(f);
            for (const auto& [entry, value] : f.entries)
                body_ += "    <EnumEntry Name=\"" + entry + "\">\n      <Value>" + num(value) +
                         "</Value>\n    </EnumEntry>\n";
            body_ += open_value + sel + "  </Enumeration>\n";
            reg(f, "IntReg", address, 8, f.writable, "    <Visibility>Invisible</Visibility>\n");
            break;
        case K::String: {
            std::string extra = common(f);
            reg(f, "StringReg", address, f.length, f.writable, extra);
            break;
        }
        case K::Register:
            reg(f, "Register", address, f.length, f.writable, common(f));
            break;
        case K::Command:
            body_ += "  <Command Name=\"" + f.name + "\">\n" + common(f) + open_value +
                     "    <CommandValue>1</CommandValue>\n  </Command>\n";
            reg(f, "IntReg", address, 8, true, "    <Visibility>Invisible</Visibility>\n");
            break;
    }
}

}  // namespace

// ---- information objects ----

struct Port::Info final : Tarvo::IZtPortInfo {
    Port* port;
    explicit Info(Port* p) : port(p) {}
    Tarvo::gcstring text(const char* op, const std::string& v) {
        port->enter(op);
        if (auto t = take_text(op)) return Tarvo::gcstring(*t);
        return Tarvo::gcstring(v);
    }
    Tarvo::gcstring GetID() override { return text("IZtPortInfo::GetID", port->identity_.id); }
    Tarvo::gcstring GetVendor() override { return text("IZtPortInfo::GetVendor", "Pelkora"); }
    Tarvo::gcstring GetModel() override { return text("IZtPortInfo::GetModel", "Sim"); }
    Tarvo::gcstring GetTLType() override { return text("IZtPortInfo::GetTLType", port->identity_.tl_type); }
    Tarvo::gcstring GetModule() override { return text("IZtPortInfo::GetModule", port->identity_.module); }
    bool IsLittleEndian() override { return port->enter("IZtPortInfo::IsLittleEndian"), true; }
    bool IsBigEndian() override { return port->enter("IZtPortInfo::IsBigEndian"), false; }
    bool IsAccessRead() override { return port->enter("IZtPortInfo::IsAccessRead"), true; }
    bool IsAccessWrite() override { return port->enter("IZtPortInfo::IsAccessWrite"), port->identity_.writable; }
    bool IsAccessNA() override { return port->enter("IZtPortInfo::IsAccessNA"), false; }
    bool IsAccessNI() override { return port->enter("IZtPortInfo::IsAccessNI"), false; }
    Tarvo::gcstring GetVersion() override { return text("IZtPortInfo::GetVersion", "1.0"); }
    Tarvo::gcstring GetPortName() override { return text("IZtPortInfo::GetPortName", port->identity_.port_name); }
};

struct Port::Url final : Tarvo::IZtPortURLInfo {
    Port* port;
    std::string url, file_name, hash;
    int32_t scheme = 0;
    uint64_t address = 0, size = 0;
    Url(Port* p) : port(p) {}
    Tarvo::gcstring GetURL() override {
        port->enter("IZtPortURLInfo::GetURL");
        if (auto t = take_text("IZtPortURLInfo::GetURL")) return Tarvo::gcstring(*t);
        return Tarvo::gcstring(url);
    }
    int32_t GetSchemaVerMajor() override { return port->enter("IZtPortURLInfo::GetSchemaVerMajor"), 1; }
    int32_t GetSchemaVerMinor() override { return port->enter("IZtPortURLInfo::GetSchemaVerMinor"), 1; }
    int32_t GetFileVerMajor() override { return port->enter("IZtPortURLInfo::GetFileVerMajor"), 1; }
    int32_t GetFileVerMinor() override { return port->enter("IZtPortURLInfo::GetFileVerMinor"), 0; }
    int32_t GetFileVerSubminor() override { return port->enter("IZtPortURLInfo::GetFileVerSubminor"), 0; }
    void GetFileSHA1Hash(uint8_t* buffer, size_t* length) override {
        constexpr const char* op = "IZtPortURLInfo::GetFileSHA1Hash";
        port->enter(op);
        if (!length) fail(op, "the size pointer is null", GenTLCode::InvalidParameter);
        if (!buffer) {
            *length = hash.size();
            return;
        }
        if (*length < hash.size())
            fail(op, "buffer of " + std::to_string(*length) + " bytes is smaller than the hash (" +
                         std::to_string(hash.size()) + ")",
                 GenTLCode::InvalidParameter);
        if (!hash.empty()) std::memcpy(buffer, hash.data(), hash.size());
        *length = hash.size();
    }
    uint64_t GetFileRegisterAddress() override { return port->enter("IZtPortURLInfo::GetFileRegisterAddress"), address; }
    uint64_t GetFileSize() override { return port->enter("IZtPortURLInfo::GetFileSize"), size; }
    int32_t GetScheme() override {
        port->enter("IZtPortURLInfo::GetScheme");
        if (auto r = take_raw("IZtPortURLInfo::GetScheme")) return static_cast<int32_t>(*r);
        return scheme;
    }
    Tarvo::gcstring GetFileName() override { return port->enter("IZtPortURLInfo::GetFileName"), Tarvo::gcstring(file_name); }
};

// ---- port ----

namespace {

void add_sim_controls(Module* owner, int error_event, FeatureTable& table) {
    auto code = std::make_shared<std::atomic<int64_t>>(-1001);
    auto text = std::make_shared<std::string>("simulated error");
    auto text_mutex = std::make_shared<std::mutex>();
    {
        Feature f{"SimErrorCode", Feature::Kind::Int, true};
        f.min = INT32_MIN;
        f.max = INT32_MAX;
        f.get_int = [code] { return code->load(); };
        f.set_int = [code](int64_t v) { code->store(v); };
        table.features.push_back(f);
    }
    {
        Feature f{"SimErrorText", Feature::Kind::String, true};
        f.length = 64;
        f.get_text = [text, text_mutex] { std::lock_guard<std::mutex> g(*text_mutex); return *text; };
        f.set_text = [text, text_mutex](const std::string& v) { std::lock_guard<std::mutex> g(*text_mutex); *text = v; };
        table.features.push_back(f);
    }
    {
        Feature f{"SimFireError", Feature::Kind::Command, true};
        const int type = error_event;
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

}  // namespace


Port::Port(Module* owner, Identity identity, FeatureTable table, std::function<bool()> lost)
    : owner_(owner), identity_(std::move(identity)), lost_(std::move(lost)) {
    // Every module can fire its error event on request.
    if (identity_.sim_controls) add_sim_controls(owner, identity_.error_event, table);

    XmlWriter xml(table);
    std::vector<std::string> root;
    uint64_t address = 0x100;
    for (const Feature& f : table.features) {
        const size_t length = (f.kind == Feature::Kind::String || f.kind == Feature::Kind::Register) ? f.length : 8;
        xml.add(f, address);
        registers_[f.name] = register_node(f);
        if (!f.hidden) root.push_back(f.name);
        Reg r;
        r.address = address;
        r.length = length;
        using K = Feature::Kind;
        switch (f.kind) {
            case K::Int:
            case K::Bool:
            case K::Enum: {
                auto get = f.get_int;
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
                r.get = [get, length](uint8_t* out) {
                    std::memset(out, 0, length);
                    const std::string v = get ? get() : std::string();
                    std::memcpy(out, v.data(), std::min(v.size(), length));
                };
                if (f.writable && f.set_text) {
                    auto set = f.set_text;
                    r.set = [set, length, is_string](const uint8_t* in) {
                        std::string v(reinterpret_cast<const char*>(in), length);
                        if (is_string) v.resize(std::strlen(v.c_str()));
                        set(v);
                    };
                }
                break;
            }
            case K::Command: {
                auto exec = f.execute;
                r.get = [](uint8_t* out) { put_i64(out, 0); };
                r.set = [exec](const uint8_t* in) {
                    if (get_i64(in) != 0 && exec) exec();
                };
                break;
            }
        }
        regs_.push_back(std::move(r));
        address += (length + 7) / 8 * 8;
    }
    xml_ = xml.finish(root);

    const std::string file_name = "Pelkora_" + table.module + ".xml";
    auto local = std::make_unique<Url>(this);
    char len_hex[32];
    std::snprintf(len_hex, sizeof len_hex, "%zx", xml_.size());
    local->url = "Local:" + file_name + ";10000;" + len_hex;
    local->file_name = file_name;
    local->hash = sha1(xml_);
    local->scheme = 0;
    local->address = kXmlAddress;
    local->size = xml_.size();
    urls_.push_back(std::move(local));
    {
        // A second URL without a hash, so that URL selection and an empty hash can be exercised on every port.
        auto file = std::make_unique<Url>(this);
        file->url = "file:///sim/" + file_name;
        file->file_name = file_name;
        file->scheme = 2;
        file->size = xml_.size();
        urls_.push_back(std::move(file));
    }
    info_ = std::make_unique<Info>(this);
    refuse_writes_ = identity_.refuse_writes;
}

Port::~Port() = default;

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

void Port::invalidate(const char* feature) {
    GenApi::INodeMap* map;
    {
        std::lock_guard<std::mutex> g(m_);
        map = map_;
    }
    // The register's cache goes, and with it the caches of every node that reads it.
    const auto reg = registers_.find(feature);
    if (!map || reg == registers_.end()) return;
    if (GenApi::INode* n = map->GetNode(reg->second.c_str())) n->InvalidateNode();
}

void Port::enter(const char* op) { owner_->enter_session(op); }

uint32_t Port::GetURLCount() {
    enter("IZtPort::GetURLCount");
    return static_cast<uint32_t>(urls_.size());
}

uint32_t Port::GetURLIndex() {
    enter("IZtPort::GetURLIndex");
    std::lock_guard<std::mutex> g(m_);
    return url_index_;
}

void Port::SetURLIndex(uint32_t index) {
    enter("IZtPort::SetURLIndex");
    check_index("IZtPort::SetURLIndex", index, urls_.size());
    std::lock_guard<std::mutex> g(m_);
    url_index_ = index;
}

Tarvo::IZtPortURLInfo* Port::GetIZtPortURLInfo() {
    enter("IZtPort::GetIZtPortURLInfo");
    if (take_null("IZtPort::GetIZtPortURLInfo")) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    return urls_[url_index_].get();
}

Tarvo::IZtPortInfo* Port::GetIZtPortInfo() {
    enter("IZtPort::GetIZtPortInfo");
    if (take_null("IZtPort::GetIZtPortInfo")) return nullptr;
    return info_.get();
}

Tarvo::gcstring Port::GetXMLFileName() {
    enter("IZtPort::GetXMLFileName");
    if (auto t = take_text("IZtPort::GetXMLFileName")) return Tarvo::gcstring(*t);
    std::lock_guard<std::mutex> g(m_);
    return Tarvo::gcstring(urls_[url_index_]->file_name);
}

void Port::SaveXMLFile(const Tarvo::gcstring& filename) {
    enter("IZtPort::SaveXMLFile");
    save_bytes("IZtPort::SaveXMLFile", std::string(filename.c_str(), filename.size()), xml_.data(), xml_.size());
}

GenApi::INodeMap* Port::GetINodeMap() {
    enter("IZtPort::GetINodeMap");
    if (take_null("IZtPort::GetINodeMap")) return nullptr;
    std::lock_guard<std::mutex> g(m_);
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

void Port::check_span(int64_t address, int64_t length) const {
    const bool inside_xml = address >= static_cast<int64_t>(kXmlAddress) && length >= 0 &&
                            static_cast<uint64_t>(length) <= xml_.size() &&
                            static_cast<uint64_t>(address) - kXmlAddress <= xml_.size() - static_cast<uint64_t>(length);
    if (inside_xml) return;
    for (const Reg& r : regs_) {
        if (address >= static_cast<int64_t>(r.address) && length >= 0 &&
            static_cast<uint64_t>(length) <= r.length &&
            static_cast<uint64_t>(address) - r.address <= r.length - static_cast<uint64_t>(length))
            return;
    }
    fail_as<GenICam::OutOfRangeException>("IPort", "address " + hex(static_cast<uint64_t>(address)) +
                                                       " with length " + std::to_string(length) +
                                                       " lies outside the port's registers");
}

void Port::check_owner(const char* op) const {
    // Registers of an ended session may belong to an opener of a later one.
    if (owner_->ended()) fail(op, "object belongs to an ended library session", GenTLCode::NotInitialized);
    // A released device no longer owns the camera: its remote registers may belong to another opener now.
    if (identity_.remote && owner_->released())
        fail(op, "object used after release (device " + identity_.id + ")", GenTLCode::InvalidHandle);
}

void Port::read(void* buffer, int64_t address, int64_t length) {
    check_span(address, length);
    check_owner("IPort::Read");
    if (lost_ && lost_()) fail_as<GenICam::AccessException>("IPort::Read", "device lost");
    if (address >= static_cast<int64_t>(kXmlAddress)) {
        std::memcpy(buffer, xml_.data() + (address - kXmlAddress), static_cast<size_t>(length));
        return;
    }
    for (const Reg& r : regs_) {
        if (static_cast<uint64_t>(address) < r.address || static_cast<uint64_t>(address) >= r.address + r.length)
            continue;
        std::vector<uint8_t> bytes(r.length);
        r.get(bytes.data());
        std::memcpy(buffer, bytes.data() + (address - r.address), static_cast<size_t>(length));
        return;
    }
}

void Port::write(const void* buffer, int64_t address, int64_t length) {
    check_span(address, length);
    check_owner("IPort::Write");
    if (lost_ && lost_()) fail_as<GenICam::AccessException>("IPort::Write", "device lost");
    if (refuse_writes_) fail("IPort::Write", "device opened read-only", GenTLCode::AccessDenied);
    for (const Reg& r : regs_) {
        if (static_cast<uint64_t>(address) < r.address || static_cast<uint64_t>(address) >= r.address + r.length)
            continue;
        if (!r.set) fail_as<GenICam::AccessException>("IPort::Write", "register " + hex(r.address) + " is read-only");
        std::vector<uint8_t> bytes(r.length);
        r.get(bytes.data());
        std::memcpy(bytes.data() + (address - r.address), buffer, static_cast<size_t>(length));
        r.set(bytes.data());
        return;
    }
    fail_as<GenICam::AccessException>("IPort::Write", "the description is read-only");
}

}  // namespace pelkora_sdk::tl
