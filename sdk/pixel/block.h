// block.h — pixel memory: reference-counted blocks, 64-byte aligned, with one spare zeroed line after the
// pixels so that any image in a block may be read as line pitch × height bytes. A block lives while anyone
// holds it: the image buffer or stream that made it, and every memory view a program was handed.
//
// Big blocks (frames, converter and filter results) are mapped on their own, 2 MiB-aligned and advised for
// huge pages where the kernel offers them, so that a fresh one faults in a few huge pages instead of
// thousands of small ones. A freed big block is kept a little while and handed to the next block of the same
// size: a loop that makes one result per frame then faults nothing at all.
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
// Blocks of at least this many bytes (pixels and spare) are mapped, in whole huge pages.
inline constexpr size_t kMappedBlockBytes = size_t(4) << 20;
inline constexpr size_t kHugePageBytes = size_t(2) << 20;
// Freed mapped blocks kept for reuse: at most this many, of this many bytes together, for this long.
inline constexpr size_t kKeptBlocks = 4;
inline constexpr size_t kKeptBytes = size_t(256) << 20;
inline constexpr int kKeptMilliseconds = 2000;

// Holding a block through Tarvo::IZtReleasable lets the module give back a retained block by Release() alone,
// even after the image that handed it out is gone.
class Block final : public Tarvo::IZtReleasable {
public:
    // A new block of `bytes` pixel bytes plus `spare` zeroed bytes, with one reference held by the caller.
    // The pixel bytes are not initialised. Throws RuntimeException "<where>: cannot allocate <n> bytes" when
    // memory runs out.
    static Block* create(size_t bytes, size_t spare, const char* where);

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }      // pixel bytes, spare not counted
    size_t spare() const { return spare_; }    // zeroed bytes after them
    size_t mapped() const { return mapped_; }  // length of its own mapping; 0 for a small block
    void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() override;  // drops one reference; the last frees the memory

private:
    Block(uint8_t* data, size_t size, size_t spare, size_t mapped)
        : data_(data), size_(size), spare_(spare), mapped_(mapped) {}
    ~Block() override;
    uint8_t* data_;
    size_t size_, spare_, mapped_;
    std::atomic<size_t> refs_{1};
};

// What became of the big blocks so far, for tests and benchmarks.
struct MappedBlockCounts {
    uint64_t mapped;    // fresh mappings made
    uint64_t reused;    // blocks handed out again from the kept ones
    size_t kept;        // freed blocks kept now
    size_t kept_bytes;  // their length together
};
MappedBlockCounts mapped_block_counts();
// Whether big blocks are advised for huge pages (the kernel offers transparent huge pages).
bool huge_pages_advised();
// Unmaps every kept block (memory runs short, or a test wants a clean start).
void release_kept_blocks();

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
