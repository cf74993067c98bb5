// port.cpp — the Port kind. Hook failures other than GenICam ones are turned into GenICam exceptions
// here, so no foreign exception leaves the engine.
#include "port.h"
#include "pelkora_sdk/parking.h"

#include <cstring>
#include <exception>

namespace pelkora_sdk::genapi {

using GenICam::AccessException;
using GenICam::InvalidArgumentException;
using GenICam::OutOfRangeException;
using GenICam::RuntimeException;

// Reported write-through as GenApi reports it; a port holds no value of its own to cache.
PortNode::PortNode(NodeMap& map, NodeDescription&& desc) : Node(map, std::move(desc), ECachingMode::WriteThrough) {
    // A port named in the options' port table is served by those hooks. Otherwise a port named
    // "Device" gets a zero-filled block of memory_port_size bytes. Any other port, or a Device
    // port of size zero, has neither and reports NI.
    auto it = map_.options().ports.find(name());
    if (it != map_.options().ports.end())
        hooks_ = &it->second;
    else if (name() == "Device")
        memory_.assign(map_.options().memory_port_size, 0);
}

// Access follows what can serve the port. With hooks, RW needs both a read and a write hook, one
// alone gives RO or WO, and none gives NI. Without hooks, any memory makes the port RW.
EAccessMode PortNode::own_access() const {
    if (hooks_) {
        if (hooks_->read && hooks_->write) return EAccessMode::RW;
        return hooks_->read ? EAccessMode::RO : hooks_->write ? EAccessMode::WO : EAccessMode::NI;
    }
    return memory_.empty() ? EAccessMode::NI : EAccessMode::RW;
}

void PortNode::check_span(const void* buffer, int64_t address, int64_t length) const {
    if (length > 0 && !buffer) fail<InvalidArgumentException>("the buffer is null");
    check_range(address, length);
}

// For memory, the span must lie inside the block. With 16 bytes, address 12 with length 4 passes
// (4 <= 16 - 12), while length 5 fails. Comparing against size - address rather than address +
// length keeps the sum from overflowing. Hooked ports get only the negativity check.
void PortNode::check_range(int64_t address, int64_t length) const {
    if (length < 0) fail<InvalidArgumentException>("length " + std::to_string(length) + " is negative");
    if (hooks_) return;
    const auto size = static_cast<int64_t>(memory_.size());
    if (address < 0 || address > size || length > size - address)
        fail<OutOfRangeException>("address " + std::to_string(address) + " with length " + std::to_string(length) +
                                  " lies outside the port's " + std::to_string(size) + " bytes");
}

namespace {

// Runs a hook, turning what it throws into a GenICam exception naming the port.
template <class F>
void call_hook(const Node& port, F&& hook) {
    // GenICam exceptions pass unchanged. A standard exception keeps its message in a
    // RuntimeException naming the port. Anything else is first handed to PassOnForeignException,
    // then replaced by a generic RuntimeException.
    try {
        hook();
    } catch (const GenICam::GenericException&) {
        throw;
    } catch (const std::exception& e) {
        port.fail<RuntimeException>(e.what());
    } catch (...) {
        pelkora_sdk::PassOnForeignException();
        port.fail<RuntimeException>("the port failed with an exception of unknown kind");
    }
}

}  // namespace

// Access is checked before the span, so an unreadable port reports that even when the span is also
// wrong.
void PortNode::transfer_in(void* buffer, int64_t address, int64_t length) {
    require_readable();
    check_span(buffer, address, length);
    // A zero-length transfer calls no hook and copies nothing, which is why check_span accepts a
    // null buffer for it.
    if (length == 0) return;
    if (hooks_) return call_hook(*this, [&] { hooks_->read(buffer, address, length); });
    std::memcpy(buffer, memory_.data() + address, static_cast<size_t>(length));
}

void PortNode::transfer_out(const void* buffer, int64_t address, int64_t length) {
    require_writable();
    check_span(buffer, address, length);
    if (length == 0) return;
    if (hooks_) return call_hook(*this, [&] { hooks_->write(buffer, address, length); });
    std::memcpy(memory_.data() + address, buffer, static_cast<size_t>(length));
}

void PortNode::Read(void* pBuffer, int64_t Address, int64_t Length) {
    run(Op::PortRead, [&] { transfer_in(pBuffer, Address, Length); });
}

// Unlike transfer_out, a raw Write reports the port itself as changed: every register over it may
// now hold other bytes, so their caches are dropped and their callbacks queued. A raw Read reports
// nothing.
void PortNode::Write(const void* pBuffer, int64_t Address, int64_t Length) {
    run(Op::PortWrite, [&] {
        transfer_out(pBuffer, Address, Length);
        map_.changed(*this);
    });
}

std::unique_ptr<Node> make_port(NodeMap& map, NodeDescription&& desc) {
    return std::make_unique<PortNode>(map, std::move(desc));
}

}  // namespace pelkora_sdk::genapi
