// image.h — the image binding as the other rooms use it: PyZtImage views of library images, owning
// images filled by a library call, image arguments, and memory views that hold the memory they show.
#pragma once
#include "core/liveness.h"
#include "core/python.h"

#include "Tarvo/IZtImage.h"

#include <functional>

namespace pelkora::image {

// The image view of an SDK image (PyZtImage), borrowed and living as long as `cell`. New reference.
PyObject* new_borrowed_image(Tarvo::IZtImage* image, const core::Cell& cell);
// A new PyZtImage owning a fresh image buffer that `fill` fills (a failure gives the buffer back with the
// dropped image). New reference.
PyObject* new_owning_image(const std::function<void(Tarvo::IZtImageBuffer*)>& fill);
// The SDK image of a PyZtImage argument: None raises TypeError "Cannot convert NoneType to
// pelkora.pelkora.PyZtImage", an empty or dead image the bare ValueError.
Tarvo::IZtImage* image_arg(PyObject* o);

// A memory view of `size` bytes at `base`, exported by a small object that holds `hold` (a hold on the memory,
// taken over: released with the last view, or at once on failure). New reference.
PyObject* held_memory_view(Tarvo::IZtReleasable* hold, void* base, Py_ssize_t size, bool writable);

int bind_image(PyObject* ns);  // the type that exports an image's memory

}  // namespace pelkora::image
