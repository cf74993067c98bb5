// block.cpp — aligned, reference-counted pixel memory; big blocks mapped in huge pages and kept for reuse.
#include "pixel/block.h"

#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "GCBase/exceptions.h"
#include "pelkora_sdk/fork.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELKORA_BLOCK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELKORA_BLOCK_ASAN 1
#endif
#endif
#ifdef PELKORA_BLOCK_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace pelkora_sdk::pixel {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void cannot_allocate(const char* where, size_t bytes) {
    const std::string text = std::string(where) + ": cannot allocate " + std::to_string(bytes) + " bytes";
    throw GenICam::RuntimeException(text.c_str(), __FILE__, __LINE__);
}

// A kept block stays poisoned for the address sanitizer, so a reader that outlived its hold is caught as it
// would be with freed heap memory.
void set_poisoned(uint8_t* base, size_t length, bool poisoned) {
#ifdef PELKORA_BLOCK_ASAN
    if (poisoned)
        ASAN_POISON_MEMORY_REGION(base, length);
    else
        ASAN_UNPOISON_MEMORY_REGION(base, length);
#else
    (void)base, (void)length, (void)poisoned;
#endif
}

bool read_huge_pages_offered() {
    // "always [madvise] never": the bracketed word is the mode; advice is heeded under always and madvise.
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!f) return false;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return read && (std::strstr(line, "[always]") || std::strstr(line, "[madvise]"));
}

// A fresh anonymous mapping of `length` bytes (a multiple of the huge page) that starts on a huge-page
// boundary: one huge page more is mapped and the ends are trimmed. Zero-filled; nullptr when refused.
uint8_t* map_block(size_t length) {
    void* p = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* raw = static_cast<uint8_t*>(p);
    const auto at = reinterpret_cast<uintptr_t>(raw);
    const size_t head = (kHugePageBytes - at % kHugePageBytes) % kHugePageBytes;
    if (head) munmap(raw, head);
    if (kHugePageBytes - head) munmap(raw + head + length, kHugePageBytes - head);
    uint8_t* base = raw + head;
#ifdef MADV_HUGEPAGE
    if (huge_pages_advised()) madvise(base, length, MADV_HUGEPAGE);  // a refusal only costs speed
#endif
    return base;
}

void unmap_block(uint8_t* base, size_t length) {
    set_poisoned(base, length, false);  // the sanitizer's marks must not outlive the mapping into a later one there
    munmap(base, length);
}

struct Mapping {
    uint8_t* base = nullptr;
    size_t length = 0;
    Clock::time_point freed{};
};

// Mappings let go while the keeper's lock was held, unmapped once it is released.
class Unmaps {
public:
    Unmaps() = default;
    Unmaps(const Unmaps&) = delete;
    Unmaps& operator=(const Unmaps&) = delete;
    ~Unmaps() {
        for (size_t i = 0; i < n_; ++i) unmap_block(m_[i].base, m_[i].length);
    }
    void add(const Mapping& m) { m_[n_++] = m; }

private:
    std::array<Mapping, kKeptBlocks> m_{};
    size_t n_ = 0;
};

// The freed big blocks kept for reuse, oldest first. Blocks are freed on any thread, hence the lock; it is
// held for a few comparisons only, never for a system call. A child made by fork() keeps its own blocks.
class Keeper {
public:
    uint8_t* take(size_t length, Unmaps& out) {
        std::lock_guard<std::mutex> g(m_);
        expire(Clock::now(), out);
        for (size_t i = count_; i-- > 0;)
            if (kept_[i].length == length) {
                uint8_t* base = kept_[i].base;
                remove(i);
                reused_.fetch_add(1, std::memory_order_relaxed);
                set_poisoned(base, length, false);
                return base;
            }
        return nullptr;
    }

    // Keeps a freed block, letting the oldest go beyond the bounds; false when it is not kept at all.
    bool give(uint8_t* base, size_t length, Unmaps& out) {
        if (length > kKeptBytes) return false;
#ifdef MADV_FREE
        // Until the block is taken again the kernel may have its pages when memory runs short (they then read
        // as zeros, which a block's pixel bytes may); untouched, they come back without a fault.
        madvise(base, length, MADV_FREE);
#endif
        std::lock_guard<std::mutex> g(m_);
        const Clock::time_point now = Clock::now();
        expire(now, out);
        while (count_ == kKeptBlocks || bytes_ + length > kKeptBytes) {
            out.add(kept_[0]);
            remove(0);
        }
        set_poisoned(base, length, true);
        kept_[count_++] = {base, length, now};
        bytes_ += length;
        any_.store(true, std::memory_order_relaxed);
        return true;
    }

