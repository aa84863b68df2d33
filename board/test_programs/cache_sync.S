/* Cache instructions with offsets of every kind from one base, and a sync. */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
    lui     $t0, 0x8010                 /* 0x00 */
    cache   0x15, 0($t0)                /* 0x04 */
    cache   0x10, 0($t0)                /* 0x08 */
    cache   0x15, 0x20($t0)             /* 0x0c */
    cache   0x10, -0x20($t0)            /* 0x10 */
    sync                                /* 0x14 */
    cache   0x15, 0x7fe0($t0)           /* 0x18 */
    cache   0x10, -0x8000($t0)          /* 0x1c */
    addiu   $t0, $t0, 0x40              /* 0x20 */
    cache   0x15, 0($t0)                /* 0x24: the base as it stands when the instruction runs */
    halt_here                           /* 0x28 */
