// Renders one 32-bit number as a text field.
#pragma once

#include <cstdint>

// Writes the field from buffer[0] and returns its length (at least 1); no
// byte before or after the field is written and no NUL is added. `value` is
// an unsigned magnitude; a minus sign comes from `negative` alone. The field
// is max(width, digits + sign) long, filled on the left with `padding` (zeros
// go between sign and digits), or on the right with spaces when
// `left_adjust` is set. Digit values of ten and more are letters, upper-case
// with `upper_case`. A base below 2 is taken as 10. The caller's buffer must
// hold the whole field.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                      int32_t left_adjust, char padding, int32_t upper_case);
