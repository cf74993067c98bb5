// port.h — the Port kind: a register space served by memory or by the hooks of a transport layer.
#pragma once
#include <vector>

#include "GenApi/IPort.h"
#include "GenApi/NodeMapFactory.h"
#include "node.h"

namespace pelkora_sdk::genapi {

class PortNode final : public Node, public virtual IPort {
public:
    PortNode(NodeMap& map, NodeDescription&& desc);

    // IPort: a raw transfer, after which every register of this port may hold something new.
    void Read(void* pBuffer, int64_t Address, int64_t Length) override;
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override;

    EInterfaceType interface_type() const override { return EInterfaceType::IPort; }

    // Transfers of the register kinds: they report their own change, so the port does not.
    void transfer_in(void* buffer, int64_t address, int64_t length);
    void transfer_out(const void* buffer, int64_t address, int64_t length);
    // Refuses a span the port cannot serve, before a caller allocates room for it.
    void check_range(int64_t address, int64_t length) const;

protected:
    EAccessMode own_access() const override;
    // What a port can do is fixed when it is made.
    bool own_access_may_be_unreadable() const override {
        const EAccessMode m = own_access();
        return m != EAccessMode::RO && m != EAccessMode::RW;
    }

private:
    void check_span(const void* buffer, int64_t address, int64_t length) const;

    std::vector<uint8_t> memory_;  // used when no hooks are bound
    const PortHooks* hooks_ = nullptr;
};

}  // namespace pelkora_sdk::genapi
