// string_reg.cpp — the StringReg kind: a text in a register, padded with NUL bytes; the text read ends
// at the first NUL.
#include <cstring>

#include "register_block.h"
#include "string_interface.h"

namespace pelkora_sdk::genapi {
namespace {

class StringReg final : public StringNode {
public:
    StringReg(NodeMap& map, NodeDescription&& desc)
        : StringNode(map, std::move(desc), ECachingMode::WriteThrough), block_(*this) {}

    void link() override {
        StringNode::link();
        block_.link();
    }

protected:
    std::string read(bool) override {
        const std::vector<uint8_t> bytes = block_.read_all();
        const auto* begin = reinterpret_cast<const char*>(bytes.data());
        return std::string(begin, strnlen(begin, bytes.size()));
    }
    void write(const std::string& text, bool) override {
        // The length may come from the device (pLength): the port must be able to serve it before a
        // buffer of that size is made.
        const int64_t length = block_.length();
        block_.check_range(length);
        if (text.size() > static_cast<size_t>(length))  // the length may have changed since it was checked
            fail<GenICam::OutOfRangeException>("text of " + std::to_string(text.size()) +
                                               " bytes is longer than the maximum " + std::to_string(length));
        std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
        std::memcpy(bytes.data(), text.data(), text.size());
        block_.write(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    int64_t max_length() override { return block_.length(); }
    EAccessMode own_access() const override { return block_.access(); }
    bool own_access_may_be_unreadable() const override { return block_.may_be_unreadable(); }

private:
    RegisterBlock block_;
};

}  // namespace

std::unique_ptr<Node> make_string_reg(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<StringReg>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
