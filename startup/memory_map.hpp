// The loader's memory map as a calculation.
//
// startup/loader.ld places everything at link time; this header states the
// same placement rule as constexpr arithmetic, so that the image tool can
// check an image before it is linked and the tests can hold the linker script
// against the rule. Both sides of the build include it.
#pragma once

#include <cstdint>

namespace memory_map {

// Where the boot firmware places the executable's one segment and enters it.
inline constexpr uint32_t kLoadAddress = 0x80060000u;
// The kernel is decoded over the loaded image and entered at its first byte.
inline constexpr uint32_t kKernelAddress = kLoadAddress;
// Where the loader is linked to run (physical 0x01800000, 24 MiB).
inline constexpr uint32_t kRunAddress = 0x81800000u;

// The loaded image must lie wholly below the run address, since start-up's
// forward copy would otherwise overwrite words it has not yet read; the
// decoded kernel must end at or below it, or the decoder would write over the
// running loader.
inline constexpr uint32_t kMaxImageBytes = kRunAddress - kLoadAddress;
inline constexpr uint32_t kMaxKernelBytes = kRunAddress - kKernelAddress;

// The data area starts at the first multiple of 8 at or after the image's end:
// the stack follows it at a fixed distance, and o32 code expects an 8-byte
// aligned stack pointer.
inline constexpr uint32_t kDataAreaAlignment = 8;
inline constexpr uint32_t kDataAreaWords = 8;
inline constexpr uint32_t kDataAreaBytes = kDataAreaWords * 4;
inline constexpr uint32_t kStackBytes = 8192;
// o32 callees may store their register arguments in the 16 bytes above the
// stack pointer, so the first frame starts 16 bytes below the stack's top.
inline constexpr uint32_t kStackPointerGap = 16;

// The LZMA decoder's adaptive counters: a fixed part and 768 per literal
// coder state, 32 bits each, all starting at 1024 (one half in 11-bit units).
inline constexpr uint32_t kProbabilityFixedCount = 1846;
inline constexpr uint32_t kProbabilityLiteralCount = 768;
inline constexpr uint32_t kProbabilityInitialValue = 1024;
inline constexpr uint32_t kProbabilityBytes = 4;

// The eight words of the data area, in the order in which they lie.
enum data_area_word : uint32_t {
    stream_remaining_word = 0,
    stream_cursor_word = 1,
    lc_word = 2,
    lp_word = 3,
    pb_word = 4,
    probability_area_word = 5,
    kernel_size_word = 6,
    kernel_address_word = 7,
};

constexpr uint32_t probability_count(uint32_t lc, uint32_t lp) {
    return kProbabilityFixedCount + (kProbabilityLiteralCount << (lc + lp));
}

constexpr uint32_t align_up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Every address above the running image, for one image size and one pair of
// literal parameters. Valid for image sizes up to kMaxImageBytes and the
// parameters that the property test accepts (lc <= 8, lp <= 4).
struct placement {
    uint32_t image_bytes;
    uint32_t image_end;              // one past the stream's last byte
    uint32_t data_area_start;        // first multiple of 8 at or above image_end
    uint32_t data_area_end;
    uint32_t stack_top;              // also the probability area's start
    uint32_t initial_stack_pointer;  // stack_top - 16
    uint32_t probability_area_start;
    uint32_t probability_count;
    uint32_t probability_area_end;   // one past the last counter
    uint32_t copy_bytes;             // what start-up's word copy moves

    constexpr uint32_t word_address(data_area_word word) const {
        return data_area_start + 4 * static_cast<uint32_t>(word);
    }
};

constexpr placement place(uint32_t image_bytes, uint32_t lc, uint32_t lp) {
    placement p{};
    p.image_bytes = image_bytes;
    p.image_end = kRunAddress + image_bytes;
    p.data_area_start = align_up(p.image_end, kDataAreaAlignment);
    p.data_area_end = p.data_area_start + kDataAreaBytes;
    p.stack_top = p.data_area_end + kStackBytes;
    p.initial_stack_pointer = p.stack_top - kStackPointerGap;
    p.probability_area_start = p.stack_top;
    p.probability_count = probability_count(lc, lp);
    p.probability_area_end = p.probability_area_start + kProbabilityBytes * p.probability_count;
    p.copy_bytes = p.data_area_start - kRunAddress;
    return p;
}

// The run address of a byte at a given image offset (the stream header's,
// for instance).
constexpr uint32_t run_address_of(uint32_t image_offset) { return kRunAddress + image_offset; }

static_assert(kMaxImageBytes == 0x017a0000u);
static_assert(kDataAreaBytes == 32);
static_assert((kDataAreaBytes + kStackBytes - kStackPointerGap) % kDataAreaAlignment == 0,
              "the initial stack pointer keeps the data area's alignment");
static_assert(probability_count(0, 0) == 2614);
static_assert(probability_count(1, 2) == 7990);
static_assert(probability_count(8, 4) == 3147574);
static_assert(place(0x4cc2feu, 1, 2).data_area_start == 0x81ccc300u);
static_assert(place(0x4cc2feu, 1, 2).initial_stack_pointer == 0x81cce310u);
static_assert(place(0x4cc2feu, 1, 2).probability_area_end == 0x81cd5ff8u);

}  // namespace memory_map
