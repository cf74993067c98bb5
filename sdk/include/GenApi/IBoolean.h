// IBoolean.h — an on/off feature.
#pragma once
#include "GenApi/IValue.h"

namespace GenApi {

class IBoolean : public virtual IValue {
public:
    virtual void SetValue(bool Value, bool Verify = true) = 0;                 // writes the on or off value
    virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) = 0;  // true when the on value is read

protected:
    ~IBoolean() override = default;
};

}  // namespace GenApi
