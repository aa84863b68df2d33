/*
 * Answers the loader's hardware calls by logging them in shared state that tests read back. Port
 * reads and writes share one log in call order; cache flushes have their own list, so the order
 * between the two is not kept. The state lasts for the whole process, so reset() must separate one
 * scenario from the next.
 */
#include "recording_hardware.hpp"

#include "console/uart_port.hpp"
#include "startup/hardware.hpp"

namespace recorder {

namespace {
constexpr uint32_t kLineStatusIdle = 0x60;
}

port_state& port() {
    static port_state state;
    return state;
}

std::vector<cache_flush>& flushes() {
    static std::vector<cache_flush> list;
    return list;
}

void reset() {
    port() = port_state{};
    flushes().clear();
}

std::string line() {
    std::string bytes;
    for (const port_access& access : port().accesses) {
        // Status reads share the log and are skipped; a written 0xffffff8a yields the byte 0x8a.
        if (access.what == port_access::kind::write_transmit) {
            bytes.push_back(static_cast<char>(access.value & 0xffu));
        }
    }
    return bytes;
}

}  // namespace recorder

uint32_t uart_read_line_status() {
    auto& state = recorder::port();
    uint32_t value = recorder::kLineStatusIdle;
    // Scripted replies 0x00, 0x20 make three reads return 0x00, 0x20, then 0x60.
    if (!state.line_status_replies.empty()) {
        value = state.line_status_replies.front();
        state.line_status_replies.pop_front();
    }
    state.accesses.push_back({recorder::port_access::kind::read_line_status, value});
    return value;
}

void uart_write_transmit(uint32_t word) {
    recorder::port().accesses.push_back({recorder::port_access::kind::write_transmit, word});
}

extern "C" void flush_cache_range(uint32_t start, uint32_t length) { recorder::flushes().push_back({start, length}); }

extern "C" void halt() { throw recorder::halted{}; }

extern "C" void jump_to_kernel(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, const uint8_t* entry) {
    throw recorder::kernel_entered{a0, a1, a2, a3, entry};
}
