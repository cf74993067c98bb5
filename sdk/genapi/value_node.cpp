// value_node.cpp — the IValue entry points and the number parsing every value kind shares.
#include "value_node.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "register_block.h"

namespace pelkora_sdk::genapi {

INode* ValueNode::GetNode() {
    // The node itself is returned, passed through run like every other entry point.
    return run(Op::ValueGetNode, [&]() -> INode* { return this; });
}

gcstring ValueNode::ToString(bool Verify, bool IgnoreCache) {
    return run(Op::ValueToString, [&] { return gcstring(to_text(Verify, IgnoreCache)); });
}

void ValueNode::FromString(const gcstring& ValueStr, bool Verify) {
    run(Op::ValueFromString, [&] { from_text(ValueStr.str(), Verify); });
}

bool ValueNode::IsValueCacheValid() const {
    return run(Op::ValueIsValueCacheValid, [&] { return cache_valid_; });
}

// This is reached only through cached_read, which checks sizing_ for null first.
bool ValueNode::resized() const { return sizing_->resized(); }

bool parse_int(const std::string& text, int64_t& out) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    // Empty or all-white-space text is not a number.
    if (!*s) return false;
    const bool negative = *s == '-';
    const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
    // Hex is recognised after an optional sign, so "-0x10" is accepted.
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // This refuses a second sign or a blank after the sign, such as "+-5" or "- 5".
    if (!*digits || *digits == '-' || *digits == '+' || *digits == ' ') return false;
    errno = 0;
    char* end = nullptr;
    if (hex) {
        // Hex constants describe bit patterns: 0xFFFFFFFFFFFFFFFF is -1, as a 64-bit register holds it.
        if (!std::isxdigit(static_cast<unsigned char>(digits[2]))) return false;
        const unsigned long long u = std::strtoull(digits + 2, &end, 16);
        if (errno == ERANGE) return false;
        // A minus sign is applied by unsigned wrap-around: "-0x10" gives 0 - 16, which is -16.
        out = static_cast<int64_t>(negative ? 0ULL - u : u);
    } else {
        const long long v = std::strtoll(s, &end, 10);
        if (errno == ERANGE) return false;
        out = v;
    }
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    // Only white space may follow the number, so "12 ab" is refused.
    return *end == '\0';
}

bool parse_float(const std::string& text, double& out) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    if (!*s) return false;
    char* end = nullptr;
    out = std::strtod(s, &end);
    // No number was consumed, as with "abc".
    if (end == s) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0';
}

void parse_constant(Operand& op) {
    // Keywords give both an int and a float of 1 or 0, so "Yes" is usable as 1. "0" and "1" are
    // left to parse_int.
    if (auto b = lookup(kYesNoNames, op.text); b && op.text != "0" && op.text != "1") {
        op.has_int = op.has_float = true;
        op.as_int = *b ? 1 : 0;
        op.as_float = static_cast<double>(op.as_int);
        return;
    }
    // An integer is also stored as a float, while text such as "2.5" sets only has_float.
    op.has_int = parse_int(op.text, op.as_int);
    if (op.has_int) {
        op.has_float = true;
        op.as_float = static_cast<double>(op.as_int);
        return;
    }
    op.has_float = parse_float(op.text, op.as_float);
}

}  // namespace pelkora_sdk::genapi
