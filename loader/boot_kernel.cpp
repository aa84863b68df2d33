// boot_kernel: the loader's main flow, from start-up's jump to the jump into
// the kernel or a halt.
#include <cstdint>

#include "console/lp_print.hpp"
#include "loader/boot_texts.hpp"
#include "startup/hardware.hpp"
#include "startup/layout.hpp"
#include "startup/memory_map.hpp"
#include "unpack/stream.hpp"

namespace {

[[noreturn]] void halt_after_message() {
    console_printf(text_halted);
    halt();
}

uint32_t address_word(const uint8_t* address) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)); }

}  // namespace

// Entered once, by start-up's register jump, with the image at its run
// address, the stack set and the data area zeroed. a0-a3 are the boot
// firmware's words for the kernel; they are held and handed on unchanged.
extern "C" [[noreturn]] void boot_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    console_printf(text_banner);
    console_printf(text_notice);

    // The kernel is decoded over the image as the firmware loaded it.
    kernel_address = reinterpret_cast<uint8_t*>(memory_map::kKernelAddress);
    stream_cursor = stream_start;
    stream_remaining = static_cast<uint32_t>(image_end - stream_start);

    properties_block block;
    read_stream_header(block);
    if (!accept_stream_properties(block)) {
        console_printf(text_bad_properties);
        halt_after_message();
    }
    // A larger kernel would be decoded over the running loader and its stream.
    if (kernel_size > memory_map::kMaxKernelBytes) {
        console_printf(text_kernel_too_large, kernel_size, memory_map::kMaxKernelBytes);
        halt_after_message();
    }

    console_printf(text_decompressing);
    set_up_decoder();
    if (!decode_stream()) {
        console_printf(text_failed);
        console_printf(text_data_error);
        halt_after_message();
    }
    console_printf(text_done);

    // The kernel runs from the image at once: its lines must be in memory and
    // not stale in the instruction cache. Over the header's size, not the
    // count decoded; no barrier follows.
    flush_cache_range(address_word(kernel_address), kernel_size);
    console_printf(text_starting, address_word(kernel_address));
    jump_to_kernel(a0, a1, a2, a3, kernel_address);
}
