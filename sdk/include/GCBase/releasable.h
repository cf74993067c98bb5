// releasable.h — how any SDK object is given back to the library.
#pragma once

namespace Tarvo {

class IZtReleasable {
public:
    virtual void Release() = 0;  // gives the object back; it must not be used afterwards
protected:
    virtual ~IZtReleasable() = default;
};

}  // namespace Tarvo
