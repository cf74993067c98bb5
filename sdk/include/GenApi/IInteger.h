// IInteger.h — a 64-bit integer feature with limits, increment and display hints.
#pragma once
#include "GenApi/IValue.h"

namespace GenApi {

class IInteger : public virtual IValue {
public:
    virtual void SetValue(int64_t Value, bool Verify = true) = 0;  // writes; Verify checks range and increment
    virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;  // reads; Verify checks the range
    virtual int64_t GetMin() = 0;                                                 // lowest allowed value
    virtual int64_t GetMax() = 0;                                                 // highest allowed value
    virtual int64_t GetInc() = 0;                                                 // step between valid values
    virtual EIncMode GetIncMode() = 0;                                            // none, fixed step or list
    virtual int64_autovector_t GetListOfValidValues(bool Bounded = true) = 0;     // list increment values
    virtual void ImposeMin(int64_t Value) = 0;                                    // narrows the lower limit
    virtual void ImposeMax(int64_t Value) = 0;                                    // narrows the upper limit
    virtual ERepresentation GetRepresentation() = 0;                              // how to show the number
    virtual gcstring GetUnit() const = 0;                                         // physical unit, "" when none

protected:
    ~IInteger() override = default;
};

}  // namespace GenApi
