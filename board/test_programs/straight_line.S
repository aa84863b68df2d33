/*
 * 27 instructions before the halt, with an mfc0 Config among them (which the
 * board answers itself) and one taken branch: 10 + 1 + 9 + 2 + 5.
 */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
    .rept   10                          /* 0x00 - 0x24 */
    addiu   $t0, $t0, 1
    .endr
    mfc0    $t1, $16                    /* 0x28 */
    .rept   9                           /* 0x2c - 0x4c */
    addiu   $t0, $t0, 1
    .endr
    b       1f                          /* 0x50 */
     addiu  $t0, $t0, 1                 /* 0x54 */

    .org    0x80
1:  .rept   5                           /* 0x80 - 0x90 */
    addiu   $t0, $t0, 1
    .endr
    halt_here                           /* 0x94 */
