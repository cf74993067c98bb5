// shell.h — the layout of a class whose behaviour arrives later: no fields beyond the header.
#pragma once
#include "core/classes.h"

namespace pelkora::core {

struct PlainObj : ObjectBase {};

}  // namespace pelkora::core
