// ICommand.h — an action: started by Execute, finished when IsDone says so.
#pragma once
#include "GenApi/IValue.h"

namespace GenApi {

class ICommand : public virtual IValue {
public:
    virtual void Execute(bool Verify = true) = 0;  // starts the action and returns at once
    virtual bool IsDone(bool Verify = true) = 0;   // true once the device has cleared the command value

protected:
    ~ICommand() override = default;
};

}  // namespace GenApi
