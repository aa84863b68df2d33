/*
 * Processor constants shared by the boot assembly and the C++ code.
 *
 * Plain #defines only, so that the assembler's preprocessor can read this
 * file too. The C++ side wraps the ones it needs in constexpr names
 * (startup/hardware.hpp).
 */
#ifndef LOADER_STARTUP_CPU_DEFS_H
#define LOADER_STARTUP_CPU_DEFS_H

/* Coprocessor 0 register numbers (MIPS32 release 2). */
#define CP0_WATCHLO 18 /* select 0: the first watch register pair */
#define CP0_WATCHHI 19
#define CP0_COUNT 9
#define CP0_COMPARE 11
#define CP0_STATUS 12
#define CP0_CAUSE 13
#define CP0_CONFIG 16

/* Status: coprocessor 0 usable in every mode. */
#define STATUS_CU0 0x10000000
/* Status bits 0-4: IE, EXL, ERL and the two KSU bits. Clearing them gives
 * kernel mode, no exception or error level and interrupts disabled. */
#define STATUS_MODE_BITS 0x0000001f

/* Config.K0 (bits 0-2): cacheability of KSEG0. 3 = cacheable,
 * non-coherent, write-back. */
#define CONFIG_K0_SHIFT 0
#define CONFIG_K0_WIDTH 3
#define CONFIG_K0_CACHED_WRITEBACK 3

/* Primary cache line size of the 74Kc, fixed for this build. */
#define CACHE_LINE_SHIFT 5
#define CACHE_LINE_BYTES (1 << CACHE_LINE_SHIFT)

/* Cache operation codes: (operation << 2) | cache. */
#define CACHE_HIT_WRITEBACK_INVALIDATE_D 0x15 /* data cache, write back dirty line then invalidate */
#define CACHE_HIT_INVALIDATE_I 0x10           /* instruction cache, invalidate line */

#ifdef __ASSEMBLER__
/* CP0_REG(CP0_STATUS) names the register $12 in an mtc0/mfc0 operand. */
#define CP0_REG(n) CP0_REG_(n)
#define CP0_REG_(n) $##n
#endif

#endif
