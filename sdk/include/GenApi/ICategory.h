// ICategory.h — a group of features.
#pragma once
#include "GenApi/IValue.h"

namespace GenApi {

class ICategory : public virtual IValue {
public:
    virtual void GetFeatures(value_vector& Features) const = 0;  // the grouped features, in description order

protected:
    ~ICategory() override = default;
};

}  // namespace GenApi
