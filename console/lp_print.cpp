#include "lp_print.hpp"

#include "format_number.hpp"
#include "startup/hardware.hpp"
#include "texts.hpp"
#include "uart.hpp"

namespace {

// The longest literal run and the longest field that go out; anything longer
// ends the loader with the fatal message.
constexpr int32_t kLongestPiece = 256;
constexpr int32_t kFatalMessageLength = 24;

[[noreturn]] void fatal_overlong_piece() {
    console_write(0, text_fatal, kFatalMessageLength);
    halt();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int32_t string_length_up_to_limit(const char* s) {
    // Counting stops one past the limit: any longer string is fatal alike.
    int32_t length = 0;
    while (length <= kLongestPiece && s[length] != '\0') {
        ++length;
    }
    return length;
}

struct number_conversion {
    uint32_t base;
    bool is_signed;
    bool upper_case;
};

bool numeric_conversion(char conversion, number_conversion& out) {
    switch (conversion) {
        case 'b': out = {2, false, false}; return true;
        case 'o': case 'O': out = {8, false, false}; return true;
        case 'u': case 'U': out = {10, false, false}; return true;
        case 'd': case 'D': out = {10, true, false}; return true;
        case 'x': out = {16, false, false}; return true;
        case 'X': out = {16, false, true}; return true;
        default: return false;
    }
}

}  // namespace

void lp_Print(const char* format, const uint32_t* words) {
    char field[kLongestPiece];
    const char* cursor = format;

    for (;;) {
        // Literal run up to the next directive or the end, sent straight from
        // the format, also when it is empty.
        const char* run = cursor;
        while (*cursor != '%' && *cursor != '\0') {
            ++cursor;
        }
        const int32_t run_length = static_cast<int32_t>(cursor - run);
        if (run_length > kLongestPiece) {
            fatal_overlong_piece();
        }
        console_write(0, run, run_length);

        if (*cursor == '\0') {
            console_write(0, text_empty, 1);
            return;
        }

        // Directive: each element optional, at most once, in this order.
        ++cursor;
        if (*cursor == 'l') {
            ++cursor;
        }
        bool left_adjust = false;
        if (*cursor == '-') {
            left_adjust = true;
            ++cursor;
        }
        char padding = ' ';
        if (*cursor == '0') {
            padding = '0';
            ++cursor;
        }
        uint32_t width_bits = 0;  // modulo 2^32, read as signed below
        while (is_digit(*cursor)) {
            width_bits = width_bits * 10 + static_cast<uint32_t>(*cursor - '0');
            ++cursor;
        }
        const int32_t width = static_cast<int32_t>(width_bits);
        if (*cursor == '.') {
            ++cursor;
            while (is_digit(*cursor)) {
                ++cursor;
            }
        }
        const char conversion = *cursor;

        number_conversion number{};
        if (numeric_conversion(conversion, number)) {
            const uint32_t word = *words++;
            const bool negative = number.is_signed && (word & 0x80000000u) != 0;
            const uint32_t value = negative ? 0u - word : word;
            if (width > kLongestPiece) {
                fatal_overlong_piece();
            }
            const int32_t length = format_number(field, value, number.base, negative, width, left_adjust,
                                                 padding, number.upper_case);
            console_write(0, field, length);
        } else if (conversion == 'c') {
            const char character = static_cast<char>(*words++ & 0xffu);
            const int32_t length = width == 0 ? 1 : width;
            if (length > kLongestPiece) {
                fatal_overlong_piece();
            }
            // A width made negative by the 32-bit arithmetic builds nothing;
            // console_write then sends nothing for the negative length.
            if (length > 0) {
                const int32_t at = left_adjust ? 0 : length - 1;
                for (int32_t i = 0; i < length; ++i) {
                    field[i] = ' ';
                }
                field[at] = character;
            }
            console_write(0, field, length);
        } else if (conversion == 's') {
            const char* string = reinterpret_cast<const char*>(static_cast<uintptr_t>(*words++));
            const int32_t string_length = string_length_up_to_limit(string);
            const int32_t length = width > string_length ? width : string_length;
            if (length > kLongestPiece) {
                fatal_overlong_piece();
            }
            const int32_t start = left_adjust ? 0 : length - string_length;
            for (int32_t i = 0; i < length; ++i) {
                field[i] = ' ';
            }
            for (int32_t i = 0; i < string_length; ++i) {
                field[start + i] = string[i];
            }
            console_write(0, field, length);
        } else if (conversion != '\0') {
            // No conversion of ours: the character alone, from the format.
            console_write(0, cursor, 1);
        }

        // Scanning resumes after the conversion character; a directive cut
        // off by the format's end resumes at the NUL, which ends the format.
        if (conversion != '\0') {
            ++cursor;
        }
    }
}
