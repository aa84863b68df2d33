/*
 * Links a raw program for the board at the kernel address, 0x80060000: code
 * first, its texts after it, entered at its first byte. Used for the demo
 * kernel and for the board's test programs; objcopy -O binary turns the
 * result into the bytes that are placed there.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(program_start)

SECTIONS
{
    . = 0x80060000;
    .text : {
        program_start = .;
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        program_end = .;
    } =0

    /* A raw program has no initialised or zeroed data of its own. */
    .forbidden (NOLOAD) : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON) }

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) *(.mdebug.*)
    }
}

ASSERT(SIZEOF(.forbidden) == 0, "raw program: no .data or .bss allowed")
