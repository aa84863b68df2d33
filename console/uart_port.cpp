// The serial port's registers as the target reaches them.
#include "uart_port.hpp"

#include "uart_registers.hpp"

namespace {

volatile uint32_t& port_register(uint32_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(uart_registers::kUncachedBase + offset);
}

}  // namespace

uint32_t uart_read_line_status() { return port_register(uart_registers::kLineStatusOffset); }

void uart_write_transmit(uint32_t word) { port_register(uart_registers::kTransmitHoldingOffset) = word; }
