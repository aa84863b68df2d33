// Where the console's 16550 lies and how its registers are spaced: build-time
// settings (LOADER_UART_BASE, LOADER_UART_SPACING), so that the loader can be
// built for a machine whose port lies elsewhere. Shared by the target's port
// access and the emulated board, which models the port at the same place.
#pragma once

#include <cstdint>

#ifndef LOADER_UART_BASE
#define LOADER_UART_BASE 0x18020000u  // physical address of register 0
#endif
#ifndef LOADER_UART_SPACING
#define LOADER_UART_SPACING 4u        // bytes from one register to the next
#endif

namespace uart_registers {

inline constexpr uint32_t kPhysicalBase = LOADER_UART_BASE;
inline constexpr uint32_t kSpacing = LOADER_UART_SPACING;
// KSEG1: unmapped and uncached, so every access reaches the device in order.
inline constexpr uint32_t kKseg1 = 0xa0000000u;
inline constexpr uint32_t kUncachedBase = kKseg1 + kPhysicalBase;

inline constexpr uint32_t kRegisterCount = 8;  // a 16550 has eight registers
inline constexpr uint32_t kTransmitHoldingOffset = 0 * kSpacing;  // register 0, THR
inline constexpr uint32_t kLineStatusOffset = 5 * kSpacing;       // register 5, LSR
inline constexpr uint32_t kLineStatusTransmitEmpty = 0x20;        // LSR bit 5, THRE

// The same rules are checked when the build is configured
// (cmake/console_port.cmake), where a wrong setting is told with its rule.
static_assert(uint64_t{kPhysicalBase} + uint64_t{kRegisterCount} * kSpacing <= 0x20000000u,
              "all of the port's registers must be reachable through KSEG1");
static_assert(kPhysicalBase % 4 == 0 && kSpacing % 4 == 0 && kSpacing != 0,
              "every port access is one aligned 32-bit word");

}  // namespace uart_registers
