// feature_bag.cpp — feature bags: settings as UTF-8 text lines "Name<TAB>Value" (docs/feature-bag.md), filled
// from a node map, a text or a file, and written back to a node map, a text or a file. A text is parsed whole
// before the bag changes, in one pass; values are written by the typed node interfaces, never through a
// node's display form, so a float keeps every bit and an integer its decimal form.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "GenApi/GenApi.h"
#include "Tarvo/IZtFeatureBag.h"
#include "Tarvo/Tarvo_TL.h"
#include "common/errors.h"
#include "common/file_io.h"

namespace pelkora::tl {
namespace {

using pelkora_sdk::GenTLCode;
using pelkora_sdk::fail;

constexpr const char* kHeader = "# Pelkora feature bag 1";
constexpr size_t kMaxFileBytes = size_t(16) << 20;
constexpr int64_t kMaxSelectorValues = 64;  // an integer selector stores at most this many of its values

bool readable(GenApi::EAccessMode m) { return m == GenApi::EAccessMode::RO || m == GenApi::EAccessMode::RW; }
bool writable(GenApi::EAccessMode m) { return m == GenApi::EAccessMode::WO || m == GenApi::EAccessMode::RW; }

struct Entry {
    std::string name, value;  // value unescaped
};

// --- text form -------------------------------------------------------------------------------------------

std::string escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

bool is_name(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not one (overlong forms and surrogates refused).
size_t utf8_length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(k) & 0xC0) != 0x80) return 0;
    if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;
    if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))) return 0;
    return n;
}

struct Parsed {
    std::vector<Entry> entries;
    std::string device;  // the "# Vendor=..." line, kept for the next save
};

// Parses a whole text in one pass; a malformed line throws naming its number, and nothing is kept.
Parsed parse(std::string_view text, const char* where) {
    Parsed out;
    size_t number = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark some editors write
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto bad = [&](const std::string& what) {
            fail(where, "line " + std::to_string(number) + ": " + what, GenTLCode::InvalidParameter);
        };
        for (size_t i = 0; i < line.size();) {
            const size_t n = utf8_length(line, i);
            if (n == 0) bad("not UTF-8 text");
            if (line[i] == '\0') bad("a NUL byte");  // text handed to nodes ends at the first NUL
            i += n;
        }
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (line.substr(0, 9) == "# Vendor=") out.device = std::string(line);
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) bad("no tab between feature name and value");
        const std::string_view name = line.substr(0, tab);
        if (!is_name(name)) bad("'" + std::string(name) + "' is not a feature name");
        Entry e{std::string(name), {}};
        const std::string_view raw = line.substr(tab + 1);
        e.value.reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '\t') bad("a second tab (write a tab in a value as \\t)");
            if (c != '\\') {
                e.value += c;
                continue;
            }
            const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
            if (next == 't') e.value += '\t';
            else if (next == 'n') e.value += '\n';
            else if (next == '\\') e.value += '\\';
            else bad(i + 1 < raw.size() ? "unknown escape '\\" + std::string(1, next) + "'" : "a lone backslash at the end");
            ++i;
        }
        out.entries.push_back(std::move(e));
    }
    return out;
}

// --- node values -----------------------------------------------------------------------------------------

