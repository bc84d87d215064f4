// The firmware heap on the simulated board: block sizes and headers, splitting, coalescing in
// every order, zero-fill, realloc/calloc/strdup, statistics and the invariant that the blocks
// tile the region, per-thread accounting, and every way the heap stops the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware_harness.h"

#include <hal/kova_hal_interrupt.h>
#include <hal/memory/kova_hal_memory.h>
#include <kova/core/memmgr.h>
#include <kova/core/thread.h>

#include "core.h"
#include "irqn.h"

// The firmware's allocation functions (renamed in the simulation so that test code, which uses
// the host heap, can still reach them).
extern "C" {
void* kova_fw_malloc(size_t size);
void kova_fw_free(void* ptr);
void* kova_fw_calloc(size_t count, size_t size);
void* kova_fw_realloc(void* ptr, size_t size);
char* kova_fw_strdup(const char* text);
}

namespace {

constexpr uint32_t kAllocatedBit = 0x80000000u;
constexpr size_t kRegionSize = 2129680;

// The 8-byte header in front of a payload: link word, then size word.
uint32_t header_link(const void* payload) {
    return reinterpret_cast<const uint32_t*>(payload)[-2];
}
uint32_t header_size_word(const void* payload) {
    return reinterpret_cast<const uint32_t*>(payload)[-1];
}
uint32_t block_size(const void* payload) {
    return header_size_word(payload) & ~kAllocatedBit;
}
uint8_t* bytes(void* p) {
    return static_cast<uint8_t*>(p);
}
bool all_zero(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

void run_on_board(const std::function<void()>& body) {
    test::Board board;
    ASSERT_EQ(board.run(body), sim::RunResult::Condition) << board.log();
}

// Allocates blocks that lie one after the other, with an allocated guard before and after, so
// that freeing them can only merge them with each other.
std::vector<void*> adjacent_blocks(const std::vector<size_t>& sizes) {
    std::vector<void*> blocks;
    blocks.push_back(kova_fw_malloc(200)); // guard below
    for (size_t size : sizes)
        blocks.push_back(kova_fw_malloc(size));
    blocks.push_back(kova_fw_malloc(200)); // guard above
    for (size_t i = 1; i < blocks.size(); i++) {
        EXPECT_EQ(bytes(blocks[i - 1]) + block_size(blocks[i - 1]), bytes(blocks[i]))
            << "blocks are not adjacent; the heap had a hole that took one";
    }
    return blocks;
}

TEST(Memmgr, BlockSizesIncludeTheHeaderAndRoundToEight) {
    struct Case {
        size_t request;
        uint32_t block;
    };
    const std::vector<Case> cases = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {1000, 1008}};
    std::vector<uint32_t> taken, sizes, links, alignments;
    run_on_board([&] {
        for (const Case& c : cases) {
            size_t before = xPortGetFreeHeapSize();
            void* p = kova_fw_malloc(c.request);
            taken.push_back((uint32_t)(before - xPortGetFreeHeapSize()));
            sizes.push_back(header_size_word(p));
            links.push_back(header_link(p));
            alignments.push_back((uint32_t)((uintptr_t)p % 8));
        }
    });
    ASSERT_EQ(taken.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].request);
        EXPECT_EQ(taken[i], cases[i].block);
        EXPECT_EQ(sizes[i], cases[i].block | kAllocatedBit); // allocated bit set
        EXPECT_EQ(links[i], 0u);                             // no free-list link while allocated
        EXPECT_EQ(alignments[i], 0u);
    }
}

