// shell.h — the layout of a class that keeps no state of its own: no fields beyond the header.
#pragma once
#include "core/classes.h"

namespace pelkora::core {

struct PlainObj : ObjectBase {};

}  // namespace pelkora::core