std::string format_double(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The value of a node as the bag writes it; false for a node the bag does not store.
bool read_value(GenApi::INode* node, std::string& out) {
    if (auto* e = dynamic_cast<GenApi::IEnumeration*>(node)) {
        GenApi::IEnumEntry* entry = e->GetCurrentEntry();
        if (!entry) return false;
        out = entry->GetSymbolic().str();
    } else if (auto* i = dynamic_cast<GenApi::IInteger*>(node)) {
        out = std::to_string(i->GetValue());
    } else if (auto* f = dynamic_cast<GenApi::IFloat*>(node)) {
        out = format_double(f->GetValue());
    } else if (auto* b = dynamic_cast<GenApi::IBoolean*>(node)) {
        out = b->GetValue() ? "1" : "0";
    } else if (auto* s = dynamic_cast<GenApi::IString*>(node)) {
        out = s->GetValue().str();
    } else {
        return false;
    }
    return true;
}

// Writes value into node by its type; a value the type cannot hold throws InvalidArgumentException.
void write_value(GenApi::INode* node, const std::string& value, const char* where, const std::string& name) {
    const auto not_a = [&](const char* kind) {
        fail(where, name + ": '" + value + "' is not " + kind, GenTLCode::InvalidParameter);
    };
    if (auto* e = dynamic_cast<GenApi::IEnumeration*>(node)) {
        GenApi::IEnumEntry* entry = e->GetEntryByName(value);
        if (!entry) not_a("one of its entries");
        e->SetIntValue(entry->GetValue());
    } else if (auto* i = dynamic_cast<GenApi::IInteger*>(node)) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end || errno || value.size() != static_cast<size_t>(end - value.c_str()))
            not_a("a decimal integer");
        i->SetValue(v);
    } else if (auto* f = dynamic_cast<GenApi::IFloat*>(node)) {
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || !std::isfinite(v) || value.size() != static_cast<size_t>(end - value.c_str()))
            not_a("a finite number");
        f->SetValue(v);
    } else if (auto* b = dynamic_cast<GenApi::IBoolean*>(node)) {
        if (value != "0" && value != "1") not_a("0 or 1");
        b->SetValue(value == "1");
    } else if (auto* s = dynamic_cast<GenApi::IString*>(node)) {
        s->SetValue(value);
    } else {
        fail(where, name + ": not a value feature", GenTLCode::InvalidParameter);
    }
}

bool storable(GenApi::INode* node) {
    return node->IsStreamable() && node->GetAccessMode() == GenApi::EAccessMode::RW &&
           (dynamic_cast<GenApi::IEnumeration*>(node) || dynamic_cast<GenApi::IInteger*>(node) ||
            dynamic_cast<GenApi::IFloat*>(node) || dynamic_cast<GenApi::IBoolean*>(node) ||
            dynamic_cast<GenApi::IString*>(node));
}

// The features a selector selects, as its description names them (pSelected).
std::vector<GenApi::INode*> selected_features(GenApi::INodeMap* map, GenApi::INode* node) {
    std::vector<GenApi::INode*> out;
    GenApi::gcstring_vector names;
    node->GetPropertyNames(names);
    for (const auto& property : names) {
        if (property.str() != "pSelected") continue;
        GenApi::gcstring value, attribute;
        if (!node->GetProperty(property, value, attribute)) continue;
        if (GenApi::INode* f = map->GetNode(value); f && storable(f)) out.push_back(f);
        break;  // the description interface hands out the first pSelected only
    }
    return out;
}

// The values a selector can take, as the bag writes them.
std::vector<std::string> selector_values(GenApi::INode* node) {
    std::vector<std::string> out;
    if (auto* e = dynamic_cast<GenApi::IEnumeration*>(node)) {
        GenApi::gcstring_vector symbolics;
        e->GetSymbolics(symbolics);
        for (const auto& s : symbolics) out.push_back(s.str());
    } else if (auto* i = dynamic_cast<GenApi::IInteger*>(node)) {
        const int64_t lo = i->GetMin(), hi = i->GetMax(), inc = std::max<int64_t>(1, i->GetInc());
        for (int64_t v = lo, n = 0; v <= hi && n < kMaxSelectorValues; ++n) {
            out.push_back(std::to_string(v));
            if (v > hi - inc) break;
            v += inc;
        }
    }
    return out;
}

// --- the bag ---------------------------------------------------------------------------------------------