// A free block is split only when more than 16 bytes would be left over.
TEST(Memmgr, SplitsOnlyWhenMoreThanSixteenBytesRemain) {
    struct Case {
        size_t hole_request; // makes the hole
        size_t request;      // then served from it
        uint32_t expected_block;
    };
    const std::vector<Case> cases = {
        {56, 32, 40}, // 64-byte hole, 40 wanted: 24 left, split
        {56, 40, 64}, // 64-byte hole, 48 wanted: 16 left, handed out whole
        {56, 48, 64}, // 64-byte hole, 56 wanted: 8 left, whole
        {120, 8, 16}, // 128-byte hole, 16 wanted: split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        void* hole = nullptr;
        void* served = nullptr;
        uint32_t served_block = 0;
        size_t taken = 0;
        run_on_board([&] {
            std::vector<void*> blocks = adjacent_blocks({c.hole_request});
            hole = blocks[1];
            kova_fw_free(hole);
            size_t before = xPortGetFreeHeapSize();
            served = kova_fw_malloc(c.request);
            served_block = block_size(served);
            taken = before - xPortGetFreeHeapSize();
        });
        EXPECT_EQ(served, hole) << "first fit must take the lowest hole that fits";
        EXPECT_EQ(served_block, c.expected_block);
        EXPECT_EQ(taken, c.expected_block);
    }
}

// Freeing three adjacent blocks in any order leaves one free block covering all three.
TEST(Memmgr, CoalescesThreeNeighboursInEveryOrder) {
    std::vector<int> order = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::PrintToString(order));
        uint32_t merged_size_word = 0;
        uint32_t expected = 0;
        void* first = nullptr;
        void* reused = nullptr;
        run_on_board([&] {
            std::vector<void*> blocks = adjacent_blocks({1000, 2000, 3000});
            first = blocks[1];
            expected = block_size(blocks[1]) + block_size(blocks[2]) + block_size(blocks[3]);
            for (int i : order)
                kova_fw_free(blocks[1 + i]);
            merged_size_word = header_size_word(first);
            // The whole span serves one request again.
            reused = kova_fw_malloc(expected - 8);
        });
        EXPECT_EQ(merged_size_word, expected); // one free block, allocated bit clear
        EXPECT_EQ(reused, first);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Memmgr, MemoryIsZeroEvenWhenReused) {
    bool zero_after_free = false, zero_on_reuse = false;
    void *first = nullptr, *second = nullptr;
    run_on_board([&] {
        std::vector<void*> blocks = adjacent_blocks({256});
        first = blocks[1];
        std::memset(first, 0xA5, 256);
        kova_fw_free(first);
        zero_after_free = all_zero(first, 256);
        second = kova_fw_malloc(256);
        zero_on_reuse = all_zero(second, 256);
    });
    EXPECT_EQ(second, first);
    EXPECT_TRUE(zero_after_free);
    EXPECT_TRUE(zero_on_reuse);
}

TEST(Memmgr, ReallocCopiesThePayloadAndNeverGrowsInPlace) {
    std::vector<uint8_t> head;
    bool tail_zero = false, moved = false;
    uint32_t old_block = 0, new_block = 0;
    size_t freed_back = 0, shrunk_block = 0;
    bool shrink_copy_ok = false;
    void* zero_result = reinterpret_cast<void*>(1);
    run_on_board([&] {
        uint8_t* p = bytes(kova_fw_malloc(10)); // a 24-byte block, 16-byte payload
        old_block = block_size(p);
        for (int i = 0; i < 16; i++)
            p[i] = (uint8_t)(0x40 + i);
        uint8_t* q = bytes(kova_fw_realloc(p, 100));
        moved = q != p;
        new_block = block_size(q);
        head.assign(q, q + 16);
        tail_zero = all_zero(q + 16, 100 - 16);

        // Shrinking copies only what fits; first fit finds p's old 24-byte block, too small to
        // split, so the 4 bytes get all of it.
        uint8_t* r = bytes(kova_fw_realloc(q, 4));
        shrink_copy_ok = r[0] == 0x40 && r[3] == 0x43;
        shrunk_block = block_size(r);

        size_t before = xPortGetFreeHeapSize();
        zero_result = kova_fw_realloc(r, 0);
        freed_back = xPortGetFreeHeapSize() - before;

        void* fresh = kova_fw_realloc(nullptr, 24); // NULL: a plain allocation
        shrink_copy_ok = shrink_copy_ok && all_zero(fresh, 24);
    });
    EXPECT_EQ(old_block, 24u);
    EXPECT_TRUE(moved);
    EXPECT_EQ(new_block, 112u);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 16; i++)
        expected.push_back((uint8_t)(0x40 + i));
    EXPECT_EQ(head, expected);
    EXPECT_TRUE(tail_zero);
    EXPECT_TRUE(shrink_copy_ok);
    EXPECT_EQ(zero_result, nullptr);
    EXPECT_EQ(shrunk_block, 24u);
    EXPECT_EQ(freed_back, shrunk_block);
}

