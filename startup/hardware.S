/*
 * The processor-level routines that C++ cannot express: cache maintenance by
 * address, the halt and the jump into the kernel. Leaf routines with no stack
 * frame. The host build of the loader links a recording stand-in for them
 * instead of this file.
 */
#include "cpu_defs.h"
#include "flush_lines.inc"

    .text

/*
 * void flush_cache_range(uint32_t start, uint32_t length)
 *   a0  start, a1  length; t0, t1 scratch
 * Data-cache write-back-invalidate, then instruction-cache invalidate, for
 * every line of [start, start + length). No barrier: the caller decides.
 */
    .section .text.flush_cache_range, "ax", @progbits
    .globl  flush_cache_range
    .type   flush_cache_range, @function
    .ent    flush_cache_range
flush_cache_range:
    flush_lines $a0, $a1, $t0, $t1
    jr      $ra
    .end    flush_cache_range
    .size   flush_cache_range, . - flush_cache_range

/*
 * void halt(void): the loader's end after a failure. A branch to itself; the
 * loader runs with interrupts disabled, so nothing ever leaves it.
 */
    .section .text.halt, "ax", @progbits
    .globl  halt
    .type   halt, @function
    .ent    halt
halt:
    .set    push
    .set    noreorder
1:  b       1b
     nop                                    /* delay slot: nothing to do */
    .set    pop
    .end    halt
    .size   halt, . - halt

/*
 * void jump_to_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
 *                     const uint8_t *entry)
 *   a0-a3  the boot firmware's arguments, put in place by the caller
 *   16(sp) the kernel's entry (the fifth o32 argument)
 * A plain register jump: ra is not written, nothing is left to return to.
 */
    .section .text.jump_to_kernel, "ax", @progbits
    .globl  jump_to_kernel
    .type   jump_to_kernel, @function
    .ent    jump_to_kernel
jump_to_kernel:
    lw      $t9, 16($sp)
    .set    push
    .set    noreorder
    jr      $t9
     nop                                    /* delay slot: nothing to do */
    .set    pop
    .end    jump_to_kernel
    .size   jump_to_kernel, . - jump_to_kernel
