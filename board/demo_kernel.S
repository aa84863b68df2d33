/*
 * demo_kernel: a stand-in for the operating-system kernel, small enough to
 * carry in a test image. Entered at its first byte at 0x80060000, as the
 * loader enters the kernel, it prints one line with the four argument
 * registers that it received,
 *
 *   Demo kernel: a0=xxxxxxxx a1=xxxxxxxx a2=xxxxxxxx a3=xxxxxxxx
 *
 * through the console 16550 (polling the line status before each byte,
 * 32-bit accesses through KSEG1, the line feed followed by a carriage return),
 * then halts with a branch to itself. It needs no stack and no memory of its
 * own, and reads a0-a3 without ever writing them, so the line shows exactly
 * what the loader handed over.
 *
 * Registers:
 *   a0-a3  the hand-off, read only
 *   t0     the port's register 0, uncached
 *   t1     line status
 *   t2     text cursor
 *   t3     the byte being sent
 *   t4     the word being printed in hex, shifted a nibble at a time
 *   t5     nibbles left
 *   t6     scratch: is the nibble a decimal digit
 */
#ifndef PROGRAM_UART_BASE
#error "PROGRAM_UART_BASE (physical address of the port's register 0) must be defined"
#endif
#ifndef PROGRAM_UART_SPACING
#error "PROGRAM_UART_SPACING (bytes between the port's registers) must be defined"
#endif

#define UART_KSEG1_BASE (0xa0000000 + PROGRAM_UART_BASE)
#define UART_THR (0 * PROGRAM_UART_SPACING) /* transmit holding register */
#define UART_LSR (5 * PROGRAM_UART_SPACING) /* line status register */
#define LSR_THR_EMPTY 0x20

/* Send the low byte of \byte, once the transmit holding register is empty. */
.macro put_byte byte
.Lwait\@:
    lw      $t1, UART_LSR($t0)
    andi    $t1, $t1, LSR_THR_EMPTY
    beqz    $t1, .Lwait\@
    sw      \byte, UART_THR($t0)
.endm

/* Send the NUL-terminated text at \text. */
.macro put_text text
    la      $t2, \text
.Lnext\@:
    lbu     $t3, 0($t2)
    beqz    $t3, .Ldone\@
    put_byte $t3
    addiu   $t2, $t2, 1
    b       .Lnext\@
.Ldone\@:
.endm

/* Send \word as eight lower-case hexadecimal digits. */
.macro put_hex word
    move    $t4, \word
    li      $t5, 8
.Lnibble\@:
    srl     $t3, $t4, 28
    sltiu   $t6, $t3, 10
    addiu   $t3, $t3, '0'
    bnez    $t6, .Ldigit\@
    addiu   $t3, $t3, 'a' - '0' - 10
.Ldigit\@:
    put_byte $t3
    sll     $t4, $t4, 4
    addiu   $t5, $t5, -1
    bnez    $t5, .Lnibble\@
.endm

    .section .text.entry, "ax", @progbits
    .globl  demo_kernel
    .type   demo_kernel, @function
    .ent    demo_kernel
demo_kernel:
    li      $t0, UART_KSEG1_BASE
    put_text text_a0
    put_hex $a0
    put_text text_a1
    put_hex $a1
    put_text text_a2
    put_hex $a2
    put_text text_a3
    put_hex $a3
    put_text text_end
    .set    push
    .set    noreorder
1:  b       1b                              /* the end: nothing leaves this loop */
     nop                                    /* delay slot: nothing to do */
    .set    pop
    .end    demo_kernel
    .size   demo_kernel, . - demo_kernel

    .section .rodata.demo_kernel, "a", @progbits
text_a0:  .asciz "Demo kernel: a0="
text_a1:  .asciz " a1="
text_a2:  .asciz " a2="
text_a3:  .asciz " a3="
text_end: .asciz "\n\r"
