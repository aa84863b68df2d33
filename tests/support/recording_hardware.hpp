// The host stand-ins for the loader's hardware edges: the two serial-port
// accesses, the cache maintenance, the halt and the jump into the kernel.
// Each records what the loader asked of it, so that tests can assert on the
// exact sequence.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace recorder {

struct port_access {
    enum class kind { read_line_status, write_transmit };
    kind what;
    uint32_t value;  // the word read or written
    bool operator==(const port_access& other) const { return what == other.what && value == other.value; }
};

struct port_state {
    std::vector<port_access> accesses;
    // Replies of the line status register, one per read; with none left it
    // reads 0x60 (transmit holding register and transmitter empty).
    std::deque<uint32_t> line_status_replies;
};

struct cache_flush {
    uint32_t start;
    uint32_t length;
};

// Thrown by the stand-in of halt(): the loader's endless loop, made
// observable. Code after a halt never runs.
struct halted {};

// Thrown by the stand-in of jump_to_kernel().
struct kernel_entered {
    uint32_t a0, a1, a2, a3;
    const uint8_t* entry;
};

port_state& port();
std::vector<cache_flush>& flushes();

// Forgets every access and reply, every flush.
void reset();

// The bytes that reached the line: the low eight bits of every word written
// to the transmit holding register, in order.
std::string line();

}  // namespace recorder
