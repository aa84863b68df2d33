/*
 * A loader in miniature, position independent. Loaded below the run address,
 * it copies itself to 0x81800000 and goes on there; at the run address it
 * writes a kernel that only halts (b .) at 0x80060000, inverts a3 so that a
 * test can tell that the board reads the registers at the jump, and jumps to
 * 0x80060000. Loaded at the run address itself, it writes nothing and jumps
 * to 0x80060000 with a0-a3 untouched, into whatever kernel the test placed.
 * A sync after the copy and a cache instruction before the jump show where
 * the board finds the loader's instructions: where it was loaded and at the
 * same offset above the run address.
 *
 *   t0  where the program lies; t1 the run address; t2 bytes left to copy
 *   t7  1 once the program has copied itself
 */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
program:
    bal     1f
     nop
1:  addiu   $t0, $ra, -8
    lui     $t1, 0x8180
    beq     $t0, $t1, at_run
     nop
    li      $t2, 0x100                  /* more than the program's bytes */
copy:
    lw      $t3, 0($t0)
    sw      $t3, 0($t1)
    addiu   $t0, $t0, 4
    addiu   $t2, $t2, -4
    bgtz    $t2, copy
     addiu  $t1, $t1, 4
    sync                                /* recorded where it runs, below the run address */
    li      $t7, 1
    lui     $t9, 0x8180
    jr      $t9
     nop
at_run:
    beqz    $t7, 2f
     nop
    lui     $t4, 0x8006
    lui     $t5, 0x1000
    ori     $t5, $t5, 0xffff            /* b . */
    sw      $t5, 0($t4)
    sw      $zero, 4($t4)               /* its delay slot: nop */
    nor     $a3, $a3, $zero
2:  lui     $t9, 0x8006
    cache   0x15, 0($t9)                /* recorded at the run address, however it came there */
    jr      $t9
     nop
end_of_program:
