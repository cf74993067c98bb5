// IString.h — a text feature.
#pragma once
#include "GenApi/IValue.h"

namespace GenApi {

class IString : public virtual IValue {
public:
    virtual void SetValue(const gcstring& Value, bool Verify = true) = 0;          // writes; too long a text is refused
    virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;  // reads the text
    virtual int64_t GetMaxLength() = 0;                                            // longest text in bytes

protected:
    ~IString() override = default;
};

}  // namespace GenApi
