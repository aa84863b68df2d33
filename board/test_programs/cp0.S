/*
 * Reads Config and Status as the board set them, writes Config and reads it
 * back, writes the registers that start-up writes and two more, and leaves
 * what it read at 0x80001000: start Config, start Status, Config after the
 * write, Status after the write.
 */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
    mfc0    $t0, $16                    /* 0x00 Config */
    mfc0    $t1, $12                    /* 0x04 Status */
    lui     $t2, 0x8000                 /* 0x08 */
    ori     $t2, $t2, 0x0083            /* 0x0c */
    mtc0    $t2, $16                    /* 0x10 Config */
    mfc0    $t3, $16                    /* 0x14 Config, as just written */
    mtc0    $zero, $18                  /* 0x18 WatchLo */
    mtc0    $zero, $19                  /* 0x1c WatchHi */
    mtc0    $zero, $13                  /* 0x20 Cause */
    lui     $t4, 0x1040                 /* 0x24 */
    mtc0    $t4, $12                    /* 0x28 Status */
    ehb                                 /* 0x2c: the Status write takes effect before it is read */
    mfc0    $t5, $12                    /* 0x30 Status, as just written */
    li      $t6, 0x1234                 /* 0x34 */
    mtc0    $t6, $11                    /* 0x38 Compare */
    mtc0    $t6, $16, 2                 /* 0x3c Config2: not Config */
    lui     $t9, 0x8000                 /* 0x40 */
    sw      $t0, 0x1000($t9)            /* 0x44 */
    sw      $t1, 0x1004($t9)            /* 0x48 */
    sw      $t3, 0x1008($t9)            /* 0x4c */
    sw      $t5, 0x100c($t9)            /* 0x50 */
    halt_here                           /* 0x54 */
