// register_block.cpp — address, length, byte order and port transfers of the register kinds.
#include "register_block.h"

#include "port.h"

namespace pelkora_sdk::genapi {

using GenICam::PropertyException;

// The register's own access mode, byte order and sign are read once, at construction, defaulting
// to RW, little endian and unsigned.
RegisterBlock::RegisterBlock(ValueNode& owner)
    : owner_(owner),
      mode_(owner.text_enum(Text::AccessMode, kAccessModeNames, EAccessMode::RW)),
      endianess_(owner.text_enum(Text::Endianess, kEndianNames, EEndianess::LittleEndian)),
      sign_(owner.text_enum(Text::Sign, kSignNames, ESign::Unsigned)) {}

// A register must link pPort to a PortNode and must have a Length. When the Length comes from
// another node, the owner watches it through this block.
void RegisterBlock::link() {
    if (!owner_.desc().op(Slot::Port).linked()) owner_.fail<PropertyException>("has no pPort");
    port_ = dynamic_cast<PortNode*>(owner_.desc().op(Slot::Port).link);
    if (!port_) owner_.fail<PropertyException>(quoted(owner_.desc().op(Slot::Port).text) + " is not a port");
    if (!owner_.has(Slot::Length)) owner_.fail<PropertyException>("has no Length");
    if (owner_.desc().op(Slot::Length).linked()) owner_.watch(*this);
}

// The address is Address or pAddress, taken as 0 when absent, plus every further address element
// in description order. For example, 0x1000 + 0x20 gives 0x1020. A sum beyond int64 throws instead
// of wrapping.
int64_t RegisterBlock::address() const {
    int64_t sum = owner_.int_of(Slot::Address, 0);
    for (const auto& op : owner_.desc().list(List::Addresses))
        if (__builtin_add_overflow(sum, owner_.int_of(op), &sum))
            owner_.fail<GenICam::OutOfRangeException>("the address elements add up beyond the integer range");
    return sum;
}

int64_t RegisterBlock::length() const {
    const int64_t n = owner_.int_of(Slot::Length, 0);
    if (n < 0) owner_.fail<PropertyException>("length " + std::to_string(n) + " is negative");
    return n;
}

namespace {

// Operands match only in the same form. Links match by target node, constants by integer value
// when both parsed as integers, so "0x10" and "16" match, and anything else by its text.
bool same_operand(const Operand& a, const Operand& b) {
    if (a.form != b.form) return false;
    if (a.form == Operand::Form::Link) return a.link == b.link;
    if (a.form == Operand::Form::Constant && a.has_int && b.has_int) return a.as_int == b.as_int;
    return a.text == b.text;
}

}  // namespace

// Compares descriptions, not computed values: same port, address, length and extra address
// elements pairwise in order. Two registers reaching the same address by different expressions
// count as different.
bool RegisterBlock::same_bytes(const RegisterBlock& other) const {
    const NodeDescription &mine = owner_.desc(), &theirs = other.owner_.desc();
    const auto& extra = mine.list(List::Addresses);
    const auto& other_extra = theirs.list(List::Addresses);
    if (port_ != other.port_ || extra.size() != other_extra.size()) return false;
    if (!same_operand(mine.op(Slot::Address), theirs.op(Slot::Address))) return false;
    if (!same_operand(mine.op(Slot::Length), theirs.op(Slot::Length))) return false;
    for (size_t i = 0; i < extra.size(); ++i)
        if (!same_operand(extra[i], other_extra[i])) return false;
    return true;
}

// The register's own mode is narrowed by what the port allows.
EAccessMode RegisterBlock::access() const { return restrict_access(mode_, port_->access()); }

// The register may be unreadable when its own mode excludes reading (NA, NI or WO), or when the
// port may be unreadable.
bool RegisterBlock::may_be_unreadable() const {
    return mode_ == EAccessMode::NA || mode_ == EAccessMode::NI || mode_ == EAccessMode::WO ||
           port_->may_be_unreadable();
}

void RegisterBlock::read(uint8_t* buffer, int64_t length) const {
    port_->transfer_in(buffer, address(), length);
    // The length of the last transfer is kept so resized() can tell that a device-read length has
    // moved since.
    last_length_ = length;
}

void RegisterBlock::write(const uint8_t* buffer, int64_t length) const {
    port_->transfer_out(buffer, address(), length);
    last_length_ = length;
}

// A resize is reported only when Length comes from a NoCache node and the length now asked differs
// from the last one transferred.
bool RegisterBlock::resized() const {
    return owner_.desc().op(Slot::Length).link->caching() == ECachingMode::NoCache && length() != last_length_;
}

void RegisterBlock::check_range(int64_t length) const { port_->check_range(address(), length); }

std::vector<uint8_t> RegisterBlock::read_all() const {
    // Asked once: a length read from the device may differ at each asking.
    const int64_t n = length();
    check_range(n);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    read(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// Bytes are taken most significant first. Big endian {0x12, 0x34} gives 0x1234; little endian
// starts from the last byte, giving 0x3412.
uint64_t RegisterBlock::decode(const uint8_t* bytes, int64_t length) const {
    uint64_t v = 0;
    for (int64_t i = 0; i < length; ++i) {
        const int64_t at = endianess_ == EEndianess::BigEndian ? i : length - 1 - i;
        v = (v << 8) | bytes[at];
    }
    return v;
}

// The value's low byte goes first, placed by byte order. 0x1234 over 2 bytes gives {0x34, 0x12}
// little endian and {0x12, 0x34} big endian.
void RegisterBlock::encode(uint64_t value, uint8_t* bytes, int64_t length) const {
    for (int64_t i = 0; i < length; ++i) {
        const int64_t at = endianess_ == EEndianess::BigEndian ? length - 1 - i : i;
        bytes[at] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace pelkora_sdk::genapi
