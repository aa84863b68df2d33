// The loader's printf-style output.
#pragma once

#include <cstdint>

// Walks the NUL-terminated `format` and sends it to console_write piece by
// piece: each literal run straight from the format (an empty one too), each
// converted field from a 256-byte buffer on the stack, then a one-byte NUL run
// as the end call. Each directive that takes a value consumes the next 32-bit
// word from `words`. A literal run or a field of more than 256 characters
// sends only "fatal error in lp_Print!" and halts.
//
// Directive: '%', then optionally and in this order 'l' (ignored), '-' (left
// adjust), '0' (zero padding), a decimal width, a precision ('.' and digits,
// ignored), then the conversion character: b o O u U d D x X take a number,
// c a character, s the address of a string; NUL drops the directive; any
// other byte is sent alone.
void lp_Print(const char* format, const uint32_t* words);

// The word list that a message without argument words hands over: a real
// word, so that a directive in such a format reads 0 instead of address 0.
inline constexpr uint32_t kNoArgumentWords[1] = {0};

// The road of every message of the boot flow: lays its argument words out in
// order in memory and hands them, with the format, to lp_Print.
template <typename... Words>
inline void console_printf(const char* format, Words... words) {
    static_assert(((sizeof(Words) == 4) && ...), "console_printf takes 32-bit words");
    if constexpr (sizeof...(Words) == 0) {
        lp_Print(format, kNoArgumentWords);
    } else {
        const uint32_t list[] = {static_cast<uint32_t>(words)...};
        lp_Print(format, list);
    }
}
