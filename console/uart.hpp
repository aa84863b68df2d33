// The serial console: the loader's only output.
#pragma once

#include <cstdint>

// Sends one character: waits for an empty transmit holding register, stores
// the character widened with its sign, and waits until the port has taken it.
void uart_put_byte(int8_t character);

// Sends `length` bytes from `run`, each line feed followed by a carriage
// return. A one-byte run holding NUL, and a length of 0 or below, send
// nothing. `context` is ignored (every caller passes 0).
void console_write(uint32_t context, const char* run, int32_t length);
