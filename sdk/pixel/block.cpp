// block.cpp — aligned, reference-counted pixel memory.
#include "pixel/block.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "GCBase/exceptions.h"

namespace pelkora_sdk::pixel {

Block* Block::create(size_t bytes, size_t spare, const char* where) {
    // Round up to the alignment, as aligned_alloc wants, with the overflow checked first.
    const size_t wanted = bytes + spare;
    if (wanted < bytes || wanted > SIZE_MAX - kBlockAlignment) {
        const std::string text = std::string(where) + ": cannot allocate " + std::to_string(bytes) + " bytes";
        throw GenICam::RuntimeException(text.c_str(), __FILE__, __LINE__);
    }
    const size_t total = (wanted + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    void* memory = std::aligned_alloc(kBlockAlignment, total ? total : kBlockAlignment);
    if (!memory) {
        const std::string text = std::string(where) + ": cannot allocate " + std::to_string(bytes) + " bytes";
        throw GenICam::RuntimeException(text.c_str(), __FILE__, __LINE__);
    }
    // The spare line and the rounding are zero so that a reader running past the last line sees zeros.
    std::memset(static_cast<uint8_t*>(memory) + bytes, 0, total - bytes);
    try {
        return new Block(static_cast<uint8_t*>(memory), bytes, total - bytes);
    } catch (const std::bad_alloc&) {
        std::free(memory);
        throw GenICam::RuntimeException((std::string(where) + ": cannot allocate the block").c_str(), __FILE__,
                                        __LINE__);
    }
}

void Block::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Block::~Block() { std::free(data_); }

}  // namespace pelkora_sdk::pixel
