// port_xml.cpp — the GenICam XML description of a feature table.
#include "tl/port_xml.h"

#include <cstdio>

#include "common/errors.h"

namespace pelkora_sdk::tl {

namespace {

// Decimal text of an integer, used for every Min, Max, Inc, Length and enum entry value written
// below.
std::string num(int64_t v) { return std::to_string(v); }
std::string fnum(double v) {
    char t[40];
    std::snprintf(t, sizeof t, "%.17g", v);
    return t;
}
std::string hexaddr(uint64_t a) { return hex(a); }

}  // namespace

// String and Register features are their own register node, named as the feature. Every other kind
// gets a separate register node with "Reg" appended: a feature Gain is read through GainReg.
std::string register_node(const Feature& f) {
    return f.kind == Feature::Kind::String || f.kind == Feature::Kind::Register ? f.name : f.name + "Reg";
}

// Maps every feature of the table to its register node before any add(), so a register can name as
// invalidator a feature that is added after it.
XmlWriter::XmlWriter(const FeatureTable& table) : module_(table.module), cached_(table.cached) {
    for (const Feature& f : table.features) registers_[f.name] = register_node(f);
}

// Call after every add(): the body holds only what add() has appended so far. It is const, so
// calling it again gives the same text.
std::string XmlWriter::finish(const std::vector<std::string>& root) const {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    x += "<RegisterDescription xmlns=\"http://www.genicam.org/GenApi/Version_1_1\" ModelName=\"Pelkora_" + module_ +
         "\" VendorName=\"Pelkora\" ToolTip=\"Pelkora simulated " + module_ +
         " module\" StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
         "SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
         "ProductGuid=\"00000000-0000-0000-0000-000000000000\" "
         "VersionGuid=\"00000000-0000-0000-0000-000000000000\">\n";
    x += "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
    for (const auto& n : root) x += "    <pFeature>" + n + "</pFeature>\n";
    x += "  </Category>\n";
    x += body_;
    // Every register node names Device as its pPort, so this single Port is the one all registers
    // are read through.
    x += "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n</RegisterDescription>\n";
    return x;
}

bool XmlWriter::uncached(const Feature& f) const {
    return !cached_ || f.changes_by_itself || f.kind == Feature::Kind::Command;
}

void XmlWriter::reg(const Feature& f, const std::string& tag, uint64_t address, size_t length, bool writable,
                    const std::string& extra) {
    // at() throws std::out_of_range for a feature that was not in the table given to the
    // constructor.
    const std::string& name = registers_.at(f.name);
    // `extra` goes right after the opening tag, ahead of Address, because the schema orders a
    // node's common elements before its register elements.
    body_ += "  <" + tag + " Name=\"" + name + "\">\n" + extra;
    body_ += "    <Address>" + hexaddr(address) + "</Address>\n    <Length>" + num(static_cast<int64_t>(length)) +
             "</Length>\n    <AccessMode>" + (writable ? "RW" : "RO") + "</AccessMode>\n    <pPort>Device</pPort>\n";
    // A register gets either NoCache or its invalidators, never both. Each invalidating feature is
    // turned into that feature's register node, so a write to Width's register drops this one from
    // the cache.
    if (uncached(f))
        body_ += "    <Cachable>NoCache</Cachable>\n";
    else
        for (const std::string& by : f.invalidated_by)
            body_ += "    <pInvalidator>" + registers_.at(by) + "</pInvalidator>\n";
    // Only integer registers are marked signed. Only integer and float registers state a byte
    // order (the schema's spelling is "Endianess"). String and plain registers get neither.
    if (tag == "IntReg") body_ += "    <Sign>Signed</Sign>\n";
    if (tag == "IntReg" || tag == "FloatReg") body_ += "    <Endianess>LittleEndian</Endianess>\n";
    body_ += "  </" + tag + ">\n";
}

std::string XmlWriter::common(const Feature& f) const {
    std::string c;
    if (f.hidden) c += "    <Visibility>Invisible</Visibility>\n";
    if (!f.available_by.empty()) c += "    <pIsAvailable>" + f.available_by + "</pIsAvailable>\n";
    if (!f.locked_by.empty()) c += "    <pIsLocked>" + f.locked_by + "</pIsLocked>\n";
    // Strings and registers have no separate value node, and their own register node already
    // carries AccessMode, so an imposed read-only mode would only repeat it.
    if (!f.writable && f.kind != Feature::Kind::String && f.kind != Feature::Kind::Register)
        c += "    <ImposedAccessMode>RO</ImposedAccessMode>\n";
    if (f.streamable) c += "    <Streamable>Yes</Streamable>\n";
    return c;
}

// Appends the value node first and then its register at `address`. Int, Float, Bool, Enum and
// Command registers are always 8 bytes.
void XmlWriter::add(const Feature& f, uint64_t address) {
    using K = Feature::Kind;
    // Always the feature's name plus "Reg", which is what register_node gives for every kind that
    // reads through pValue.
    const std::string r = f.name + "Reg";
    const std::string open_value = "    <pValue>" + r + "</pValue>\n";
    std::string sel;
    // Only the Int, Bool and Enum nodes place `sel`. Float and Command ignore it.
    if (!f.selected.empty()) sel = "    <pSelected>" + f.selected + "</pSelected>\n";
    switch (f.kind) {
        case K::Int:
            // A pmax, when set, replaces the literal max, so the maximum follows another node.
            body_ += "  <Integer Name=\"" + f.name + "\">\n" + common(f) + open_value + "    <Min>" + num(f.min) +
                     "</Min>\n" +
                     (f.pmax.empty() ? "    <Max>" + num(f.max) + "</Max>\n" : "    <pMax>" + f.pmax + "</pMax>\n") +
                     "    <Inc>" + num(f.inc) + "</Inc>\n" + sel + "  </Integer>\n";
            // The register node is hidden, so only the value node appears to users.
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
            // Entries are written in the iteration order of f.entries, each with its numeric
            // value.
            for (const auto& [entry, value] : f.entries)
                body_ += "    <EnumEntry Name=\"" + entry + "\">\n      <Value>" + num(value) +
                         "</Value>\n    </EnumEntry>\n";
            body_ += open_value + sel + "  </Enumeration>\n";
            reg(f, "IntReg", address, 8, f.writable, "    <Visibility>Invisible</Visibility>\n");
            break;
        // No value node: common() goes inside the StringReg itself, which is then both the feature
        // and its register.
        case K::String: {
            std::string extra = common(f);
            reg(f, "StringReg", address, f.length, f.writable, extra);
            break;
        }
        case K::Register: reg(f, "Register", address, f.length, f.writable, common(f)); break;
        case K::Command:
            body_ += "  <Command Name=\"" + f.name + "\">\n" + common(f) + open_value +
                     "    <CommandValue>1</CommandValue>\n  </Command>\n";
            // The command register is always RW, whatever f.writable says, because executing the
            // command writes CommandValue 1 to it.
            reg(f, "IntReg", address, 8, true, "    <Visibility>Invisible</Visibility>\n");
            break;
    }
}

}  // namespace pelkora_sdk::tl
