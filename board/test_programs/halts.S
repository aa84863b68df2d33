/* The ways a program can end in a branch to itself, and two that are not. */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
    dispatch

    .org    0x100                       /* variant 0: b . */
1:  b       1b
     nop

    .org    0x200                       /* variant 1: beq with one register twice, after two others */
    nop
    nop
1:  beq     $t0, $t0, 1b
     nop

    .org    0x300                       /* variant 2: j . */
1:  j       1b
     nop

    .org    0x400                       /* variant 3: a beq to itself that is not taken */
    li      $t0, 1
1:  beq     $t0, $zero, 1b
     nop
    halt_here                           /* 0x40c */

    .org    0x500                       /* variant 4: a loop of three rounds, then b . */
    li      $t0, 3
1:  addiu   $t0, $t0, -1
    bnez    $t0, 1b
     nop
    halt_here                           /* 0x510 */
