// The processor-level routines of the loader (startup/hardware.S on the
// target). The host build links a recording stand-in with the same names, so
// that the code that calls them is the same on both sides.
#pragma once

#include <cstdint>

#include "cpu_defs.h"

inline constexpr uint32_t kCacheLineBytes = CACHE_LINE_BYTES;

extern "C" {

// For every 32-byte line holding a byte of [start, start + length), in
// ascending order: data-cache Hit_Writeback_Invalidate, then instruction-cache
// Hit_Invalidate. Length 0 touches no line. Issues no barrier.
void flush_cache_range(uint32_t start, uint32_t length);

// The endless loop that ends the loader after a failure.
[[noreturn]] void halt();

// Enters the kernel at `entry` with a0-a3 holding the four words given.
[[noreturn]] void jump_to_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                 const uint8_t* entry);
}