class FeatureBag final : public Tarvo::IZtFeatureBagReleasable {
public:
    int64_t StoreNodeMapToBag(GenApi::INodeMap* map, int32_t max_num_persist) override {
        const char* where = "IZtFeatureBag::StoreNodeMapToBag";
        if (!map) fail(where, "null node map", GenTLCode::InvalidParameter);
        if (max_num_persist < -1) pelkora_sdk::check_range(where, max_num_persist, -1, INT32_MAX);
        const size_t limit = max_num_persist < 0 ? SIZE_MAX : static_cast<size_t>(max_num_persist);
        // One hold of the map's lock for the whole store: other users never see a selector moved by it.
        GenApi::AutoLock hold(map->GetLock());
        Parsed bag;
        bag.device = device_line(map);
        GenApi::node_vector nodes;
        map->GetNodes(nodes);
        std::unordered_set<GenApi::INode*> in_groups;
        for (GenApi::INode* node : nodes) {
            if (bag.entries.size() >= limit) break;
            if (in_groups.count(node) || !storable(node)) continue;
            std::string value;
            if (!read_value(node, value)) continue;
            const std::vector<GenApi::INode*> selected = selected_features(map, node);
            if (selected.empty()) {
                bag.entries.push_back({node->GetName().str(), value});
                continue;
            }
            for (GenApi::INode* f : selected) in_groups.insert(f);
            store_selector_group(node, value, selected, bag.entries, limit);
        }
        const auto count = static_cast<int64_t>(bag.entries.size());
        std::lock_guard<std::mutex> lock(mutex_);  // the map's lock is still held: always taken in this order
        content_ = std::move(bag);
        return count;
    }

    void StoreStringToBag(const Tarvo::gcstring& text) override {
        Parsed parsed = parse(text.str(), "IZtFeatureBag::StoreStringToBag");
        std::lock_guard<std::mutex> lock(mutex_);
        content_ = std::move(parsed);
    }

    void StoreFileToBag(const Tarvo::gcstring& file_name) override {
        const char* where = "IZtFeatureBag::StoreFileToBag";
        const std::string text = pelkora_sdk::read_file(where, checked_name(file_name, where), kMaxFileBytes);
        Parsed parsed = parse(text, where);
        std::lock_guard<std::mutex> lock(mutex_);
        content_ = std::move(parsed);
    }

    void Load(GenApi::INodeMap* map, bool verify, GenICam::gcstring_vector* errors) override {
        const char* where = "IZtFeatureBag::Load";
        if (!map) fail(where, "null node map", GenTLCode::InvalidParameter);
        std::vector<Entry> entries;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries = content_.entries;
        }
        // The region features limit each other (Width by OffsetX and back): one refused as out of range is
        // tried once more after the others.
        GenApi::AutoLock hold(map->GetLock());  // the entries go in as one change for other users of the map
        std::vector<const Entry*> retry;
        for (const Entry& e : entries)
            if (!set_one(map, e, verify, errors, /*may_defer=*/true)) retry.push_back(&e);
        for (const Entry* e : retry) set_one(map, *e, verify, errors, /*may_defer=*/false);
    }

    Tarvo::gcstring SaveToString() override { return Tarvo::gcstring(text()); }

    void SaveToFile(const Tarvo::gcstring& file_name) override {
        const std::string t = text();
        const char* where = "IZtFeatureBag::SaveToFile";
        pelkora_sdk::save_bytes(where, checked_name(file_name, where), t.data(), t.size());
    }

    void Release() override { delete this; }

