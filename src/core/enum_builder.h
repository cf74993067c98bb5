// enum_builder.h — makes the module's enumerations from their tables.
#pragma once
#include "core/python.h"

namespace pelkora::enums {

// The five source files that define enumerations, in the order the module body runs them.
enum class Group { GenApiTypes, PixelFormat, TLDef, GenTLDef, IPDef };

// Runs the module-level statements of one enumeration source file in the module namespace `ns`:
// binds `Enum` (and `platform` where a class body tests the platform), then creates each class as a
// class statement would, so `__module__`, `__qualname__` and the platform tests come out as for
// Python source. Returns 0, or -1 with a Python error set.
int bind_group(PyObject* ns, Group group);

}  // namespace pelkora::enums
