// IPort.h — a register space addressed by byte.
#pragma once
#include <cstdint>

#include "GenApi/INode.h"

namespace GenApi {

class IPort : public virtual IBase {
public:
    virtual void Read(void* pBuffer, int64_t Address, int64_t Length) = 0;         // copies Length bytes out
    virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;  // copies Length bytes in

protected:
    ~IPort() override = default;
};

}  // namespace GenApi
