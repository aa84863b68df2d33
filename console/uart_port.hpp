// The console's two accesses to the serial port. On the target
// (console/uart_port.cpp) each is one 32-bit access through KSEG1; the host
// build links a recording stand-in instead.
#pragma once

#include <cstdint>

// One 32-bit read of the line status register.
uint32_t uart_read_line_status();
// One 32-bit write of the transmit holding register.
void uart_write_transmit(uint32_t word);
