// Pixel blocks: big ones are mapped in huge pages and kept for reuse within bounds; small ones stay on the
// heap; the spare after the pixels reads as zeros however a block was come by.
#include <gtest/gtest.h>

#include <atomic>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "GCBase/exceptions.h"
#include "fork_util.h"
#include "pixel/block.h"

namespace {

using pelkora_sdk::pixel::Block;
using pelkora_sdk::pixel::BlockRef;
namespace px = pelkora_sdk::pixel;

constexpr size_t kFrame = 2448 * 2048 * 3, kLine = 2448 * 3;  // an RGB8 result of a 5-megapixel camera

// The line of /proc/self/smaps that starts with `field` ("VmFlags:", "LazyFree:") for the mapping that holds
// `p`; "" when not found.
std::string smaps_line(const void* p, const std::string& field) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find(':') > line.find(' ') && (head >> std::hex >> lo >> dash >> hi) && dash == '-') {
            inside = lo <= at && at < hi;
        } else if (inside && line.rfind(field, 0) == 0) {
            return line;
        }
    }
    return "";
}

// The kilobytes of a "<field>: <n> kB" line of the mapping that holds `p`.
unsigned long smaps_kb(const void* p, const std::string& field) {
    const std::string line = smaps_line(p, field);
    return line.empty() ? 0 : std::stoul(line.substr(field.size()));
}

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Why: each fresh result used to fault in its 15 MB 4 KiB at a time, twice OpenCV's whole conversion.
TEST(PixelBlock, FreshBigBlockStartsOnAHugePageAndIsAdvised) {
    px::release_kept_blocks();
    const BlockRef b = BlockRef::make(kFrame, kLine, "test");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % px::kHugePageBytes, 0u);
    EXPECT_EQ(b.get()->mapped() % px::kHugePageBytes, 0u);
    EXPECT_GE(b.get()->mapped(), kFrame + kLine);
    EXPECT_GE(b.get()->spare(), kLine);
    EXPECT_TRUE(all_zero(b.data() + kFrame, b.get()->spare()));
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(thp, mode);
    const bool offered = mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
    EXPECT_EQ(px::huge_pages_advised(), offered) << mode;
    const std::string flags = smaps_line(b.data(), "VmFlags:");
    ASSERT_FALSE(flags.empty());
    if (offered) {
        EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
    }
}

// Why: the loop of one result per frame should fault nothing once warm, a kept block should not hold memory
// the system needs, and a reused block must not show its last user's bytes where zeros are promised.
TEST(PixelBlock, FreedBigBlockIsReusedWithItsSpareZeroed) {
    px::release_kept_blocks();
    const uint8_t* first = nullptr;
    {
        BlockRef b = BlockRef::make(kFrame, kLine, "test");
        std::memset(b.data(), 0xAB, kFrame + b.get()->spare());
        first = b.data();
    }
    EXPECT_EQ(px::mapped_block_counts().kept, 1u);
    // Kept, its pages are offered to the kernel should memory run short.
    EXPECT_GE(smaps_kb(first, "LazyFree:"), kFrame / 1024);
    const uint64_t reused = px::mapped_block_counts().reused;
    // A little smaller still rounds to the same mapping and takes it.
    const BlockRef again = BlockRef::make(kFrame - kLine, kLine, "test");
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(px::mapped_block_counts().reused, reused + 1);
    EXPECT_EQ(px::mapped_block_counts().kept, 0u);
    EXPECT_TRUE(all_zero(again.data() + again.size(), again.get()->spare()));
}

// Why: kept blocks must not pile up: a bounded number, of bounded bytes, all given back on request.
TEST(PixelBlock, KeptBlocksStayWithinBounds) {
    px::release_kept_blocks();
    std::vector<BlockRef> blocks;
    for (size_t i = 0; i < px::kKeptBlocks + 3; ++i)
        blocks.push_back(BlockRef::make(px::kMappedBlockBytes + i * px::kHugePageBytes, 0, "test"));
    blocks.push_back(BlockRef::make(px::kKeptBytes + 1, 0, "test"));  // too big to keep; never touched
    blocks.clear();
    const px::MappedBlockCounts c = px::mapped_block_counts();
    EXPECT_EQ(c.kept, px::kKeptBlocks);
    EXPECT_LE(c.kept_bytes, px::kKeptBytes);
    px::release_kept_blocks();
    EXPECT_EQ(px::mapped_block_counts().kept, 0u);
    EXPECT_EQ(px::mapped_block_counts().kept_bytes, 0u);
}

TEST(PixelBlock, SmallBlocksStayOnTheHeap) {
    for (size_t bytes : {size_t(0), size_t(1), size_t(4096), px::kMappedBlockBytes - 128}) {
        const BlockRef b = BlockRef::make(bytes, 64, "test");
        EXPECT_EQ(b.get()->mapped(), 0u) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % px::kBlockAlignment, 0u) << bytes;
        EXPECT_TRUE(all_zero(b.data() + bytes, b.get()->spare())) << bytes;
    }
}

TEST(PixelBlock, ImpossibleSizeIsRefused) {
    EXPECT_THROW(BlockRef::make(SIZE_MAX - 10, 64, "test"), GenICam::RuntimeException);
}

// Why: blocks are made on one thread and freed on another (a frame's view dropped by Python, a buffer
// released by the library); the kept list must stay whole.
TEST(PixelBlock, BlocksMadeAndFreedOnManyThreads) {
    constexpr int kThreads = 4, kRounds = 40;
    std::vector<std::thread> threads;
    std::vector<std::vector<BlockRef>> handed(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &handed] {
            for (int r = 0; r < kRounds; ++r) {
                BlockRef b = BlockRef::make(px::kMappedBlockBytes + size_t((t + r) % 3) * px::kHugePageBytes, 64, "t");
                b.data()[0] = uint8_t(r);
                b.data()[b.size() - 1] = uint8_t(t);
                ASSERT_TRUE(all_zero(b.data() + b.size(), 64));
                if (r % 2) handed[size_t(t)].push_back(std::move(b));  // freed by the main thread below
            }
        });
    for (std::thread& th : threads) th.join();
    std::vector<std::thread> freers;
    for (auto& list : handed) freers.emplace_back([&list] { list.clear(); });
    for (std::thread& th : freers) th.join();
    const px::MappedBlockCounts c = px::mapped_block_counts();
    EXPECT_LE(c.kept, px::kKeptBlocks);
    EXPECT_LE(c.kept_bytes, px::kKeptBytes);
    EXPECT_GT(c.reused, 0u);
}

}  // namespace

TEST(PixelBlock, ForkedChildMakesBigBlocksWhileOtherThreadsFreeThem) {
    // Why: the keeper's lock, held by a thread freeing a block at the moment of the fork, would stay locked
    // in the child for ever, and the child's first big block would wait for it (the child keeps its own).
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t)
        churn.emplace_back([&] {
            while (!stop) BlockRef::make(size_t(4) << 20, 64, "test");
        });
    int hung = 0, failed = 0;
    for (int n = 0; n < 300 && hung == 0; ++n) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = false;
            try {
                ok = BlockRef::make(size_t(4) << 20, 64, "child").size() == size_t(4) << 20;
            } catch (...) {
            }
            _exit(ok ? 0 : 1);
        }
        const int code = pelkora_sdk::testing_fork::wait_child(pid, 10000);
        if (code < 0) ++hung;
        if (code > 0) ++failed;
    }
    stop = true;
    for (auto& t : churn) t.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}
