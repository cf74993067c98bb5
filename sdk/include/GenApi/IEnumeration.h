// IEnumeration.h — a feature that takes one of a set of named values, and those named values.
#pragma once
#include "GenApi/IValue.h"

namespace GenApi {

// One named value of an enumeration.
class IEnumEntry : public virtual IValue {
public:
    virtual int64_t GetValue() = 0;            // the integer the enumeration holds when this entry is chosen
    virtual gcstring GetSymbolic() const = 0;  // the entry's name
    virtual double GetNumericValue() = 0;      // a number the entry stands for (its integer when none is given)
    virtual bool IsSelfClearing() = 0;         // the device leaves this entry by itself once done

protected:
    ~IEnumEntry() override = default;
};

class IEnumeration : public virtual IValue {
public:
    virtual void GetSymbolics(gcstring_vector& Symbolics) = 0;        // names of the available entries
    virtual void GetEntries(node_vector& Entries) = 0;                // every implemented entry
    virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;  // chooses the entry of that integer
    virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;  // integer of the current entry
    virtual IEnumEntry* GetEntryByName(const gcstring& Symbolic) = 0;  // nullptr when no entry has that name
    virtual IEnumEntry* GetEntry(int64_t IntValue) = 0;                // nullptr when no entry has that integer
    virtual IEnumEntry* GetCurrentEntry(bool Verify = false,
                                        bool IgnoreCache = false) = 0;  // nullptr when none matches

protected:
    ~IEnumeration() override = default;
};

}  // namespace GenApi
