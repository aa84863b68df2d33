/*
 * Stores of every width to RAM through KSEG0 and KSEG1, with a store to the
 * port (not RAM) between them in the same block.
 */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
    lui     $t0, 0x8000                 /* 0x00 */
    lui     $t1, 0x1122                 /* 0x04 */
    ori     $t1, $t1, 0x3344            /* 0x08 */
    sw      $t1, 0x1000($t0)            /* 0x0c */
    sh      $t1, 0x1006($t0)            /* 0x10 */
    sb      $t1, 0x1009($t0)            /* 0x14 */
    lui     $t2, %hi(UART_KSEG1_BASE)   /* 0x18 */
    addiu   $t2, $t2, %lo(UART_KSEG1_BASE) /* 0x1c */
    sw      $t1, UART_THR($t2)          /* 0x20: the port */
    sw      $t1, 0x1010($t0)            /* 0x24 */
    swl     $t1, 0x1021($t0)            /* 0x28 */
    lui     $t3, 0xa000                 /* 0x2c */
    sw      $t1, 0x1030($t3)            /* 0x30: RAM through KSEG1 */
    halt_here                           /* 0x34 */
