// factory.cpp — creation and destruction of node maps. Nothing but a GenICam exception leaves here:
// the Python side maps those to its error type in one place.
#include <exception>
#include <memory>
#include <new>

#include "GenApi/NodeMapFactory.h"
#include "errors.h"
#include "callbacks.h"
#include "node.h"
#include "node_map.h"
#include "xml_loader.h"

namespace genapi = pelkora_sdk::genapi;

namespace GenApi {

INodeMap* CreateNodeMap(const void* xml, size_t size, const NodeMapOptions& options) {
    try {
        auto map = std::make_unique<genapi::NodeMap>(options);
        genapi::load_description(*map, xml, size);
        return map.release();
    } catch (const GenICam::GenericException&) {
        throw;
    } catch (const std::bad_alloc& e) {
        throw GenICam::BadAllocException(e.what(), __FILE__, __LINE__);
    } catch (const std::exception& e) {
        throw GenICam::RuntimeException(e.what(), __FILE__, __LINE__);
    }
}

bool CanDestroyNodeMapHere(INodeMap* node_map) noexcept {
    auto* map = dynamic_cast<genapi::NodeMap*>(node_map);
    if (!map) return true;  // DestroyNodeMap refuses it whatever the thread
    const CLock& lock = map->lock();
    return !lock.IsHeldByCurrentThread() && !genapi::callbacks::running_here(lock);
}

bool InvalidateNodeElsewhere(INodeMap* node_map, const gcstring& node_name) noexcept {
    auto* map = dynamic_cast<genapi::NodeMap*>(node_map);
    genapi::Node* node = map ? map->find_exact(node_name.str()) : nullptr;  // names are fixed once loaded
    if (!node) return false;
    map->changed_elsewhere(*node);
    return true;
}

void DestroyNodeMap(INodeMap* node_map) {
    if (!node_map) return;
    auto* map = dynamic_cast<genapi::NodeMap*>(node_map);
    if (!map)
        throw GenICam::InvalidArgumentException("DestroyNodeMap: not a node map made by CreateNodeMap", __FILE__,
                                                __LINE__);
    CLock& lock = map->GetLock();
    // Freeing a mutex its caller still holds is undefined; the caller must give the lock back first.
    if (lock.IsHeldByCurrentThread())
        genapi::fail<GenICam::LogicalErrorException>(map->subject(),
                                                     "cannot be destroyed while the calling thread holds its lock");
    map->end_callbacks();
    // Wait for any other thread still inside an operation of the map.
    lock.Lock();
    lock.Unlock();
    delete map;
}

}  // namespace GenApi
