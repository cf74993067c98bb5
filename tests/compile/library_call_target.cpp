// library_call_target.cpp — what core::unlocked may be given to work on, checked by the compiler. Built as
// it is, every accepted target compiles; built with PELKORA_REFUSED_TARGET, a pointer to something that has
// no node-map lock must stop the build (the ctest module_refuses_lockless_target expects that message),
// since such a call would wait for no lock at all, and Ctrl-C could not end the wait.
#include "core/library_call.h"

#include "GenApi/IFloat.h"
#include "GenApi/IInteger.h"
#include "GenApi/IPort.h"
#include "Tarvo/IZtImage.h"

namespace pelkora::core {

static_assert(detail::kHasNodeMapLock<GenApi::INode>);
static_assert(detail::kHasNodeMapLock<GenApi::IInteger>);
static_assert(detail::kHasNodeMapLock<const GenApi::IFloat>);
static_assert(detail::kHasNodeMapLock<GenApi::IPort>);
static_assert(detail::kHasNodeMapLock<GenApi::INodeMap>);
static_assert(detail::kHasNodeMapLock<GenApi::CLock>);
static_assert(!detail::kHasNodeMapLock<int>);
static_assert(!detail::kHasNodeMapLock<void>);
static_assert(!detail::kHasNodeMapLock<Tarvo::IZtImage>);

bool call_on_accepted(const Cell& cell, GenApi::IInteger* value, GenApi::INodeMap* map, GenApi::CLock* lock) {
    return unlocked(cell, value, [] {}) && unlocked(cell, map, [] {}) && unlocked(cell, lock, [] {});
}

#ifdef PELKORA_REFUSED_TARGET
bool call_on_refused(const Cell& cell, Tarvo::IZtImage* image) {
    return unlocked(cell, image, [] {});
}
#endif

}  // namespace pelkora::core
