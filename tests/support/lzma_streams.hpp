// Streams for the decoder's tests, made at test time: by liblzma's raw LZMA1
// encoder (another family of encoder than the SDK whose decoder the loader
// runs), and by a small symbol-level encoder of our own for the streams an
// encoder never makes (a repeated match as the first symbol, a match one byte
// too far, lc + lp above what liblzma allows, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzma_streams {

using bytes = std::vector<uint8_t>;

struct liblzma_options {
    uint32_t lc = 1, lp = 2, pb = 2;
    uint32_t dictionary_bytes = 8u << 20;
    bool end_marker = false;
};

// The range-coded data alone (no header).
bytes liblzma_encode(const bytes& data, const liblzma_options& options);

// A 13-byte LZMA-alone header.
bytes header(uint32_t properties, uint32_t dictionary_bytes, uint64_t size);

inline uint32_t properties_byte(uint32_t lc, uint32_t lp, uint32_t pb) { return lc + 9 * lp + 45 * pb; }

// Data that compresses like a kernel does, more or less: runs, repeats at
// near and far distances, and noise, from a fixed seed.
bytes sample_data(size_t length, uint32_t seed);

// Encodes LZMA symbols one by one with the decoder's own probability model,
// without any search for matches: the caller says what the stream holds.
class symbol_encoder {
public:
    symbol_encoder(uint32_t lc, uint32_t lp, uint32_t pb);

    void literal(uint8_t byte);
    // A new match `distance` bytes back (1: the byte just written).
    void match(uint32_t distance, uint32_t length);
    // A match at one of the four most recent distances (index 0 to 3).
    void repeat(uint32_t index, uint32_t length);
    // One byte at the most recent distance.
    void short_repeat();
    void end_marker();

    // Flushes the range coder: the whole range-coded data.
    bytes finish();

    // What a decoder writes for the symbols so far (matches that reach before
    // the start copy nothing).
    const bytes& decoded() const { return history_; }
    // Whether the range coder had to take a byte right after the last bit, so
    // that a decoder's final normalisation needs the stream's last byte.
    bool final_normalisation_needs_a_byte() const { return last_bit_normalised_; }

private:
    void bit(uint32_t probability, uint32_t value);
    void direct_bits(uint32_t value, uint32_t count);
    void bit_tree(uint32_t base, uint32_t bits, uint32_t value);
    void reverse_bit_tree(uint32_t base, uint32_t bits, uint32_t value);
    void length(uint32_t coder, uint32_t length, uint32_t position_state);
    void distance(uint32_t distance_minus_one, uint32_t length);
    void shift_low();
    void copy(uint32_t distance, uint32_t length);
    uint32_t position_state() const;

    uint32_t lc_, lp_, pb_;
    std::vector<uint16_t> probabilities_;
    uint32_t state_ = 0;
    uint32_t reps_[4] = {1, 1, 1, 1};
    bytes history_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xffffffffu;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
    bool last_bit_normalised_ = false;
    bytes out_;
};

}  // namespace lzma_streams
