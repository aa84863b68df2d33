/*
 * startup: the loader's entry routine and the image's first instruction.
 *
 * The boot firmware jumps here, normally at the load address 0x80060000,
 * with a0-a3 holding its arguments for the kernel. Nothing is usable yet: no
 * stack, the data area holds whatever RAM held, and the image is not where it
 * was linked to run. In one straight pass this routine quiets coprocessor 0,
 * moves the image to its run address (unless it already stands there), makes
 * the copy visible to instruction fetch, zeroes the data area, sets the stack
 * pointer and jumps into the run-time copy at boot_kernel.
 *
 * All of it runs where the firmware put it: the branches are PC-relative and
 * the loaded image is reached only through the load - run offset. It calls
 * nothing, saves nothing and touches no memory but the copy and the data area.
 *
 * The labels copy_image, maintain_copy and zero_data_area mark steps 6, 7 and
 * 9. They are plain local labels, not .L ones, so that they stay in the linked
 * loader's symbol table, where the benchmarks find the steps of start-up.
 *
 * Registers (a0-a3 are never read or written, so they reach boot_kernel as the
 * firmware gave them):
 *   t0  coprocessor-0 scratch; then the load - run offset (0: already at run address)
 *   t1  coprocessor-0 scratch; the position test's link-time point; the copy's
 *       destination cursor; then the copy's length
 *   t2  the data area's start: end of the copy, base of the zeroing
 *   t3  the copy's source address; then the line being maintained
 *   t4  the word in transit; then the last line to maintain
 *   t5  the run address, where the cache maintenance starts
 *   t9  boot_kernel's run address, the jump target
 *   ra  the position test's return address; it is no return path
 *   sp  set last, 16 bytes below the stack's top
 */
#include "cpu_defs.h"
#include "flush_lines.inc"

    .section .startup, "ax", @progbits
    .globl  startup
    .type   startup, @function
    .ent    startup
startup:
    /* 1. The first watch pair and Cause. Other watch pairs are left alone. */
    mtc0    $0, CP0_REG(CP0_WATCHLO), 0
    mtc0    $0, CP0_REG(CP0_WATCHHI), 0
    mtc0    $0, CP0_REG(CP0_CAUSE)

    /* 2. Status: CU0 on; IE, EXL, ERL and KSU off, so kernel mode with
     *    interrupts disabled. Every other bit stays as the firmware left it. */
    mfc0    $t0, CP0_REG(CP0_STATUS)
    li      $t1, ~STATUS_MODE_BITS
    and     $t0, $t0, $t1
    li      $t1, STATUS_CU0
    or      $t0, $t0, $t1
    mtc0    $t0, CP0_REG(CP0_STATUS)
    ehb                                     /* the new mode must hold before Config is touched */

    /* 3. Config.K0 = 3: KSEG0 cacheable, non-coherent, write-back. */
    mfc0    $t0, CP0_REG(CP0_CONFIG)
    li      $t1, CONFIG_K0_CACHED_WRITEBACK
    ins     $t0, $t1, CONFIG_K0_SHIFT, CONFIG_K0_WIDTH
    mtc0    $t0, CP0_REG(CP0_CONFIG)         /* no barrier of its own: the ehb below covers it */

    /* 4. The timer, never used by the loader. */
    mtc0    $0, CP0_REG(CP0_COUNT)
    mtc0    $0, CP0_REG(CP0_COMPARE)
    ehb                                     /* CP0 writes, Config's too, settle before any memory access */

    /* 5. Position test: bal returns to the point it branches to, so ra gets
     *    the address at which that point really lies; t1 holds its link-time
     *    (run) address. */
    la      $t1, .Lposition_point
    .set    push
    .set    noreorder
    bal     .Lposition_point
     nop                                    /* delay slot: nothing to do */
    .set    pop
.Lposition_point:
    subu    $t0, $ra, $t1                      /* t0 = load - run, modulo 2^32 */
    la      $t2, data_area_start
    beqz    $t0, zero_data_area              /* already at the run address: no copy, no maintenance, no sync */

    /* 6. Copy the image word by word, ascending, to the run address up to the
     *    data area's start. The loaded image lies wholly below the run address,
     *    so no word is overwritten before it is read. The end test follows each
     *    word and compares signed; all addresses are KSEG0 with the top bit
     *    set, so the signed order is the address order. */
copy_image:
    la      $t1, image_start
.Lcopy_word:
    addu    $t3, $t1, $t0                      /* source: the same offset in the loaded image */
    lw      $t4, 0($t3)
    sw      $t4, 0($t1)
    addiu   $t1, $t1, 4
    slt     $t3, $t1, $t2
    bnez    $t3, .Lcopy_word

    /* 7. Write the copy back from the data cache and drop any stale
     *    instruction-cache lines over it. */
maintain_copy:
    la      $t5, image_start
    subu    $t1, $t2, $t5                      /* the copy's length */
    flush_lines $t5, $t1, $t3, $t4

    /* 8. The cache operations complete before the copy is executed. */
    sync

    /* 9. Zero the data area, on both paths. */
zero_data_area:
    sw      $0, 0($t2)
    sw      $0, 4($t2)
    sw      $0, 8($t2)
    sw      $0, 12($t2)
    sw      $0, 16($t2)
    sw      $0, 20($t2)
    sw      $0, 24($t2)
    sw      $0, 28($t2)

    /* 10. The stack, 16 bytes below its top for the o32 argument area. */
    la      $sp, initial_stack_pointer

    /* 11. Into the run-time image: a plain register jump that does not
     *     write ra. */
    la      $t9, boot_kernel
    .set    push
    .set    noreorder
    jr      $t9
     nop                                    /* delay slot: nothing to do */
    .set    pop
    .end    startup
    .size   startup, . - startup
