#include "format_number.hpp"

namespace {

char digit_character(uint32_t digit, bool upper_case) {
    if (digit < 10) {
        return static_cast<char>('0' + digit);
    }
    return static_cast<char>((upper_case ? 'A' : 'a') + (digit - 10));
}

void fill(char* buffer, int32_t from, int32_t to_exclusive, char with) {
    for (int32_t i = from; i < to_exclusive; ++i) {
        buffer[i] = with;
    }
}

}  // namespace

int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                      int32_t left_adjust, char padding, int32_t upper_case) {
    if (base < 2) {
        base = 10;  // no caller passes it; a base of 0 or 1 would never end
    }

    // Digits, least significant first, straight into the caller's buffer;
    // one reversal below puts the field in order, so no scratch is needed.
    int32_t length = 0;
    for (;;) {
        const uint32_t quotient = value / base;
        buffer[length++] = digit_character(value - quotient * base, upper_case != 0);
        if (value < base) {
            break;
        }
        value = quotient;
    }
    if (negative != 0) {
        buffer[length++] = '-';
    }

    const int32_t number_length = length;
    const int32_t field_length = width > number_length ? width : number_length;

    int32_t reverse_last;
    if (left_adjust != 0) {
        // Spaces after the number, whatever the padding character; they stay
        // where they are when the number is reversed.
        fill(buffer, number_length, field_length, ' ');
        reverse_last = number_length - 1;
    } else if (negative != 0 && padding == '0') {
        // Zeros go between the sign and the digits: they overwrite the sign,
        // which moves to the far end and comes first after the reversal.
        fill(buffer, number_length - 1, field_length - 1, '0');
        buffer[field_length - 1] = '-';
        reverse_last = field_length - 1;
    } else {
        fill(buffer, number_length, field_length, padding);
        reverse_last = field_length - 1;
    }

    for (int32_t i = 0; i < reverse_last - i; ++i) {
        const char swapped = buffer[i];
        buffer[i] = buffer[reverse_last - i];
        buffer[reverse_last - i] = swapped;
    }
    return field_length;
}
