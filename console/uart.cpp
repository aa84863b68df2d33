#include "uart.hpp"

#include "uart_port.hpp"
#include "uart_registers.hpp"

namespace {

void wait_for_empty_transmitter() {
    while ((uart_read_line_status() & uart_registers::kLineStatusTransmitEmpty) == 0) {
    }
}

}  // namespace

void uart_put_byte(int8_t character) {
    // The wait comes first on every call, even right after the previous call
    // saw the register empty: read, write, read.
    wait_for_empty_transmitter();
    uart_write_transmit(static_cast<uint32_t>(static_cast<int32_t>(character)));
    wait_for_empty_transmitter();
}

void console_write(uint32_t /*context*/, const char* run, int32_t length) {
    // The formatter ends every format with a one-byte run holding NUL, which
    // must not reach the line.
    if (length == 1 && run[0] == '\0') {
        return;
    }
    if (length <= 0) {
        return;
    }
    for (int32_t i = 0; i < length; ++i) {
        const int8_t byte = static_cast<int8_t>(run[i]);
        uart_put_byte(byte);
        if (byte == '\n') {
            uart_put_byte('\r');
        }
    }
}