    // Lets kept blocks go after their time; cheap when none is kept, so any block's making may call it.
    void expire_now(Unmaps& out) {
        if (!any_.load(std::memory_order_relaxed)) return;
        std::lock_guard<std::mutex> g(m_);
        expire(Clock::now(), out);
    }

    void drop_all(Unmaps& out) {
        std::lock_guard<std::mutex> g(m_);
        while (count_) {
            out.add(kept_[0]);
            remove(0);
        }
    }

    void mapped() { mapped_.fetch_add(1, std::memory_order_relaxed); }

    MappedBlockCounts counts() {
        std::lock_guard<std::mutex> g(m_);
        return {mapped_.load(std::memory_order_relaxed), reused_.load(std::memory_order_relaxed), count_, bytes_};
    }

private:
    void expire(Clock::time_point now, Unmaps& out) {
        while (count_ && now - kept_[0].freed > std::chrono::milliseconds(kKeptMilliseconds)) {
            out.add(kept_[0]);
            remove(0);
        }
    }
    void remove(size_t i) {
        bytes_ -= kept_[i].length;
        for (size_t j = i + 1; j < count_; ++j) kept_[j - 1] = kept_[j];
        --count_;
        any_.store(count_ != 0, std::memory_order_relaxed);
    }

    std::mutex m_;
    std::array<Mapping, kKeptBlocks> kept_{};
    size_t count_ = 0, bytes_ = 0;
    std::atomic<bool> any_{false};
    std::atomic<uint64_t> mapped_{0}, reused_{0};
};

// Never destroyed: a library thread may free a block while the process exits.
PerProcess<Keeper> g_keeper;
Keeper& keeper() { return g_keeper.get(); }

// Read while the library loads, not by a first use a fork() could land in the middle of.
const bool kHugePagesOffered = read_huge_pages_offered();

}  // namespace

bool huge_pages_advised() { return kHugePagesOffered; }

MappedBlockCounts mapped_block_counts() { return keeper().counts(); }

void release_kept_blocks() {
    Unmaps out;
    keeper().drop_all(out);
}

Block* Block::create(size_t bytes, size_t spare, const char* where) {
    // Round up to the alignment, as aligned_alloc wants, with the overflow checked first.
    const size_t wanted = bytes + spare;
    if (wanted < bytes || wanted > SIZE_MAX - 2 * kHugePageBytes) cannot_allocate(where, bytes);
    const size_t total = (wanted + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    uint8_t* memory = nullptr;
    size_t mapped = 0;
    {
        Unmaps out;
        if (total >= kMappedBlockBytes) {
            mapped = (total + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
            if ((memory = keeper().take(mapped, out))) {
                // Only the spare must read as zeros; the pixel bytes of a new block are not initialised.
                std::memset(memory + bytes, 0, total - bytes);
            } else {
                memory = map_block(mapped);
                if (!memory) {  // the kept blocks may be what stands in the way
                    release_kept_blocks();
                    memory = map_block(mapped);
                }
                if (memory) keeper().mapped();
            }
        } else {
            keeper().expire_now(out);
            memory = static_cast<uint8_t*>(std::aligned_alloc(kBlockAlignment, total ? total : kBlockAlignment));
            // The spare line and the rounding are zero so that a reader running past the last line sees zeros.
            if (memory) std::memset(memory + bytes, 0, total - bytes);
        }
    }
    if (!memory) cannot_allocate(where, bytes);
    try {
        return new Block(memory, bytes, total - bytes, mapped);
    } catch (const std::bad_alloc&) {
        if (mapped)
            unmap_block(memory, mapped);
        else
            std::free(memory);
        throw GenICam::RuntimeException((std::string(where) + ": cannot allocate the block").c_str(), __FILE__,
                                        __LINE__);
    }
}

void Block::Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Block::~Block() {
    if (!mapped_) {
        std::free(data_);
        return;
    }
    Unmaps out;
    if (!keeper().give(data_, mapped_, out)) unmap_block(data_, mapped_);
}

}  // namespace pelkora_sdk::pixel
