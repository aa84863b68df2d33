// The addresses that startup/loader.ld defines, as the C++ code sees them.
//
// On the target every name below is a linker symbol at a fixed run address,
// reached with absolute (lui/addiu) addressing; nothing is relocated at run
// time. The host build of the same code defines them as ordinary objects in
// the test support code, which is why the address-holding words are pointers
// here: 32 bits wide on the target, host-sized on the host.
#pragma once

#include <cstdint>

// lc, lp and pb as full words, followed by the address of the counters: the
// layout of the LZMA decoder's parameter record, four words of the data area.
struct decoder_properties {
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
    uint32_t* probabilities;
};

extern "C" {

// The running image: its first byte (the run address), the stream header's
// first byte and one past the stream's last byte.
extern const uint8_t image_start[];
extern const uint8_t stream_start[];
extern const uint8_t image_end[];

// The data area, eight words zeroed by start-up, in this order.
extern uint32_t stream_remaining;        // stream bytes not yet read
extern const uint8_t* stream_cursor;     // the next stream byte
extern struct decoder_properties decoder_properties;
extern uint32_t kernel_size;             // low half of the header's size
extern uint8_t* kernel_address;          // where the kernel is decoded and entered

// The decoder's counters, directly above the stack.
extern uint32_t probability_area[];
}

#if defined(__mips__)
static_assert(sizeof(void*) == 4, "the data area holds 32-bit addresses");
static_assert(sizeof(struct decoder_properties) == 16, "four data-area words");
#endif
