/*
 * Writes "ok", a line feed and a carriage return to the console, polling the
 * line status before each byte. Variant 1 then makes accesses that no
 * console output needs (a byte read of the line status, a word read of the
 * receive buffer, a word write to the interrupt enable register and a byte
 * write to the transmit holding register), which the board must tell apart.
 */
#include "program.inc"
    .set    noreorder
    .section .text.entry, "ax", @progbits
    dispatch

    .org    0x100                       /* variant 0 */
    lui     $t0, %hi(UART_KSEG1_BASE)
    addiu   $t0, $t0, %lo(UART_KSEG1_BASE)
    put_char 'o'
    put_char 'k'
    put_char '\n'
    put_char '\r'
    halt_here

    .org    0x200                       /* variant 1 */
    lui     $t0, %hi(UART_KSEG1_BASE)
    addiu   $t0, $t0, %lo(UART_KSEG1_BASE)
    put_char 'o'
    lbu     $t2, UART_LSR + 3($t0)
    lw      $t2, UART_THR($t0)
    sw      $t2, UART_IER($t0)
    li      $t2, 'x'
    sb      $t2, UART_THR + 3($t0)
    halt_here
