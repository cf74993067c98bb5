// feature_bag.cpp — feature bags: settings as UTF-8 text lines "Name<TAB>Value" (docs/feature-bag.md), filled
// from a node map, a text or a file, and written back to a node map, a text or a file. A text is parsed whole
// before the bag changes, in one pass; values are written by the typed node interfaces, never through a
// node's display form, so a float keeps every bit and an integer its decimal form.
#include <algorithm>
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
#include "common/operation.h"

namespace pelkora_sdk::tl {
namespace {

using pelkora_sdk::fail;
using pelkora_sdk::GenTLCode;

constexpr const char* kHeader = "# Pelkora feature bag 1";
constexpr size_t kMaxFileBytes = size_t(16) << 20;
constexpr int64_t kMaxSelectorValues = 64;  // an integer selector stores at most this many of its values

bool readable(GenApi::EAccessMode m) { return m == GenApi::EAccessMode::RO || m == GenApi::EAccessMode::RW; }
bool writable(GenApi::EAccessMode m) { return m == GenApi::EAccessMode::WO || m == GenApi::EAccessMode::RW; }

// One setting as a program sees it (names and values unescaped).
struct Entry {
    std::string name, value;
};

// --- text form -------------------------------------------------------------------------------------------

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

const char kHexDigits[] = "0123456789ABCDEF";

// A value as the text holds it: whatever the parser would alter or refuse is escaped (tab, line ends, the
// backslash, NUL and bytes that are not UTF-8), so every value saves to a line that parses back to it.
void append_escaped(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        const size_t n = c == '\0' ? 0 : utf8_length(s, i);
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (n == 0)
            out.append("\\x").append(1, kHexDigits[(c >> 4) & 0xF]).append(1, kHexDigits[c & 0xF]);
        else
            out.append(s.substr(i, n));
        i += n ? n : 1;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The settings of a bag, in order. Names and values live in one arena and each setting is four offsets, so
// a parsed text costs memory in proportion to its length (a short line is a few bytes of text).
class Parsed {
public:
    std::string device;  // the "# Vendor=..." line, kept for the next save

    size_t size() const { return spans_.size(); }
    void reserve(size_t settings, size_t bytes) {
        spans_.reserve(settings);
        arena_.reserve(bytes);
    }
    void truncate(size_t settings) { spans_.resize(std::min(settings, spans_.size())); }
    std::string_view name(size_t i) const { return {arena_.data() + spans_[i].name_at, spans_[i].name_len}; }
    std::string_view value(size_t i) const { return {arena_.data() + spans_[i].value_at, spans_[i].value_len}; }
    Entry entry(size_t i) const { return {std::string(name(i)), std::string(value(i))}; }

    void add(std::string_view name, std::string_view value) {
        begin(name);
        arena_.append(value);
        end_value();
    }
    // A setting whose value is appended piece by piece (the parser unescaping), then closed by end_value.
    void begin(std::string_view name) {
        if (arena_.size() + name.size() > UINT32_MAX)
            fail("IZtFeatureBag", "more than 4 GiB of settings", GenTLCode::ResourceExhausted);
        spans_.push_back({uint32_t(arena_.size()), uint32_t(name.size()), 0, 0});
        arena_.append(name);
        spans_.back().value_at = uint32_t(arena_.size());
    }
    std::string& value_text() { return arena_; }
    void end_value() {
        if (arena_.size() > UINT32_MAX)
            fail("IZtFeatureBag", "more than 4 GiB of settings", GenTLCode::ResourceExhausted);
        spans_.back().value_len = uint32_t(arena_.size() - spans_.back().value_at);
    }

private:
    struct Span {
        uint32_t name_at, name_len, value_at, value_len;
    };
    std::string arena_;
    std::vector<Span> spans_;
};

// Parses a whole text in one pass; a malformed line throws naming its number, and nothing is kept.
Parsed parse(std::string_view text, const char* where) {
    Parsed out;
    size_t number = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark some editors write
    out.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1, text.size());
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
        const std::string_view raw = line.substr(tab + 1);
        out.begin(name);
        std::string& value = out.value_text();
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (c == '\t') bad("a second tab (write a tab in a value as \\t)");
            if (c != '\\') {
                value += c;
                continue;
            }
            const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
            const int high = i + 3 < raw.size() ? hex_digit(raw[i + 2]) : -1;
            const int low = i + 3 < raw.size() ? hex_digit(raw[i + 3]) : -1;
            if (next == 't')
                value += '\t';
            else if (next == 'n')
                value += '\n';
            else if (next == 'r')
                value += '\r';
            else if (next == '\\')
                value += '\\';
            else if (next == 'x' && high >= 0 && low >= 0)
                value += char(high << 4 | low), i += 2;
            else if (next == 'x')
                bad("'\\x' needs two hex digits");
            else
                bad(i + 1 < raw.size() ? "unknown escape '\\" + std::string(1, next) + "'"
                                       : "a lone backslash at the end");
            ++i;
        }
        out.end_value();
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
        out.assign(1, b->GetValue() ? '1' : '0');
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

// The features a selector selects, as its description names them (pSelected): the property holds every
// one, tab-separated.
std::vector<GenApi::INode*> selected_features(GenApi::INodeMap* map, GenApi::INode* node) {
    std::vector<GenApi::INode*> out;
    GenApi::gcstring value, attribute;
    if (!node->GetProperty("pSelected", value, attribute)) return out;
    const std::string& names = value.str();
    for (size_t at = 0; at <= names.size();) {
        const size_t end = std::min(names.find('\t', at), names.size());
        if (GenApi::INode* f = map->GetNode(names.substr(at, end - at)); f && storable(f)) out.push_back(f);
        at = end + 1;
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
        const char* where = PELKORA_OP(IZtFeatureBag, StoreNodeMapToBag);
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
            if (bag.size() >= limit) break;
            if (in_groups.count(node) || !storable(node)) continue;
            std::string value;
            if (!read_value(node, value)) continue;
            require_name(node, where);
            const std::vector<GenApi::INode*> selected = selected_features(map, node);
            if (selected.empty()) {
                bag.add(node->GetName().str(), value);
                continue;
            }
            for (GenApi::INode* f : selected) {
                require_name(f, where);
                in_groups.insert(f);
            }
            store_selector_group(node, value, selected, bag, limit);
        }
        const auto count = static_cast<int64_t>(bag.size());
        std::lock_guard<std::mutex> lock(mutex_);  // the map's lock is still held: always taken in this order
        content_ = std::move(bag);
        return count;
    }

