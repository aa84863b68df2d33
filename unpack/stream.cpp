/*
 * Takes the header off the carried stream and decodes the rest, passing results between steps in
 * shared globals. The header comes first, because reading it moves the cursor to the range-coded
 * data and sets kernel_size. The properties and the probability pointer must also be set before
 * decode_stream() runs.
 */
#include "stream.hpp"

#include <LzmaDec.h>

#include "startup/layout.hpp"
#include "unpack/lzma_decoder.hpp"

uint32_t next_stream_byte() {
    stream_remaining -= 1;
    const uint32_t byte = *stream_cursor;
    stream_cursor += 1;
    return byte;
}

void read_stream_header(properties_block& block) {
    for (uint8_t& byte : block) {
        byte = static_cast<uint8_t>(next_stream_byte());
    }
    uint32_t size = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        // Least significant byte first: 0x34, 0x12, 0, 0 gives 0x1234.
        size |= next_stream_byte() << shift;
    }
    kernel_size = size;
    // The size's high half: a size of 2^32 or more counts by its low half.
    for (int i = 0; i < 4; ++i) {
        next_stream_byte();
    }
}

bool accept_stream_properties(const properties_block& block) {
    CLzmaProps split;
    if (LzmaProps_Decode(&split, block, stream_header::kPropertiesBlockBytes) != SZ_OK) {
        return false;
    }
    decoder_properties.lc = split.lc;
    decoder_properties.lp = split.lp;
    decoder_properties.pb = split.pb;
    return true;
}

void set_up_decoder() { decoder_properties.probabilities = probability_area; }

// An end marker before kernel_size bytes also counts as success, and kernel_size keeps the
// header's value.
bool decode_stream() {
    return lzma_decode(decoder_properties, stream_cursor, stream_remaining, kernel_address, kernel_size) ==
           decode_result::success;
}
