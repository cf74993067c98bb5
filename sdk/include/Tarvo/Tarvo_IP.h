// Tarvo_IP.h — the entry points of the image-processing library, with the interfaces of what they make. Each factory
// makes a new object the caller owns and gives back with Release; a kind outside its enumeration's members (Count
// included) is refused with InvalidArgumentException naming the value.
#pragma once
#include <cstdint>

#include "Tarvo/IPTypes.h"
#include "Tarvo/IZtConverter.h"
#include "Tarvo/IZtFiler.h"
#include "Tarvo/IZtFilter.h"
#include "Tarvo/IZtGraphData.h"

namespace Tarvo {

// A new converter of the given kind.
IZtConverterReleasable* CreateIZtConverter(EZtConverterType_t type);
// A new filter of the given kind.
IZtFilterReleasable* CreateIZtFilter(EZtFilterType_t type);
// A new filer of the given kind.
IZtFilerReleasable* CreateIZtFiler(EZtFilerType_t type);
// A new, empty graph-data list, for loading; `reserved` must be 0.
IZtGraphDataBufferListReleasable* CreateIZtGraphDataBufferList(int32_t reserved);
// The one static information of a filter kind (the object its filters return); never given back.
const IZtFilterInfo* GetIZtFilterInfo(EZtFilterType_t type);

}  // namespace Tarvo
