// IFloat.h — a floating-point feature with limits, increment and display hints.
#pragma once
#include "GenApi/IValue.h"

namespace GenApi {

class IFloat : public virtual IValue {
public:
    virtual void SetValue(double Value, bool Verify = true) = 0;  // writes; Verify checks range and increment
    virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;  // reads; Verify checks the range
    virtual double GetMin() = 0;                                                 // lowest allowed value
    virtual double GetMax() = 0;                                                 // highest allowed value
    virtual bool HasInc() = 0;                                                   // true when a fixed step exists
    virtual double GetInc() = 0;                                                 // the step; throws when there is none
    virtual EIncMode GetIncMode() = 0;                                           // none, fixed step or list
    virtual double_autovector_t GetListOfValidValues(bool Bounded = true) = 0;   // list increment values
    virtual void ImposeMin(double Value) = 0;                                    // narrows the lower limit
    virtual void ImposeMax(double Value) = 0;                                    // narrows the upper limit
    virtual ERepresentation GetRepresentation() = 0;                             // how to show the number
    virtual gcstring GetUnit() const = 0;                                        // physical unit, "" when none
    virtual EDisplayNotation GetDisplayNotation() const = 0;                     // fixed, scientific or automatic
    virtual int64_t GetDisplayPrecision() const = 0;                             // digits shown by ToString

protected:
    ~IFloat() override = default;
};

}  // namespace GenApi
