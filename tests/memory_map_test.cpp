/*
 * Checks the address arithmetic of place, which stacks the data area, the stack and the
 * probability counters above an image that runs at 0x81800000. The image length sets where the
 * stack of areas begins, and lc and lp set only how far the counters reach. Exact addresses are
 * checked first, then shifts, rounding and counter sizes, and last the room below the run address.
 */
#include "startup/memory_map.hpp"

#include <gtest/gtest.h>

namespace {

using memory_map::place;

TEST(MemoryMap, ThisBuildsImage) {
    // The end 0x81ccc2fe rounds up to 0x81ccc300; 32 bytes of data words and 8 KiB of stack
    // follow, then 7990 four-byte counters (0x7cd8 bytes) ending at 0x81cd5ff8.
    const auto p = place(0x4cc2fe, 1, 2);
    EXPECT_EQ(p.image_end, 0x81ccc2feu);
    EXPECT_EQ(p.data_area_start, 0x81ccc300u);
    EXPECT_EQ(p.data_area_end, 0x81ccc320u);
    EXPECT_EQ(p.stack_top, 0x81cce320u);
    EXPECT_EQ(p.initial_stack_pointer, 0x81cce310u);
    EXPECT_EQ(p.probability_area_start, 0x81cce320u);
    EXPECT_EQ(p.probability_count, 7990u);
    EXPECT_EQ(p.probability_area_end, 0x81cd5ff8u);
    EXPECT_EQ(p.copy_bytes, 5030656u);
    EXPECT_EQ(p.word_address(memory_map::stream_remaining_word), 0x81ccc300u);
    EXPECT_EQ(p.word_address(memory_map::probability_area_word), 0x81ccc314u);
    EXPECT_EQ(p.word_address(memory_map::kernel_address_word), 0x81ccc31cu);
}

TEST(MemoryMap, LongerImageMovesEverythingAboveIt) {
    const auto p = place(0x4cc2fe, 1, 2);
    // The step must be a multiple of 8: one byte more would still round to 0x81ccc300 and move
    // nothing.
    const auto q = place(0x4cc2fe + 0x100, 1, 2);
    EXPECT_EQ(q.data_area_start - p.data_area_start, 0x100u);
    EXPECT_EQ(q.stack_top - p.stack_top, 0x100u);
    EXPECT_EQ(q.initial_stack_pointer - p.initial_stack_pointer, 0x100u);
    EXPECT_EQ(q.probability_area_start - p.probability_area_start, 0x100u);
    EXPECT_EQ(q.probability_area_end - p.probability_area_end, 0x100u);
}

TEST(MemoryMap, DataAreaAtFirstDoublewordBoundaryAtOrAfterImageEnd) {
    struct row {
        uint32_t image_bytes;
        uint32_t data_area_start;
        uint32_t copy_bytes;
    };
    const row rows[] = {
        {0x1000, 0x81801000, 0x1000},
        {0x1001, 0x81801008, 0x1008},
        {0x1002, 0x81801008, 0x1008},
        {0x1003, 0x81801008, 0x1008},
        {0x1004, 0x81801008, 0x1008},
        {0x1007, 0x81801008, 0x1008},
        {0x1008, 0x81801008, 0x1008},
    };
    for (const row& r : rows) {
        const auto p = place(r.image_bytes, 0, 0);
        EXPECT_EQ(p.data_area_start, r.data_area_start) << "image of " << r.image_bytes << " bytes";
        EXPECT_EQ(p.copy_bytes, r.copy_bytes) << "image of " << r.image_bytes << " bytes";
        EXPECT_EQ(p.initial_stack_pointer % 8, 0u) << "image of " << r.image_bytes << " bytes";
    }
}

TEST(MemoryMap, ProbabilityAreaSizes) {
    struct row {
        uint32_t lc, lp, counters, bytes;
    };
    // The count is 1846 + (768 << (lc + lp)), so 1, 2 and 3, 0 agree: 1846 + 6144 = 7990.
    const row rows[] = {
        {0, 0, 2614, 10456},
        {1, 2, 7990, 31960},
        {3, 0, 7990, 31960},
        {8, 4, 3147574, 12590296},
    };
    for (const row& r : rows) {
        const auto p = place(0x4cc2fe, r.lc, r.lp);
        EXPECT_EQ(p.probability_count, r.counters) << "lc " << r.lc << " lp " << r.lp;
        EXPECT_EQ(p.probability_area_end - p.probability_area_start, r.bytes) << "lc " << r.lc << " lp " << r.lp;
    }
    EXPECT_EQ(place(0x4cc2fe, 8, 4).probability_area_end, 0x828cfff8u);
}

TEST(MemoryMap, LimitsBelowTheRunAddress) {
    EXPECT_EQ(memory_map::kMaxKernelBytes, 0x017a0000u);
    EXPECT_EQ(memory_map::kKernelAddress + memory_map::kMaxKernelBytes - 1, 0x817fffffu);
    // The largest image, rounded up for copying, ends exactly where the run address begins, so
    // source and destination do not overlap.
    EXPECT_EQ(memory_map::kLoadAddress + place(memory_map::kMaxImageBytes, 1, 2).copy_bytes, memory_map::kRunAddress);
}

}  // namespace
