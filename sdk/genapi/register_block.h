// register_block.h — the bytes behind a register kind (IntReg, MaskedIntReg, FloatReg, StringReg,
// Register): where they lie, how long they are, their byte order, and the port that holds them.
#pragma once
#include <cstdint>
#include <vector>

#include "value_node.h"

namespace pelkora_sdk::genapi {

class PortNode;

class RegisterBlock {
public:
    explicit RegisterBlock(ValueNode& owner);
    void link();                     // finds the port; call from the owner's link()
    int64_t address() const;         // Address/pAddress
    int64_t length() const;          // Length/pLength, never negative
    EAccessMode access() const;      // AccessMode (RW by default), limited by the port's
    bool may_be_unreadable() const;  // whether access() may be NA, NI or WO
    EEndianess endianess() const { return endianess_; }
    ESign sign() const { return sign_; }
    PortNode* port() const { return port_; }
    // Whether other lies on the same bytes of the same port by description: the same address elements and
    // the same length, so at any moment both name one register.
    bool same_bytes(const RegisterBlock& other) const;
    void read(uint8_t* buffer, int64_t length) const;         // through the port, without notifying it
    void write(const uint8_t* buffer, int64_t length) const;  // through the port, without notifying it
    // Whether the length, read from a node that does not cache, is no longer that of the last transfer: what
    // the owner cached then is not what the register holds now. Any other node placing or sizing the register
    // drops its cache when it changes, and a register placed by a node that does not cache keeps none.
    bool resized() const;
    std::vector<uint8_t> read_all() const;
    // Throws when the port cannot serve `length` bytes at the block's address; call before allocating.
    void check_range(int64_t length) const;

    // Integer encoding of up to 8 bytes in the block's byte order.
    uint64_t decode(const uint8_t* bytes, int64_t length) const;
    void encode(uint64_t value, uint8_t* bytes, int64_t length) const;

private:
    ValueNode& owner_;
    PortNode* port_ = nullptr;
    EAccessMode mode_;
    EEndianess endianess_;
    ESign sign_;
    mutable int64_t last_length_ = -1;
};

}  // namespace pelkora_sdk::genapi
