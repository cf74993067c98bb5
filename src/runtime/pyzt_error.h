// pyzt_error.h — the module's exception class PyZtError.
#pragma once
#include "core/python.h"

namespace pelkora {

// Module statements of util/pyzt_error: makes PyZtError and binds it in the namespace.
int bind_pyzt_error(PyObject* ns);

}  // namespace pelkora