// A block handed out whole keeps up to 16 bytes beyond the request, where an old header of a
// merged neighbour may still lie; those bytes too must read as zero, or a later realloc, which
// copies the whole old payload, carries them into grown memory.
TEST(Memmgr, PaddingOfAWholeBlockIsZeroAndReallocCarriesNoStaleBytes) {
    void *hole = nullptr, *served = nullptr;
    uint32_t served_block = 0;
    bool padding_zero = false, grown_zero = false;
    run_on_board([&] {
        std::vector<void*> blocks = adjacent_blocks({1000, 8}); // blocks of 1008 and 16 bytes
        hole = blocks[1];
        kova_fw_free(blocks[2]);
        kova_fw_free(blocks[1]); // one 1024-byte block; the 16-byte block's header inside it
        uint8_t* p = bytes(kova_fw_malloc(1000));
        served = p;
        served_block = block_size(p);
        padding_zero = all_zero(p + 1000, served_block - 8 - 1000);
        uint8_t* q = bytes(kova_fw_realloc(p, 2000));
        grown_zero = all_zero(q + 1000, 1000);
    });
    ASSERT_EQ(served, hole);
    ASSERT_EQ(served_block, 1024u); // 16 bytes left over: handed out whole
    EXPECT_TRUE(padding_zero);
    EXPECT_TRUE(grown_zero);
}

TEST(Memmgr, CallocAndStrdup) {
    uint32_t calloc_block = 0;
    bool calloc_zero = false;
    std::string copy;
    bool distinct = false;
    run_on_board([&] {
        void* c = kova_fw_calloc(10, 12);
        calloc_block = block_size(c);
        calloc_zero = all_zero(c, 120);
        const char* text = "persistent record";
        char* d = kova_fw_strdup(text);
        copy = d;
        distinct = d != text;
    });
    EXPECT_EQ(calloc_block, 128u);
    EXPECT_TRUE(calloc_zero);
    EXPECT_EQ(copy, "persistent record");
    EXPECT_TRUE(distinct);
}

TEST(Memmgr, PoolHasNoMemoryOfItsOwnSoTheHeapServes) {
    void* pool = reinterpret_cast<void*>(1);
    size_t taken = 0;
    run_on_board([&] {
        pool = kova_hal_memory_alloc_pool(64);
        size_t before = xPortGetFreeHeapSize();
        memmgr_alloc_from_pool(64);
        taken = before - xPortGetFreeHeapSize();
    });
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(taken, 72u);
}

// Walks the region block by block: blocks tile it exactly up to the end marker, free blocks are
// never adjacent, and free plus allocated bytes equal the initial free block.
struct HeapWalk {
    bool tiles = false;
    bool free_blocks_apart = true;
    size_t allocated = 0;
    size_t free = 0;
    size_t initial_free = 0;
};

HeapWalk walk_heap() {
    HeapWalk walk;
    KovaHalMemoryRegion region;
    if (!kova_hal_memory_get_region(0, &region))
        return walk;
    uintptr_t start = ((uintptr_t)region.start + 7) & ~(uintptr_t)7;
    uintptr_t end = ((uintptr_t)region.start + region.size_bytes - 8) & ~(uintptr_t)7;
    walk.initial_free = end - start;
    uintptr_t at = start;
    bool previous_free = false;
    while (at < end) {
        uint32_t word = reinterpret_cast<const uint32_t*>(at)[1];
        uint32_t size = word & ~kAllocatedBit;
        if (size < 8 || size % 8)
            return walk;
        bool is_free = !(word & kAllocatedBit);
        if (is_free && previous_free)
            walk.free_blocks_apart = false;
        (is_free ? walk.free : walk.allocated) += size;
        previous_free = is_free;
        at += size;
    }
    walk.tiles = at == end;
    return walk;
}

