// The reference kernel: a stand-in for the 15,922,389-byte operating-system
// kernel that the loader carries, made the same way on every machine with
// this build's cross toolchain and never kept in the repository.
//
// The rule:
// 1. Two directories, in this order: /usr/mips-linux-gnu/lib (the C library
//    and friends) and /usr/lib/gcc-cross/mips-linux-gnu/12 (GCC's own).
// 2. In each, the entries directly inside it (no subdirectories) that are
//    regular files, not symbolic links, whose names start with "lib" and end
//    in ".a" or ".so" or hold ".so." (libc.a, libm.so.6, libstdc++.so.6.0.30),
//    and whose contents are MIPS big-endian libraries: an ar archive
//    ("!<arch>\n") or a 32-bit big-endian ELF file for MIPS (e_machine 8).
//    That leaves out linker scripts named like libraries (libc.so,
//    libgcc_s.so) and the host's LTO plugin (liblto_plugin.so).
// 3. Within a directory, in byte-wise order of the names.
// 4. Whole files one after the other, cut at 15,922,389 bytes. Fewer bytes in
//    all is an error: nothing else is added.
//
// Two machines with the same Debian packages make the same bytes; the
// SHA-256 that the benchmark prints tells whether they did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline constexpr uint32_t kReferenceKernelBytes = 15'922'389;

struct reference_part {
    std::string path;
    uint64_t file_bytes;
    uint64_t bytes_taken;  // all of them, but for the file the cut falls in; 0 after it
};

struct reference_kernel {
    std::vector<uint8_t> bytes;
    std::vector<reference_part> parts;  // every file the rule picks, in order
    uint64_t bytes_available;           // the picked files' total
    std::string sha256;
};

// The directories of step 1.
std::vector<std::string> reference_directories();

// Makes the kernel by the rule and cuts it at `length` bytes (at most
// kReferenceKernelBytes; smaller for a quick run). Throws std::runtime_error
// when a directory cannot be read or the files hold fewer bytes.
reference_kernel make_reference_kernel(uint32_t length = kReferenceKernelBytes);

}  // namespace bench
