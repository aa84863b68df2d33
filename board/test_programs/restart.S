/* Jumps back to its own first byte twice, never reaching the run address,
 * then halts at 0x8006001c. */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
    addiu   $t0, $t0, 1                 /* 0x00 */
    sltiu   $t1, $t0, 3                 /* 0x04 */
    beqz    $t1, 1f                     /* 0x08 */
     nop                                /* 0x0c */
    lui     $t9, 0x8006                 /* 0x10 */
    jr      $t9                         /* 0x14 */
     nop                                /* 0x18 */
1:  halt_here                           /* 0x1c */
