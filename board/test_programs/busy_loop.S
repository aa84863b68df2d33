/* Runs a0 rounds of three instructions, then halts: 3 * a0 instructions
 * (a0 = 0: 2^32 rounds). */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
1:  addiu   $a0, $a0, -1
    bnez    $a0, 1b
     nop
    halt_here                           /* 0x0c */
