// What the two host tools' command lines share: numbers and sizes written
// the same way for both. loader-image (image/main.cpp) and boot-board
// (board/main.cpp) both take the board's RAM as --ram, so a size that one of
// them takes the other must take too. The header sits with the image tool,
// the first of the two, and holds inline code only, so that boot-board takes
// it without linking the image step (or liblzma).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

}  // namespace command_line
