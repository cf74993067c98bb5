// block.h — pixel memory: reference-counted blocks, 64-byte aligned, with one spare zeroed line after the
// pixels so that any image in a block may be read as line pitch × height bytes. A block lives while anyone
// holds it: the image buffer or stream that made it, and every memory view a program was handed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "GCBase/releasable.h"

namespace pelkora_sdk::pixel {

// Largest pixel memory of one image, and the largest width and height.
inline constexpr size_t kMaxImageBytes = size_t(1) << 30;
inline constexpr size_t kMaxImageSide = 65535;
inline constexpr size_t kBlockAlignment = 64;

// Holding a block through Tarvo::IZtReleasable lets the module give back a retained block by Release() alone,
// even after the image that handed it out is gone.
class Block final : public Tarvo::IZtReleasable {
public:
    // A new block of `bytes` pixel bytes plus `spare` zeroed bytes, with one reference held by the caller.
    // Throws RuntimeException "<where>: cannot allocate <n> bytes" when memory runs out.
    static Block* create(size_t bytes, size_t spare, const char* where);

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }    // pixel bytes, spare not counted
    size_t spare() const { return spare_; }  // zeroed bytes after them
    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override;  // drops one reference; the last frees the memory

private:
    Block(uint8_t* data, size_t size, size_t spare) : data_(data), size_(size), spare_(spare) {}
    ~Block() override;
    uint8_t* data_;
    size_t size_, spare_;
    std::atomic<size_t> refs_{1};
};

// Owning handle of one reference to a block.
class BlockRef {
public:
    BlockRef() = default;
    explicit BlockRef(Block* adopted) : b_(adopted) {}  // takes over the caller's reference
    BlockRef(const BlockRef& o) : b_(o.b_) {
        if (b_) b_->retain();
    }
    BlockRef(BlockRef&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    BlockRef& operator=(BlockRef o) noexcept {
        std::swap(b_, o.b_);
        return *this;
    }
    ~BlockRef() {
        if (b_) b_->Release();
    }

    static BlockRef make(size_t bytes, size_t spare, const char* where) {
        return BlockRef(Block::create(bytes, spare, where));
    }
    Block* get() const { return b_; }
    uint8_t* data() const { return b_ ? b_->data() : nullptr; }
    size_t size() const { return b_ ? b_->size() : 0; }
    explicit operator bool() const { return b_ != nullptr; }
    void reset() { BlockRef().swap(*this); }
    void swap(BlockRef& o) noexcept { std::swap(b_, o.b_); }

private:
    Block* b_ = nullptr;
};

}  // namespace pelkora_sdk::pixel
