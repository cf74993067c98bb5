// IRegister.h — a block of raw bytes at an address of a port.
#pragma once
#include "GenApi/IValue.h"

namespace GenApi {

class IRegister : public virtual IValue {
public:
    virtual void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) = 0;  // writes the first Length bytes
    virtual void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false, bool IgnoreCache = false) = 0;  // reads
    virtual int64_t GetLength() = 0;   // size of the register in bytes
    virtual int64_t GetAddress() = 0;  // address in its port

protected:
    ~IRegister() override = default;
};

}  // namespace GenApi
