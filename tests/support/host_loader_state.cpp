/*
 * Defines the loader's link-time objects as plain globals with C linkage, and a reset for its
 * data-area words. The reset leaves probability_area as its last user left it.
 */
#include "host_loader_state.hpp"

extern "C" {
const uint8_t image_start[1] = {};
const uint8_t stream_start[1] = {};
const uint8_t image_end[1] = {};

uint32_t stream_remaining;
const uint8_t* stream_cursor;
struct decoder_properties decoder_properties;
uint32_t kernel_size;
uint8_t* kernel_address;

uint32_t probability_area[host_state::kProbabilityAreaWords];
}

namespace host_state {

void clear_data_area() {
    stream_remaining = 0;
    stream_cursor = nullptr;
    decoder_properties = {};
    kernel_size = 0;
    kernel_address = nullptr;
}

}  // namespace host_state
