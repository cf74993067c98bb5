// int_reg.cpp — the IntReg kind: an integer of 1 to 8 bytes in a register, signed or not.
#include "integer_interface.h"
#include "register_block.h"

namespace pelkora_sdk::genapi {
namespace {

// Write-through caching: what is written is what the register holds, as long as it fits the width
// that write() checks.
class IntReg final : public IntegerNode {
public:
    IntReg(NodeMap& map, NodeDescription&& desc)
        : IntegerNode(map, std::move(desc), ECachingMode::WriteThrough), block_(*this) {}

    // The base layer links first, then the register block; width(), sign and access all come from
    // the block.
    void link() override {
        IntegerNode::link();
        block_.link();
    }

protected:
    // The register's bytes decode to an unsigned number; a signed register then has its top bit
    // spread. Example: 2 signed bytes 0xFFFE read as -2, unsigned as 65534.
    int64_t read(bool) override {
        const int64_t n = width();
        uint8_t bytes[8];
        block_.read(bytes, n);
        const uint64_t u = block_.decode(bytes, n);
        return block_.sign() == ESign::Signed ? sign_extend(u, 8 * n) : static_cast<int64_t>(u);
    }

    // The value is checked against the width before encoding, because encoding keeps only the low
    // n bytes: 300 written to 1 unsigned byte would arrive as 44.
    void write(int64_t value, bool) override {
        const int64_t n = width();
        // An unverified write still may not lose bits: the register could not hold the value.
        if (value < lowest(n) || value > highest(n))
            fail<GenICam::OutOfRangeException>("value " + std::to_string(value) + " does not fit " + std::to_string(n) +
                                               " bytes");
        uint8_t bytes[8];
        block_.encode(static_cast<uint64_t>(value), bytes, n);
        block_.write(bytes, n);
    }

    EAccessMode own_access() const override { return block_.access(); }
    bool own_access_may_be_unreadable() const override { return block_.may_be_unreadable(); }
    // Without its own <Min> or <Max> the range is what the width can hold: 2 unsigned bytes give 0
    // to 65535, 1 signed byte -128 to 127.
    int64_t natural_min() override { return has(Slot::Min) ? IntegerNode::natural_min() : lowest(width()); }
    int64_t natural_max() override { return has(Slot::Max) ? IntegerNode::natural_max() : highest(width()); }

private:
    // Checked on each access, so a length that comes out wrong throws at use instead of reading
    // past the 8-byte buffers.
    int64_t width() const {
        const int64_t n = block_.length();
        if (n < 1 || n > 8) fail<GenICam::PropertyException>("length " + std::to_string(n) + " is not 1 to 8 bytes");
        return n;
    }
    // The xor and subtract carry the sign bit upward. Example, 16 bits: 0xFFFE ^ 0x8000 = 0x7FFE,
    // minus 0x8000 wraps to -2; 0x0005 gives 0x8005 - 0x8000 = 5.
    static int64_t sign_extend(uint64_t u, int64_t bits) {
        if (bits >= 64) return static_cast<int64_t>(u);
        const uint64_t sign = uint64_t{1} << (bits - 1);
        return static_cast<int64_t>((u ^ sign) - sign);
    }
    int64_t lowest(int64_t n) const {
        if (block_.sign() != ESign::Signed) return 0;
        return n >= 8 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (8 * n - 1));
    }
    // 8 unsigned bytes are capped at the int64_t maximum, since the node's value is an int64_t.
    int64_t highest(int64_t n) const {
        if (n >= 8) return std::numeric_limits<int64_t>::max();
        return block_.sign() == ESign::Signed ? (int64_t{1} << (8 * n - 1)) - 1 : (int64_t{1} << (8 * n)) - 1;
    }

    RegisterBlock block_;
};

}  // namespace

std::unique_ptr<Node> make_int_reg(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<IntReg>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
