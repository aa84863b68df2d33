// The loader's link-time objects on the host: the data area's words and a
// probability area large enough for the largest properties the loader
// accepts, as ordinary globals that a test sets and inspects.
#pragma once

#include <cstdint>

#include "startup/layout.hpp"

namespace host_state {

// Room for 1846 + (768 << 12) counters, the most any properties need.
inline constexpr uint32_t kProbabilityAreaWords = 1846 + (768u << 12);

// Sets all eight data-area words to 0, as start-up does.
void clear_data_area();

}  // namespace host_state
