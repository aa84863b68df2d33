/*
 * The loader's memory map. Links the loader at its run address with, in this
 * order, start-up's code, the rest of the code, the console texts and the
 * carried stream as the image's last bytes, and places from the image's end
 * the data area, the stack and the decoder's counters.
 *
 * Every address below is defined here once. The code forms them as absolute
 * addresses (see startup/layout.hpp); startup/memory_map.hpp states the same
 * rule as a calculation, and the tests hold the two against each other.
 *
 * Input: the loader's objects (start-up in section .startup, console texts in
 * .texts.NN, sorted by NN) and one object whose section .stream holds the
 * LZMA-alone stream.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

/* Where the boot firmware loads the image; read by nothing in the code,
 * which finds its loaded copy by the position test. */
load_address = 0x80060000;
/* Where the image runs: the destination of start-up's copy. */
run_address = 0x81800000;

SECTIONS
{
    . = run_address;

    .image : {
        image_start = .;            /* start-up: copy destination, start of its cache maintenance */
        KEEP(*(.startup))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        texts_start = .;
        KEEP(*(SORT_BY_NAME(.texts.*)))
        . = ALIGN(4);               /* each text ends on a word boundary, the last one too */
        stream_start = .;           /* boot flow: the first stream_cursor */
        KEEP(*(.stream))
        image_end = .;              /* boot flow: with stream_start, the first stream_remaining */
    } =0

    /* The data area: eight words at the first multiple of 8 at or after the
     * image's end, zeroed by start-up. The copy runs up to its start. The
     * stack lies a fixed distance above it, so this alignment keeps the
     * initial stack pointer 8-byte aligned, as o32 code expects, whatever the
     * stream's length. */
    data_area_start = ALIGN(image_end, 8);
    stream_remaining = data_area_start + 0;
    stream_cursor = data_area_start + 4;
    decoder_properties = data_area_start + 8;   /* lc, lp, pb, counter address */
    kernel_size = data_area_start + 24;
    kernel_address = data_area_start + 28;
    data_area_end = data_area_start + 32;

    /* The stack, 8 KiB above the data area, growing down; the first frame
     * starts 16 bytes below the top (o32 argument area). */
    stack_top = data_area_end + 8192;
    initial_stack_pointer = stack_top - 16;

    /* The decoder's counters, 1846 + (768 << (lc + lp)) words from the
     * stack's top; their end depends on the stream's properties and is worked
     * out by the decoder set-up. */
    probability_area = stack_top;

    /* The loader keeps no state but the data area: no initialised or zeroed
     * statics, no constructors, no global offset table. */
    .forbidden (NOLOAD) : {
        *(.data .data.* .sdata .sdata.* .lit4 .lit8)
        *(.bss .bss.* .sbss .sbss.* .scommon COMMON)
        *(.init_array* .fini_array* .ctors* .dtors* .preinit_array*)
        *(.got .got.* .got.plt .plt)
    }

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes)
        *(.mdebug.*) *(.eh_frame*) *(.rel.dyn)
    }
}

ASSERT(SIZEOF(.forbidden) == 0,
       "loader: no .data, .bss, constructors or GOT allowed; the data area is the only state")
ASSERT(startup == image_start, "loader: startup must be the image's first instruction")
ASSERT(image_start == run_address, "loader: the image must start at the run address")
ASSERT(data_area_start - image_start <= run_address - load_address,
       "loader: the image does not fit below the run address")
