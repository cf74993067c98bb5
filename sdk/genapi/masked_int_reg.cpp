// masked_int_reg.cpp — the MaskedIntReg kind: a bit field (LSB..MSB, or one Bit) of a register of up
// to 8 bytes. In a little-endian register bit 0 is the least significant bit of the register's value; in
// a big-endian one bit 0 is its most significant bit, so there the LSB has the higher number.
#include <tuple>
#include <vector>

#include "integer_interface.h"
#include "port.h"
#include "register_block.h"

namespace pelkora_sdk::genapi {
namespace {

using GenICam::OutOfRangeException;
using GenICam::PropertyException;

class MaskedIntReg final : public IntegerNode {
public:
    MaskedIntReg(NodeMap& map, NodeDescription&& desc)
        : IntegerNode(map, std::move(desc), ECachingMode::WriteThrough), block_(*this) {}

    void link() override {
        IntegerNode::link();
        block_.link();
        if (!has(Slot::Bit) && !(has(Slot::Lsb) && has(Slot::Msb)))
            fail<PropertyException>("has neither <Bit> nor both <LSB> and <MSB>");
        if (has(Slot::Bit)) return;
        // The numbering decides which end is the field's least significant bit; reversed, the field would be
        // read with its bits in the wrong order.
        const int64_t lsb = int_of(Slot::Lsb, 0), msb = int_of(Slot::Msb, 0);
        const bool big = block_.endianess() == EEndianess::BigEndian;
        if (big ? lsb < msb : lsb > msb)
            fail<PropertyException>("LSB " + std::to_string(lsb) +
                                    (big ? " is less than MSB " : " is greater than MSB ") + std::to_string(msb) +
                                    (big ? " in a big-endian register" : " in a little-endian register"));
    }

protected:
    int64_t read(bool) override {
        const Field f = field();
        uint8_t bytes[8];
        block_.read(bytes, f.bytes);
        return value_of(bytes, f);
    }

    void write(int64_t value, bool) override {
        const Field f = field();
        if (value < f.lowest(block_.sign()) || value > f.highest(block_.sign()))
            fail<OutOfRangeException>("value " + std::to_string(value) + " does not fit " + std::to_string(f.width) +
                                      " bits");
        // The other bits of the register belong to other features: read them fresh and keep them. A
        // register that cannot be read cannot be merged into; writing over the other bits would lose them.
        if (block_.access() == EAccessMode::WO)
            fail<GenICam::AccessException>("a write-only register cannot be read-modified-written");
        uint8_t fresh[8], bytes[8];
        block_.read(fresh, f.bytes);
        uint64_t word = block_.decode(fresh, f.bytes);
        word = (word & ~(f.mask() << f.low)) | ((static_cast<uint64_t>(value) & f.mask()) << f.low);
        block_.encode(word, bytes, f.bytes);
        // The fresh read may show that the device changed the other fields since they were cached, and a
        // field overlapping this one changes with it: every field of the register keeps a cached value
        // only where it is what the register held and is about to hold.
        for (MaskedIntReg* other : siblings()) other->seen_bytes(fresh, bytes, f.bytes);
        block_.write(bytes, f.bytes);
    }

    EAccessMode own_access() const override { return block_.access(); }
    bool own_access_may_be_unreadable() const override { return block_.may_be_unreadable(); }
    int64_t natural_min() override {
        return has(Slot::Min) ? IntegerNode::natural_min() : field().lowest(block_.sign());
    }
    int64_t natural_max() override {
        return has(Slot::Max) ? IntegerNode::natural_max() : field().highest(block_.sign());
    }

private:
    struct Field {
        int64_t bytes, low, width;
        uint64_t mask() const { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }
        int64_t lowest(ESign sign) const {
            if (sign != ESign::Signed) return 0;
            return width >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (width - 1));
        }
        int64_t highest(ESign sign) const {
            if (width >= 64) return std::numeric_limits<int64_t>::max();
            if (sign == ESign::Signed) return (int64_t{1} << (width - 1)) - 1;
            return width == 63 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << width) - 1;
        }
    };

    Field field() const {
        const int64_t bytes = block_.length();
        if (bytes < 1 || bytes > 8) fail<PropertyException>("length " + std::to_string(bytes) + " is not 1 to 8 bytes");
        int64_t lo = has(Slot::Bit) ? int_of(Slot::Bit, 0) : int_of(Slot::Lsb, 0);
        int64_t hi = has(Slot::Bit) ? lo : int_of(Slot::Msb, 0);
        if (lo > hi) std::swap(lo, hi);
        if (lo < 0 || hi >= 8 * bytes)
            fail<PropertyException>("bits " + std::to_string(lo) + ".." + std::to_string(hi) + " lie outside " +
                                    std::to_string(bytes) + " bytes");
        if (block_.endianess() == EEndianess::BigEndian) {
            const int64_t top = 8 * bytes - 1;
            std::tie(lo, hi) = std::pair{top - hi, top - lo};
        }
        return Field{bytes, lo, hi - lo + 1};
    }

    int64_t value_of(const uint8_t* bytes, const Field& f) const {
        const uint64_t bits = (block_.decode(bytes, f.bytes) >> f.low) & f.mask();
        if (block_.sign() == ESign::Signed && f.width < 64) {
            const uint64_t sign = uint64_t{1} << (f.width - 1);
            return static_cast<int64_t>((bits ^ sign) - sign);
        }
        return static_cast<int64_t>(bits);
    }

    // Another field of this register read it as before and is writing after: this field's cache stays
    // only where both hold its cached value.
    void seen_bytes(const uint8_t* before, const uint8_t* after, int64_t length) {
        try {
            const Field f = field();
            if (f.bytes != length) return forget();
            seen(value_of(before, f));
            seen(value_of(after, f));
        } catch (const GenICam::GenericException&) {
            forget();  // a field that cannot say what it holds keeps nothing
        }
    }

    // The other fields over the same bytes, found on first use among the registers of the port.
    const std::vector<MaskedIntReg*>& siblings() {
        if (!siblings_found_) {
            for (Node* n : block_.port()->parents) {
                auto* other = dynamic_cast<MaskedIntReg*>(n);
                if (other && other != this && block_.same_bytes(other->block_)) siblings_.push_back(other);
            }
            siblings_found_ = true;
        }
        return siblings_;
    }

    RegisterBlock block_;
    std::vector<MaskedIntReg*> siblings_;
    bool siblings_found_ = false;
};

}  // namespace

std::unique_ptr<Node> make_masked_int_reg(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<MaskedIntReg>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
