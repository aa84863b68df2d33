/*
 * One fault per variant, each after two instructions of its own (so the
 * faulting instruction sits in the middle of its block) and followed by two
 * more that must not count.
 */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
    dispatch

.macro variant number
    .org    0x100 * (\number + 1)
    nop
    nop
.endm
.macro tail
    addiu   $t6, $t6, 1
    addiu   $t6, $t6, 1
    halt_here
.endm

    variant 0                           /* break */
    break
    tail
    variant 1                           /* syscall */
    syscall
    tail
    variant 2                           /* a reserved opcode */
    .word   0xfc000000
    tail
    variant 3                           /* a misaligned load */
    lui     $t0, 0x8000
    lw      $t1, 1($t0)
    tail
    variant 4                           /* a misaligned store */
    lui     $t0, 0x8000
    sw      $t1, 2($t0)
    tail
    variant 5                           /* a load beyond RAM */
    lui     $t0, UNMAPPED_KSEG0_BASE >> 16
    lw      $t1, 0x10($t0)
    tail
    variant 6                           /* a store beyond RAM */
    lui     $t0, UNMAPPED_KSEG0_BASE >> 16
    sh      $t1, 0x22($t0)
    tail
    variant 7                           /* a jump beyond RAM */
    lui     $t9, UNMAPPED_KSEG0_BASE >> 16
    jr      $t9
     nop
    tail
    variant 8                           /* a load through the TLB (KSEG2) */
    lui     $t0, 0xc000
    lw      $t1, 0($t0)
    tail
    variant 9                           /* a trap */
    addiu   $t0, $zero, 1
    teq     $t0, $t0
    tail
    variant 10                          /* an overflowing add */
    lui     $t0, 0x7fff
    ori     $t0, $t0, 0xffff
    addi    $t1, $t0, 1
    tail
    variant 11                          /* the FPU, which Status leaves unusable */
    mfc1    $t0, $f0
    tail
    variant 12                          /* a jump to a misaligned address */
    lui     $t9, 0x8006
    ori     $t9, $t9, 0x0d02
    jr      $t9
     nop
    tail