    void StoreStringToBag(const Tarvo::gcstring& text) override {
        const char* where = PELKORA_OP(IZtFeatureBag, StoreStringToBag);
        if (text.str().size() > kMaxFileBytes)
            fail(where, "text of " + std::to_string(text.str().size()) + " bytes, more than a file may hold (16 MiB)",
                 GenTLCode::InvalidParameter);
        Parsed parsed = parse(text.str(), where);
        std::lock_guard<std::mutex> lock(mutex_);
        content_ = std::move(parsed);
    }

    void StoreFileToBag(const Tarvo::gcstring& file_name) override {
        const char* where = PELKORA_OP(IZtFeatureBag, StoreFileToBag);
        const std::string text = pelkora_sdk::read_file(where, checked_name(file_name, where), kMaxFileBytes);
        Parsed parsed = parse(text, where);
        std::lock_guard<std::mutex> lock(mutex_);
        content_ = std::move(parsed);
    }

    void Load(GenApi::INodeMap* map, bool verify, GenICam::gcstring_vector* errors) override {
        const char* where = PELKORA_OP(IZtFeatureBag, Load);
        if (!map) fail(where, "null node map", GenTLCode::InvalidParameter);
        std::vector<Entry> entries;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries.reserve(content_.size());
            for (size_t i = 0; i < content_.size(); ++i) entries.push_back(content_.entry(i));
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
        const char* where = PELKORA_OP(IZtFeatureBag, SaveToFile);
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
        for (size_t i = 0; i < content_.size(); ++i) {
            out.append(content_.name(i)).append("\t");
            append_escaped(out, content_.value(i));
            out.append("\n");
        }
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
                if (!parts.empty()) parts += ' ';
                parts.append(label).append("=").append(comment_text(s->GetValue().str()));
            } catch (const GenICam::GenericException&) {
            }
        }
        return parts.empty() || parts.substr(0, 7) != "Vendor=" ? std::string() : "# " + parts;
    }

    // A name the text could not hold would make a bag that saves but never loads back: refused at the store.
    static void require_name(GenApi::INode* node, const char* where) {
        const std::string name = node->GetName().str();
        if (!is_name(name))
            fail(where, "'" + name + "' is not a feature name a bag can hold", GenTLCode::InvalidParameter);
    }

    // A device text as the comment line shows it: one line of UTF-8 without NUL, as the parser reads it back.
    static std::string comment_text(const std::string& v) {
        std::string out;
        for (size_t i = 0; i < v.size();) {
            const size_t n = v[i] == '\0' ? 0 : utf8_length(v, i);
            if (n == 0 || v[i] == '\n' || v[i] == '\r')
                out += n == 0 ? '?' : ' ';
            else
                out.append(v, i, n);
            i += n ? n : 1;
        }
        return out;
    }

    // A selector and the features it selects: each value of the selector followed by the selected values,
    // then the selector's own value again, so a load leaves the selector as it was. A selector that cannot
    // be moved is stored as a plain feature.
    static void store_selector_group(GenApi::INode* selector, const std::string& current,
                                     const std::vector<GenApi::INode*>& selected, Parsed& out, size_t limit) {
        const std::string name = selector->GetName().str();
        const size_t start = out.size();
        try {
            for (const std::string& v : selector_values(selector)) {
                write_value(selector, v, PELKORA_OP(IZtFeatureBag, StoreNodeMapToBag), name);
                out.add(name, v);
                for (GenApi::INode* f : selected) {
                    std::string fv;
                    if (f->GetAccessMode() == GenApi::EAccessMode::RW && read_value(f, fv))
                        out.add(f->GetName().str(), fv);
                }
            }
            write_value(selector, current, PELKORA_OP(IZtFeatureBag, StoreNodeMapToBag), name);
        } catch (const GenICam::GenericException&) {
            out.truncate(start);
            try {
                write_value(selector, current, PELKORA_OP(IZtFeatureBag, StoreNodeMapToBag), name);
            } catch (const GenICam::GenericException&) {
            }
        }
        out.add(name, current);
        out.truncate(limit);
    }

    // Sets one entry; false when it was refused as out of range and may be tried again later.
    static bool set_one(GenApi::INodeMap* map, const Entry& e, bool verify, GenICam::gcstring_vector* errors,
                        bool may_defer) {
        const char* where = PELKORA_OP(IZtFeatureBag, Load);
        try {
            GenApi::INode* node = map->GetNode(e.name);
            if (!node) fail(where, e.name + ": no such feature", GenTLCode::InvalidParameter);
            if (!writable(node->GetAccessMode())) fail(where, e.name + ": not writable", GenTLCode::AccessDenied);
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
            const std::string text = x.GetDescription();
            // Failures of the node itself carry the node's words; name the feature in front of them unless
            // those words name it already.
            const std::string named = text.rfind(e.name + ": ", 0) == 0 ? text : e.name + ": " + text;
            if (!errors) {
                if (text.rfind(where, 0) == 0) throw;
                fail(where, named, GenTLCode::InvalidParameter);
            }
            const std::string prefix = std::string(where) + ": ";
            errors->push_back(text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : named);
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
}  // namespace pelkora_sdk::tl

namespace Tarvo {

IZtFeatureBagReleasable* CreateIZtFeatureBag() { return new pelkora_sdk::tl::FeatureBag(); }

}  // namespace Tarvo
