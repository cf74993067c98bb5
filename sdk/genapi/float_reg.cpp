// float_reg.cpp — the FloatReg kind: an IEEE single (4 bytes) or double (8 bytes) in a register.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "float_interface.h"
#include "register_block.h"

namespace pelkora_sdk::genapi {
namespace {

class FloatReg final : public FloatNode {
public:
    FloatReg(NodeMap& map, NodeDescription&& desc)
        : FloatNode(map, std::move(desc), ECachingMode::WriteAround), block_(*this) {}

    void link() override {
        FloatNode::link();
        block_.link();
    }

    // A 4-byte register holds the single nearest to what was written; a cache of the double written would
    // answer a value the device does not hold.
    double held(double value) override { return width() == 4 ? static_cast<double>(static_cast<float>(value)) : value; }

protected:
    double read(bool) override {
        const int64_t n = width();
        uint8_t bytes[8];
        block_.read(bytes, n);
        const uint64_t bits = block_.decode(bytes, n);
        if (n == 8) return std::bit_cast<double>(bits);
        return std::bit_cast<float>(static_cast<uint32_t>(bits));
    }

    void write(double value, bool) override {
        const int64_t n = width();
        // A finite double beyond the single range has no single value; converting it would be undefined.
        if (n == 4 && std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
            fail<GenICam::OutOfRangeException>("value " + number_text(value) + " does not fit 4 bytes");
        uint8_t bytes[8];
        const uint64_t bits =
            n == 8 ? std::bit_cast<uint64_t>(value) : std::bit_cast<uint32_t>(static_cast<float>(value));
        block_.encode(bits, bytes, n);
        block_.write(bytes, n);
    }

    EAccessMode own_access() const override { return block_.access(); }
    bool own_access_may_be_unreadable() const override { return block_.may_be_unreadable(); }
    double natural_min() override {
        return has(Slot::Min) || width() == 8 ? FloatNode::natural_min() : -std::numeric_limits<float>::max();
    }
    double natural_max() override {
        return has(Slot::Max) || width() == 8 ? FloatNode::natural_max() : std::numeric_limits<float>::max();
    }

private:
    int64_t width() const {
        const int64_t n = block_.length();
        if (n != 4 && n != 8) fail<GenICam::PropertyException>("length " + std::to_string(n) + " is not 4 or 8");
        return n;
    }

    RegisterBlock block_;
};

}  // namespace

std::unique_ptr<Node> make_float_reg(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<FloatReg>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
