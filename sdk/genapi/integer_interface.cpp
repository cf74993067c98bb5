// integer_interface.cpp — what the IInteger layer adds to the shared number layer.
#include "integer_interface.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace pelkora_sdk::genapi {

namespace {
constexpr NumberOps kIntegerOps{Op::IntegerSetValue,
                                Op::IntegerGetValue,
                                Op::IntegerGetMin,
                                Op::IntegerGetMax,
                                Op::IntegerGetInc,
                                Op::IntegerGetIncMode,
                                Op::IntegerGetListOfValidValues,
                                Op::IntegerImposeMin,
                                Op::IntegerImposeMax,
                                Op::IntegerGetRepresentation,
                                Op::IntegerGetUnit};

// Reads count bytes written as numbers between separators, most significant first: an IPv4 address
// ("192.168.1.10", decimal parts) or a MAC address ("00:30:53:2a:1b:2c", one or two hex digits each).
bool parse_bytes(std::string_view text, size_t count, char separator, int base, int64_t& out) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && (text.empty() || text.front() != separator)) return false;
        if (i > 0) text.remove_prefix(1);
        unsigned part = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part, base);
        const auto digits = static_cast<size_t>(end - text.data());
        // A decimal part may have leading zeros; a MAC byte is one or two digits.
        if (digits == 0 || error != std::errc() || part > 255 || (base == 16 && digits > 2)) return false;
        text.remove_prefix(digits);
        value = value << 8 | part;
    }
    out = static_cast<int64_t>(value);
    return text.empty();
}

// The value of a text in the representation's own form, where it has one: an address, or true and false.
bool parse_shown(ERepresentation representation, std::string_view text, int64_t& out) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    switch (representation) {
        case ERepresentation::IPV4Address: return parse_bytes(text, 4, '.', 10, out);
        case ERepresentation::MACAddress: return parse_bytes(text, 6, ':', 16, out);
        case ERepresentation::Boolean:
            if (text != "true" && text != "false") return false;
            out = text == "true" ? 1 : 0;
            return true;
        default: return false;
    }
}

}  // namespace

IntegerNode::IntegerNode(NodeMap& map, NodeDescription&& desc, ECachingMode default_caching)
    : NumberNode(map, std::move(desc), default_caching, kIntegerOps) {}

int64_t IntegerNode::inc_value() {
    const int64_t inc = int_of(Slot::Inc, 1);
    // A zero or negative step would make every check divide by it or loop; the description is wrong.
    if (inc <= 0) fail<GenICam::PropertyException>("increment " + std::to_string(inc) + " is not positive");
    return inc;
}

// An address shows the low bytes of the value it holds: 4 for IPv4, 6 for MAC.
std::string IntegerNode::to_text(bool verify, bool ignore_cache) {
    const int64_t v = GetValue(verify, ignore_cache);
    const uint64_t u = static_cast<uint64_t>(v);
    const auto byte = [u](int i) { return static_cast<unsigned>(u >> (8 * i) & 0xFF); };
    char buf[24];
    switch (representation()) {
        case ERepresentation::HexNumber: std::snprintf(buf, sizeof buf, "0x%" PRIx64, u); return buf;
        case ERepresentation::IPV4Address:
            std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", byte(3), byte(2), byte(1), byte(0));
            return buf;
        case ERepresentation::MACAddress:
            std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", byte(5), byte(4), byte(3), byte(2), byte(1),
                          byte(0));
            return buf;
        case ERepresentation::Boolean: return v != 0 ? "true" : "false";
        default: return std::to_string(v);
    }
}

// The representation's own form first; a plain decimal or 0x hex number as for every integer.
void IntegerNode::from_text(const std::string& text, bool verify) {
    int64_t v;
    if (parse_shown(representation(), text, v)) return SetValue(v, verify);
    NumberNode::from_text(text, verify);
}

}  // namespace pelkora_sdk::genapi
