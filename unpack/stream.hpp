// Reading the stream header and decoding the carried stream, over the words
// of the data area (startup/layout.hpp).
#pragma once

#include <cstdint>

#include "unpack/stream_header.hpp"

using properties_block = uint8_t[stream_header::kPropertiesBlockBytes];

// The next stream byte (0 to 255): takes 1 from stream_remaining, reads at
// stream_cursor and moves it on. No end test: the caller takes no more bytes
// than stream_remaining counts.
uint32_t next_stream_byte();

// Takes the 13 header bytes through next_stream_byte: the properties block
// (properties byte and dictionary size) into `block`, the low half of the
// size into kernel_size; the high half is read and dropped. Afterwards
// stream_cursor and stream_remaining describe the range-coded data.
void read_stream_header(properties_block& block);

// The SDK's property decoder: refuses a properties byte of 225 or more
// (false, nothing stored); otherwise stores lc, lp and pb in
// decoder_properties.
bool accept_stream_properties(const properties_block& block);

// Points the decoder at its counters, the probability area above the stack.
void set_up_decoder();

// One run of the decoder over the range-coded data into kernel_address, at
// most kernel_size bytes; stream_cursor and stream_remaining are not moved.
// True on success, false on a data error.
bool decode_stream();