private:
    ~FeatureBag() override = default;

    // A name with a NUL in it would name another file once it reaches the system: refused, not cut short.
    static const std::string& checked_name(const Tarvo::gcstring& name, const char* where) {
        if (name.str().find('\0') != std::string::npos)
            fail(where, "file name holds a NUL byte", GenTLCode::InvalidParameter);
        return name.str();
    }

    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string out = std::string(kHeader) + "\n";
        if (!content_.device.empty()) out += content_.device + "\n";
        for (const Entry& e : content_.entries) out += e.name + "\t" + escape(e.value) + "\n";
        return out;
    }

    static std::string device_line(GenApi::INodeMap* map) {
        std::string parts;
        const std::pair<const char*, const char*> fields[] = {
            {"Vendor", "DeviceVendorName"}, {"Model", "DeviceModelName"}, {"Serial", "DeviceSerialNumber"}};
        for (const auto& [label, feature] : fields) {
            try {
                auto* s = dynamic_cast<GenApi::IString*>(map->GetNode(feature));
                if (!s || !readable(s->GetAccessMode())) continue;
                std::string v = s->GetValue().str();
                for (char& c : v)
                    if (c == '\n' || c == '\r') c = ' ';  // the comment stays one line
                parts += (parts.empty() ? "" : " ") + std::string(label) + "=" + v;
            } catch (const GenICam::GenericException&) {
            }
        }
        return parts.empty() || parts.substr(0, 7) != "Vendor=" ? std::string() : "# " + parts;
    }

    // A selector and the features it selects: each value of the selector followed by the selected values,
    // then the selector's own value again, so a load leaves the selector as it was. A selector that cannot
    // be moved is stored as a plain feature.
    static void store_selector_group(GenApi::INode* selector, const std::string& current,
                                     const std::vector<GenApi::INode*>& selected, std::vector<Entry>& out,
                                     size_t limit) {
        const std::string name = selector->GetName().str();
        const size_t start = out.size();
        try {
            for (const std::string& v : selector_values(selector)) {
                write_value(selector, v, "IZtFeatureBag::StoreNodeMapToBag", name);
                out.push_back({name, v});
                for (GenApi::INode* f : selected) {
                    std::string fv;
                    if (f->GetAccessMode() == GenApi::EAccessMode::RW && read_value(f, fv))
                        out.push_back({f->GetName().str(), fv});
                }
            }
            write_value(selector, current, "IZtFeatureBag::StoreNodeMapToBag", name);
        } catch (const GenICam::GenericException&) {
            out.resize(start);
            try {
                write_value(selector, current, "IZtFeatureBag::StoreNodeMapToBag", name);
            } catch (const GenICam::GenericException&) {
            }
        }
        out.push_back({name, current});
        if (out.size() > limit) out.resize(limit);
    }

    // Sets one entry; false when it was refused as out of range and may be tried again later.
    static bool set_one(GenApi::INodeMap* map, const Entry& e, bool verify, GenICam::gcstring_vector* errors,
                        bool may_defer) {
        const char* where = "IZtFeatureBag::Load";
        try {
            GenApi::INode* node = map->GetNode(e.name);
            if (!node) fail(where, e.name + ": no such feature", GenTLCode::InvalidParameter);
            if (!writable(node->GetAccessMode()))
                fail(where, e.name + ": not writable", GenTLCode::AccessDenied);
            try {
                write_value(node, e.value, where, e.name);
            } catch (const GenICam::OutOfRangeException&) {
                if (may_defer) return false;
                throw;
            }
            if (verify) {
                std::string back;
                if (!read_value(node, back) || !same_value(node, back, e.value))
                    fail(where, e.name + ": wrote '" + e.value + "' but reads '" + back + "'", GenTLCode::Error);
            }
        } catch (const GenICam::GenericException& x) {
            if (!errors) {
                // Failures of the node itself carry the node's words; name the feature in front of them.
                if (std::string_view(x.GetDescription()).substr(0, std::strlen(where)) == where) throw;
                fail(where, e.name + ": " + x.GetDescription(), GenTLCode::InvalidParameter);
            }
            const std::string text = x.GetDescription();
            const std::string prefix = std::string(where) + ": ";
            errors->push_back(text.substr(0, prefix.size()) == prefix ? text.substr(prefix.size()) : e.name + ": " + text);
        }
        return true;
    }

    // Numbers compare by value (a float written as 1e1 reads back as 10).
    static bool same_value(GenApi::INode* node, const std::string& read, const std::string& written) {
        if (dynamic_cast<GenApi::IFloat*>(node) && !dynamic_cast<GenApi::IEnumeration*>(node))
            return std::strtod(read.c_str(), nullptr) == std::strtod(written.c_str(), nullptr);
        if (dynamic_cast<GenApi::IInteger*>(node) && !dynamic_cast<GenApi::IEnumeration*>(node))
            return std::strtoll(read.c_str(), nullptr, 10) == std::strtoll(written.c_str(), nullptr, 10);
        return read == written;
    }

    std::mutex mutex_;
    Parsed content_;
};

}  // namespace
}  // namespace pelkora::tl

namespace Tarvo {

IZtFeatureBagReleasable* CreateIZtFeatureBag() { return new pelkora::tl::FeatureBag(); }

}  // namespace Tarvo
