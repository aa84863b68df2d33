// One boot of an image on the emulated board with the loader's instructions
// counted per routine, and the routines grouped into the phases of a boot.
// The routines come from the linked loader's symbol table (value and size);
// start-up runs at the load address and the rest at the run address, so
// start-up's ranges are given at the load address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/loader_link.hpp"

namespace bench {

enum class phase {
    startup_copy,         // start-up's copy of the image, copy_image up to maintain_copy
    startup_maintenance,  // its cache maintenance over the copy and the sync, up to zero_data_area
    startup_rest,         // the rest of start-up
    header,               // next_stream_byte, the header, the property test and split, the set-up
    decoding,             // lzma_decode, decode_stream, the SDK decoder, memcpy
    kernel_maintenance,   // flush_cache_range over the kernel
    console,              // console_printf, lp_Print, format_number, console_write, uart_put_byte, the port
    boot_kernel,          // boot_kernel itself
    other,                // any other routine, and instructions outside every symbol
};
inline constexpr int kPhaseCount = 9;

const char* phase_name(phase p);
// Which routines make up the phase, for the tables.
const char* phase_members(phase p);

// A routine of the linked loader, by its demangled name without parameters.
struct routine {
    std::string name;
    phase group;
    uint32_t address;  // where it runs
    uint32_t bytes;
    uint64_t instructions = 0;  // executed in the boot
};

// The loader's routines; start-up cut in three by its labels copy_image,
// maintain_copy and zero_data_area. Throws std::runtime_error when a symbol
// that the split needs is missing.
std::vector<routine> routines_of(const elf32::file& loader);

// Bytes of the LZMA SDK decoder's code (its Lzma* routines) in the link.
uint32_t decoder_code_bytes(const elf32::file& loader);

struct boot_result {
    bool as_expected = false;      // jumped to the kernel, console as it should be, kernel decoded exactly
    std::string problem;           // what was not, otherwise empty
    uint64_t loader_instructions = 0;
    uint64_t phase_instructions[kPhaseCount] = {};
    std::vector<routine> routines;  // with their counts (empty without counting)
    uint32_t kernel_bytes = 0;
    uint64_t copy_lines = 0;        // cache lines maintained by start-up
    uint64_t kernel_lines = 0;      // and over the kernel
    uint64_t console_bytes = 0;
    double load_seconds = 0;        // placing the executable in the board's RAM
    double run_seconds = 0;         // the emulated run alone
};

// Boots `executable` (made from `kernel` with `linked`) and checks the boot.
// With `count_routines` every routine is a counting region of the board;
// without, the board runs as the tests run it.
boot_result boot(const std::vector<uint8_t>& executable, const loader_link::linked& linked,
                 const std::vector<uint8_t>& kernel, bool count_routines);

}  // namespace bench
