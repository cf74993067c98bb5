// pyzt_error.h — the module's exception class PyZtError.
#pragma once
#include "core/python.h"

namespace pelkora {

// Makes PyZtError and binds it in the namespace.
int bind_pyzt_error(PyObject* ns);

}  // namespace pelkora
