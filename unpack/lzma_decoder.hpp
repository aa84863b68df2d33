// One memory-to-memory run of the LZMA SDK's decoder, with the call contract
// the loader relies on.
#pragma once

#include <cstdint>

#include "startup/layout.hpp"

enum class decode_result { success, data_error };

// How far one run got, for a caller that asks (the image step, which decodes
// a given stream on the host before it builds an executable around it).
struct decode_extent {
    uint32_t input_bytes;   // input bytes read, the five range-coder start bytes included
    uint32_t output_bytes;  // output bytes written
};

// Decodes the range-coded data `input[0, input_size)` (the stream after its
// 13-byte header) into `output`, at most `output_size` bytes.
//
// - First every one of the 1846 + (768 << (lc + lp)) counters at
//   `properties.probabilities` is set to 1024; no word beyond them is touched.
// - The first of the five range-coder start bytes is neither tested nor used;
//   fewer than five input bytes are a data error.
// - The output written so far is the whole dictionary: a match may reach back
//   to the first byte written and no farther.
// - Decoding stops with success after `output_size` bytes (a match running
//   past the limit is cut there) or at an end marker, whichever comes first;
//   input after that point is ignored.
// - Running out of input whenever the range coder needs a byte, the final
//   normalisation included, is a data error, and so is a match reaching
//   before the output's start.
// Nothing outside [output, output + output_size) is written and nothing past
// the input's last byte is read.
//
// With `extent` given, the run also says how far it got; the decoding is the
// same either way (the loader gives none). After a success and after running
// out of input (then input_bytes is input_size) both counts are exact. After
// any other data error (a match reaching before the output's start) they are
// those of the point where the SDK last stored its state, at or before the
// error: it keeps its position in registers while it decodes a run of
// symbols, and gives up that run's progress when the run fails.
decode_result lzma_decode(const struct decoder_properties& properties, const uint8_t* input, uint32_t input_size,
                          uint8_t* output, uint32_t output_size, decode_extent* extent = nullptr);
