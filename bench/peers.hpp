// The encoders that the image step is compared with, run as programs: the
// LZMA SDK's own (Debian's lzma_alone) and xz in its LZMA-alone format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// A program looked up in PATH, or nothing.
std::optional<std::string> find_program(const std::string& name);

struct program_run {
    int status = -1;         // exit status, 128 + signal when killed
    double wall_seconds = 0;
    double cpu_seconds = 0;  // user + system of the child
};

// Runs `arguments` (no shell) with its standard output sent to `stdout_path`
// (or /dev/null when empty) and its standard error to /dev/null.
program_run run_program(const std::vector<std::string>& arguments, const std::string& stdout_path = {});

// Bytes in a file, or -1.
int64_t file_bytes(const std::string& path);

// The average load of the last minute, as /proc/loadavg has it.
double load_average();

}  // namespace bench