TEST(Memmgr, FreePlusAllocatedEqualsTheInitialFreeBlockUnderLoad) {
    std::vector<HeapWalk> walks;
    std::vector<size_t> reported_free;
    size_t total = 0, minimum = 0, lowest_seen = SIZE_MAX;
    run_on_board([&] {
        total = xPortGetTotalHeapSize();
        auto check = [&] {
            walks.push_back(walk_heap());
            reported_free.push_back(xPortGetFreeHeapSize());
            lowest_seen = std::min(lowest_seen, xPortGetFreeHeapSize());
        };
        check(); // as start-up left it
        // A fixed pseudo-random mix of sizes and frees in scattered order.
        std::vector<void*> live;
        uint32_t seed = 12345;
        for (int step = 0; step < 600; step++) {
            seed = seed * 1103515245u + 12345u;
            if (live.size() < 8 || (seed >> 16) % 3 != 0) {
                live.push_back(kova_fw_malloc(1 + (seed >> 8) % 3000));
            } else {
                size_t victim = (seed >> 4) % live.size();
                kova_fw_free(live[victim]);
                live.erase(live.begin() + (long)victim);
            }
            if (step % 50 == 0)
                check();
        }
        check();
        for (void* p : live)
            kova_fw_free(p);
        check();
        minimum = xPortGetMinimumEverFreeHeapSize();
    });
    EXPECT_EQ(total, kRegionSize);
    ASSERT_FALSE(walks.empty());
    for (size_t i = 0; i < walks.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(walks[i].tiles);
        EXPECT_TRUE(walks[i].free_blocks_apart);
        EXPECT_EQ(walks[i].free, reported_free[i]);
        EXPECT_EQ(walks[i].free + walks[i].allocated, walks[i].initial_free);
    }
    EXPECT_EQ(walks.back().free, walks.front().free); // everything given back
    EXPECT_LE(minimum, lowest_seen);
}

TEST(Memmgr, ThreadAccountingCountsOnlyBlocksStillHeld) {
    size_t untraced = 0, after_allocs = 0, after_own_free = 0, after_foreign_free = 0,
           after_disable = 0;
    run_on_board([&] {
        static void* handed_over;
        // Made before tracing starts, so that only the blocks below are this thread's.
        KovaThread* other = kova_thread_alloc_ex(
            "Other",
            2048,
            [](void*) -> int32_t {
                kova_fw_free(handed_over);
                return 0;
            },
            nullptr);
        KovaThreadId self = kova_thread_get_current_id();
        untraced = memmgr_heap_get_thread_memory(self);
        memmgr_heap_enable_thread_trace(self);
        void* a = kova_fw_malloc(100);    // 112-byte block
        void* b = kova_fw_malloc(1);      // 16
        handed_over = kova_fw_malloc(30); // 40
        after_allocs = memmgr_heap_get_thread_memory(self);
        kova_fw_free(b);
        after_own_free = memmgr_heap_get_thread_memory(self);
        // Another thread frees a block this one allocated: it stays listed but no longer counts.
        kova_thread_start(other);
        kova_thread_join(other);
        after_foreign_free = memmgr_heap_get_thread_memory(self);
        memmgr_heap_disable_thread_trace(self);
        after_disable = memmgr_heap_get_thread_memory(self);
        kova_thread_free(other);
        kova_fw_free(a);
    });
    EXPECT_EQ(untraced, MEMMGR_HEAP_NOT_TRACED);
    EXPECT_EQ(after_allocs, 168u); // the accounting's own records are not counted
    EXPECT_EQ(after_own_free, 152u);
    EXPECT_EQ(after_foreign_free, 112u);
    EXPECT_EQ(after_disable, MEMMGR_HEAP_NOT_TRACED);
}

// This board traces no thread's heap: a thread that allocates is not traced while it runs, and
// no allocation balance is reported when it ends.
uint32_t g_traced_while_running = 0;

int32_t allocate_and_look(void*) {
    void* block = kova_fw_malloc(100);
    g_traced_while_running = (uint32_t)memmgr_heap_get_thread_memory(kova_thread_get_current_id());
    kova_fw_free(block);
    return 0;
}

