// filer_waits.h — the video filer's calls that record, in a form whose wait a host can slice: each waits while
// another thread finishes a file on the filer (its index, flush and rename: seconds for a large file on a slow
// disk) and for the filer's lock, and the host looks for its signals between slices.
#pragma once
#include <cstdint>

#include "GCBase/gcstring.h"
#include "Tarvo/IZtFiler.h"

namespace pelkora_sdk {

// RegisterFileName, RegisterImage and Reset, waiting at most `timeout_ms` in all before they begin: false,
// the call having done nothing, when the time ran out; true once it ran. A filer of another library waits as
// the plain call does.
bool RegisterFileNameWithin(Tarvo::IZtVideoFiler* filer, const GenICam::gcstring& filename, int64_t timeout_ms);
bool RegisterImageWithin(Tarvo::IZtVideoFiler* filer, const Tarvo::IZtImage* image, int32_t frame_no,
                         int64_t timeout_ms);
bool ResetWithin(Tarvo::IZtVideoFiler* filer, int64_t timeout_ms);

}  // namespace pelkora_sdk
