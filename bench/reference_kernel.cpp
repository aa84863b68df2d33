/*
 * Builds a repeatable block of bytes by joining the cross toolchain's library files and hashing
 * the result. Each directory is listed, sorted and filtered, first by name and file type and then
 * by content, and what passes is appended until the wanted length is reached. Files after the cut
 * are still read and counted, so the list of parts and the total describe the whole selection
 * whatever length was asked for.
 */
#include "bench/reference_kernel.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bench/sha256.hpp"

namespace bench {

namespace {

namespace fs = std::filesystem;

bool named_like_a_library(const std::string& name) {
    auto ends_with = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    return name.rfind("lib", 0) == 0 && (ends_with(".a") || ends_with(".so") || name.find(".so.") != std::string::npos);
}

// Tells a library by its leading bytes, so a text file with a library's name is turned down. The
// size tests come first and keep the indexing in bounds for short or empty files.
bool is_mips_big_endian_library(const std::vector<uint8_t>& b) {
    static const char kArchive[] = "!<arch>\n";
    if (b.size() >= 8 && std::memcmp(b.data(), kArchive, 8) == 0) {
        return true;
    }
    // ELF magic, ELFCLASS32, ELFDATA2MSB, e_machine EM_MIPS (big-endian at 18).
    return b.size() >= 20 && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F' && b[4] == 1 && b[5] == 2 &&
           b[18] == 0 && b[19] == 8;
}

std::vector<uint8_t> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A failed open sets the fail bit without the end-of-file bit, so it throws here instead of
    // passing for an empty file.
    if (!in.eof() && in.fail()) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

}  // namespace

std::vector<std::string> reference_directories() {
    return {"/usr/mips-linux-gnu/lib", "/usr/lib/gcc-cross/mips-linux-gnu/12"};
}

reference_kernel make_reference_kernel(uint32_t length) {
    // This limit, with the total checked at the end, ensures that the result holds exactly
    // `length` bytes.
    if (length > kReferenceKernelBytes) {
        throw std::runtime_error("the reference kernel has at most " + std::to_string(kReferenceKernelBytes) + " bytes");
    }
    reference_kernel kernel;
    kernel.bytes_available = 0;
    for (const std::string& directory : reference_directories()) {
        std::vector<std::string> names;
        std::error_code error;
        // If the directory cannot be opened, the iterator equals the end and the loop is skipped;
        // `error` is then checked below.
        for (const auto& entry : fs::directory_iterator(directory, error)) {
            names.push_back(entry.path().filename().string());
        }
        if (error) {
            throw std::runtime_error("cannot list " + directory + ": " + error.message());
        }
        // Directory iteration has no set order, and the order decides both the bytes and where the
        // cut falls.
        std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
        for (const std::string& name : names) {
            const std::string path = directory + "/" + name;
            struct stat info {};
            // lstat does not follow links, so a symbolic link fails the regular file test and its
            // target is not added a second time under that name.
            if (!named_like_a_library(name) || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                continue;
            }
            const std::vector<uint8_t> contents = read_whole(path);
            if (!is_mips_big_endian_library(contents)) {
                continue;
            }
            // This cannot wrap, since no step adds more than the room left. With a length of 1000
            // and 900 bytes held, a 300-byte file gives 100 and later files give 0.
            const uint64_t room = length - kernel.bytes.size();
            const uint64_t taken = std::min<uint64_t>(room, contents.size());
            kernel.bytes.insert(kernel.bytes.end(), contents.begin(), contents.begin() + static_cast<long>(taken));
            kernel.parts.push_back({path, contents.size(), taken});
            kernel.bytes_available += contents.size();
        }
    }
    // Compared with the full size, not `length`, so a short run also fails on an incomplete
    // toolchain.
    if (kernel.bytes_available < kReferenceKernelBytes) {
        throw std::runtime_error("the cross toolchain's libraries hold " + std::to_string(kernel.bytes_available) +
                                 " bytes, fewer than the reference kernel's " +
                                 std::to_string(kReferenceKernelBytes) + "; is the cross toolchain installed?");
    }
    kernel.sha256 = sha256_hex(kernel.bytes);
    return kernel;
}

}  // namespace bench
