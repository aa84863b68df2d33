// What the two host tools' command lines share: numbers and sizes written
// the same way for both, and input files read whole with errors that name
// them. loader-image (image/main.cpp) and boot-board (board/main.cpp) both
// take the board's RAM as --ram, so a size that one of them takes the other
// must take too. The header sits with the image tool, the first of the two,
// and holds inline code only, so that boot-board takes it without linking
// the image step (or liblzma).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

// A number as both tools take it: decimal digits, or hexadecimal digits after
// 0x or 0X; with `size_suffixes`, optionally followed by K, k or KiB (times
// 1024) or M, m or MiB (times 1048576), as both --help texts say. Nothing for
// any other text (a sign, a space, another suffix, no digits) or a value
// above UINT64_MAX.
inline std::optional<uint64_t> parse_number(std::string_view text, bool size_suffixes) {
    uint64_t scale = 1;
    if (size_suffixes) {
        struct suffix {
            std::string_view text;
            uint64_t scale;
        };
        constexpr suffix suffixes[] = {{"KiB", 1u << 10}, {"MiB", 1u << 20}, {"K", 1u << 10},
                                       {"k", 1u << 10},   {"M", 1u << 20},   {"m", 1u << 20}};
        for (const suffix& s : suffixes) {
            if (text.size() > s.text.size() && text.substr(text.size() - s.text.size()) == s.text) {
                text.remove_suffix(s.text.size());
                scale = s.scale;
                break;
            }
        }
    }
    uint64_t base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (UINT64_MAX - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    if (value > UINT64_MAX / scale) {
        return std::nullopt;
    }
    return value * scale;
}

// An input that cannot be read; the message starts with its path.
struct unreadable_input : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole of a regular file, or of a pipe (what /dev/stdin or a shell's
// process substitution gives), read to its end. Anything else is refused
// before a byte is read: a directory cannot be read as bytes, and a device
// may never end (/dev/zero) or not hold a file at all.
inline std::vector<uint8_t> read_input_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw unreadable_input(path + ": cannot open: " + std::strerror(errno));
    }
    auto fail = [&](const std::string& why) {
        close(fd);
        throw unreadable_input(path + ": " + why);
    };
    struct stat status;
    if (fstat(fd, &status) != 0) {
        fail(std::string("cannot read: ") + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
        const char* kind = S_ISDIR(status.st_mode)    ? "a directory"
                           : S_ISCHR(status.st_mode)  ? "a character device"
                           : S_ISBLK(status.st_mode)  ? "a block device"
                           : S_ISSOCK(status.st_mode) ? "a socket"
                                                      : "a special file";
        fail(std::string("is ") + kind + ", not a file");
    }
    std::vector<uint8_t> bytes;
    if (S_ISREG(status.st_mode)) {
        bytes.reserve(static_cast<size_t>(status.st_size));
    }
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(fd);
    return bytes;
}

}  // namespace command_line
