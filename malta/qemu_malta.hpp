// QEMU's Malta board (qemu-system-mips: a big-endian MIPS32 release 2 74Kf)
// as the tests and the benchmarks start it. QEMU loads the ELF file given to
// it and enters its entry point from its own boot code, with a0-a3 as a boot
// firmware would hand them over (argument count, argument vector, environment,
// RAM size). Its three serial ports go to files: the first, ttyS0, is Linux's
// console; the third, the CBUS UART at physical 0x1F000900, is the loader's
// when it is built for Malta's port.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace malta {

enum class port { ttys0, cbus };

// What Linux prints on ttyS0: its first line begins with the banner, and a
// boot without a root file system ends in the panic.
inline constexpr const char* kLinuxBanner = "Linux version";
inline constexpr const char* kRootFsPanic = "VFS: Unable to mount root fs";

// A text to watch for on one port while QEMU runs.
struct mark {
    port on;
    std::string text;
};

struct run_settings {
    std::string qemu;       // the qemu-system-mips program
    std::string kernel;     // the ELF file QEMU loads and enters
    std::string directory;  // where the ports' files and QEMU's own messages go (it must exist)
    std::string command_line = "console=ttyS0 panic=-1";
    uint32_t ram_mib = 256;
    // Log the processor's registers each time execution enters 0x80060000,
    // the loader's entry and, later, the kernel's (QEMU's -d cpu).
    bool trace_entries = false;
    double limit_seconds = 120;  // QEMU is stopped when it has not ended by then
    std::vector<mark> marks;     // each one's first sighting is timed
    // Stop QEMU `linger_seconds` after this mark was first seen.
    std::optional<size_t> stop_after_mark;
    double linger_seconds = 0;
};

struct run_result {
    bool ended_by_itself = false;  // QEMU exited before it was stopped
    int exit_status = -1;          // its exit status when it ended by itself
    double seconds = 0;            // from the start until QEMU ended or was stopped
    std::vector<std::optional<double>> mark_seconds;  // parallel to run_settings::marks
    std::string ttys0;             // every byte on the first serial port
    std::string cbus;              // every byte on the CBUS UART
    std::string qemu_output;       // QEMU's own standard output and error
    // a0-a3 each time execution entered 0x80060000 (only with trace_entries).
    std::vector<std::array<uint32_t, 4>> entries;
};

// The command that run() starts, as words (no shell is involved).
std::vector<std::string> command(const run_settings& settings);

// Starts QEMU and watches it until it ends, the limit is reached or the
// stop mark has lingered. Throws std::runtime_error when QEMU cannot start.
// QEMU is killed when the thread that called run() ends, however it ends,
// so that a killed test leaves no QEMU behind.
run_result run(const run_settings& settings);

// a0-a3 of each entry traced in QEMU's -d cpu log: one register dump per
// entry, from its "pc=" line up to the next. QEMU now and then logs one
// entry twice, byte for byte, when the block is interrupted before its first
// instruction ran; a block that repeats the one just before it exactly is
// that and not an entry of its own. Throws std::runtime_error when the log
// holds anything else, or a dump without a0-a3.
std::vector<std::array<uint32_t, 4>> entries_in_log(const std::string& log);

// What a failing check shows: how the run ended, QEMU's words and the tail of
// each port.
std::string describe(const run_result& result);

}  // namespace malta