TEST(Memmgr, BoardTracksNoThread) {
    test::Board board;
    g_traced_while_running = 0;
    ASSERT_EQ(
        board.run([] {
            KovaThread* thread = kova_thread_alloc_ex("Allocator", 2048, allocate_and_look, NULL);
            kova_thread_start(thread);
            kova_thread_join(thread);
            kova_thread_free(thread);
        }),
        sim::RunResult::Condition)
        << board.log();
    EXPECT_EQ(g_traced_while_running, 0xFFFFFFFFu);
    EXPECT_EQ(board.log().find("allocation balance"), std::string::npos) << board.log();
}

// ---- Every way the heap stops the system -----------------------------------------------------

struct CrashCase {
    const char* name;
    std::function<void()> body;
    const char* report; // what must follow the crash marker
};

class MemmgrCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(MemmgrCrash, StopsTheSystemWithItsMessage) {
    test::Board board;
    board.expect_halt(test::Halt::Crash);
    ASSERT_EQ(board.run(GetParam().body), sim::RunResult::Halted) << board.log();
    EXPECT_NE(board.log().find(std::string("[CRASH]") + GetParam().report), std::string::npos)
        << board.log();
}

void malloc_in_isr(void*) {
    kova_fw_malloc(8);
}

void free_in_isr(void* block) {
    kova_fw_free(block);
}

// Gives USART1's vector a handler and raises the line; the handler runs at the next point the
// CPU can take it (this very register write).
void raise_usart1(KovaHalInterruptISR isr, void* context) {
    kova_hal_interrupt_set_isr_ex(
        KovaHalInterruptIdUsart1, KovaHalInterruptPriorityNormal, isr, context);
    NVIC->ISPR[IRQN_USART1 / 32] = 1u << (IRQN_USART1 % 32);
}

INSTANTIATE_TEST_SUITE_P(
    Misuse,
    MemmgrCrash,
    ::testing::Values(
        CrashCase{"MallocZero", [] { kova_fw_malloc(0); }, "[Test] malloc(0)"},
        CrashCase{
            "LargerThanFree",
            [] { kova_fw_malloc(xPortGetFreeHeapSize()); },
            "[Test] out of memory"},
        CrashCase{"TopBitSize", [] { kova_fw_malloc(0x80000000u); }, "[Test] out of memory"},
        CrashCase{"LargestSize", [] { kova_fw_malloc(0xFFFFFFFFu); }, "[Test] out of memory"},
        CrashCase{
            "CallocBeyond32Bits", [] { kova_fw_calloc(0x10000, 0x10000); }, "[Test] out of memory"},
        CrashCase{
            "DoubleFree",
            [] {
                void* p = kova_fw_malloc(32);
                kova_fw_free(p);
                kova_fw_free(p);
            },
            "[Test] FreeRTOS Assert"},
        CrashCase{
            "OverwrittenHeader",
            [] {
                std::vector<void*> blocks = adjacent_blocks({16, 16});
                std::memset(blocks[1], 0x5A, 24); // the payload and the next block's header
                kova_fw_free(blocks[2]);
            },
            "[Test] FreeRTOS Assert"},
        CrashCase{
            "FreeOutsideTheHeap",
            [] {
                static uint64_t not_heap[4];
                kova_fw_free(&not_heap[2]);
            },
            "[Test] kova_assert failed"},
        CrashCase{"StrdupNull", [] { kova_fw_strdup(nullptr); }, "[Test] kova_check failed"},
        CrashCase{
            "EnableTraceTwice",
            [] {
                memmgr_heap_enable_thread_trace(kova_thread_get_current_id());
                memmgr_heap_enable_thread_trace(kova_thread_get_current_id());
            },
            "[Test] kova_check failed"},
        CrashCase{
            "DisableUntraced",
            [] { memmgr_heap_disable_thread_trace(kova_thread_get_current_id()); },
            "[Test] kova_check failed"},
        CrashCase{
            "MallocInInterrupt",
            [] { raise_usart1(malloc_in_isr, nullptr); },
            "[ISR USART1] memmgt in ISR"},
        CrashCase{
            "FreeInInterrupt",
            [] { raise_usart1(free_in_isr, kova_fw_malloc(8)); },
            "[ISR USART1] memmgt in ISR"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

} // namespace
