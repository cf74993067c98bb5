// register.cpp — the Register kind and its IRegister face: raw bytes, cached as a whole.
#include <cstring>

#include "GenApi/IRegister.h"
#include "register_block.h"
#include "value_node.h"

namespace pelkora_sdk::genapi {
namespace {

using GenICam::InvalidArgumentException;
using GenICam::OutOfRangeException;

// Keeps the whole register's bytes in cache_. A write covering the full length goes through
// cached_write; a shorter one bypasses the cache and invalidates it.
class Register final : public ValueNode, public virtual IRegister {
public:
    Register(NodeMap& map, NodeDescription&& desc)
        : ValueNode(map, std::move(desc), ECachingMode::WriteThrough), block_(*this) {}

    // Once ValueNode has linked its operands, the block checks that pPort is a port and that a
    // Length exists, so a broken description fails at load.
    void link() override {
        ValueNode::link();
        block_.link();
    }
    EInterfaceType interface_type() const override { return EInterfaceType::IRegister; }

    // ---- IRegister ----
    void Set(const uint8_t* pBuffer, int64_t Length, bool Verify) override {
        run(Op::RegisterSet, [&] {
            require_writable();
            // checked_span returns the register's length, which the branch below compares with the
            // caller's length.
            const int64_t size = checked_span(pBuffer, Length);
            if (Verify) verify_placement();
            std::vector<uint8_t> bytes(pBuffer, pBuffer + Length);
            // For an 8-byte register, Set with Length 8 goes through cached_write. Set with Length
            // 3 writes only the first three bytes and leaves the rest untouched on the device.
            if (Length == size)
                return cached_write(cache_, bytes, [&](const auto& b) { block_.write(b.data(), size); });
            // A shorter block writes the register's first bytes; the cache no longer holds the whole register.
            block_.write(bytes.data(), Length);
            cache_valid_ = false;
            // Reported here because this path skips cached_write: nodes depending on the register
            // drop their caches and their callbacks are queued like for any write.
            map_.changed(*this);
        });
    }

    void Get(uint8_t* pBuffer, int64_t Length, bool Verify, bool IgnoreCache) override {
        run(Op::RegisterGet, [&] {
            require_readable();
            checked_span(pBuffer, Length);
            if (Verify) verify_placement();
            // The cache or read_all supplies the whole register. read_all asks the length once, so
            // the comparison below uses the length actually read.
            const std::vector<uint8_t> bytes = cached_read(cache_, IgnoreCache, [&] { return block_.read_all(); });
            // A length read from the device (pLength) may have shrunk since the span was checked.
            if (Length > static_cast<int64_t>(bytes.size()))
                fail<OutOfRangeException>("length " + std::to_string(Length) + " exceeds the register's " +
                                          std::to_string(bytes.size()) + " bytes");
            // Length 0 copies nothing, so a null buffer is accepted for it.
            if (Length > 0) std::memcpy(pBuffer, bytes.data(), static_cast<size_t>(Length));
        });
    }

    int64_t GetLength() override {
        return run(Op::RegisterGetLength, [&] { return block_.length(); });
    }

    int64_t GetAddress() override {
        return run(Op::RegisterGetAddress, [&] { return block_.address(); });
    }

protected:
    EAccessMode own_access() const override { return block_.access(); }
    bool own_access_may_be_unreadable() const override { return block_.may_be_unreadable(); }

    // The length is asked as an operation, then checked against the port before the buffer is
    // allocated. Example: bytes {0x1A, 0x02} give "0x1a02".
    std::string to_text(bool verify, bool ignore_cache) override {
        const int64_t length = GetLength();
        block_.check_range(length);  // a description may claim more than the port holds
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        Get(bytes.data(), static_cast<int64_t>(bytes.size()), verify, ignore_cache);
        // Lower-case digits, as an integer's hex text has them.
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text = "0x";
        for (uint8_t b : bytes) {
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
        return text;
    }

    // The 0x or 0X prefix is optional and digits of either case are taken, but their count must be
    // even. "ab01" becomes bytes {0xab, 0x01}, while "0xAB0" is refused. "0x" alone becomes a
    // zero-length Set.
    void from_text(const std::string& text, bool verify) override {
        std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
        if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            fail<InvalidArgumentException>(quoted(text) + " is not a hex byte string");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        Set(bytes.data(), static_cast<int64_t>(bytes.size()), verify);
    }

private:
    // Refuses blocks that are negative, missing or longer than the register; returns the register's length.
    int64_t checked_span(const uint8_t* buffer, int64_t length) {
        // The length is asked first because it may come from another node. A length equal to the
        // register's size is allowed.
        const int64_t size = block_.length();
        if (length < 0) fail<InvalidArgumentException>("length " + std::to_string(length) + " is negative");
        if (length > 0 && !buffer) fail<InvalidArgumentException>("the buffer is null");
        if (length > size)
            fail<OutOfRangeException>("length " + std::to_string(length) + " exceeds the register's " +
                                      std::to_string(size) + " bytes");
        return size;
    }

    RegisterBlock block_;
    std::vector<uint8_t> cache_;
};

}  // namespace

std::unique_ptr<Node> make_register(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<Register>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
