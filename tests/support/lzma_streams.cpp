/*
 * Makes LZMA test streams in two ways: by handing whole data to liblzma, or by coding symbols one
 * at a time. In the second way each symbol becomes a series of modelled or direct bits, which
 * narrow a range whose settled bytes shift_low moves to out_. The history, state and recent
 * distances advance with each literal or match, because they choose the counters for the next
 * symbol. finish comes last, once, and neither way writes a header: that is built separately.
 */
#include "lzma_streams.hpp"

#include <lzma.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace lzma_streams {

bytes liblzma_encode(const bytes& data, const liblzma_options& o) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 6)) {
        throw std::runtime_error("liblzma has no preset 6");
    }
    options.lc = o.lc;
    options.lp = o.lp;
    options.pb = o.pb;
    // 4096 is the smallest dictionary liblzma accepts, so smaller requests are raised to it. A
    // header built from the caller's own figure can therefore name a smaller one.
    options.dict_size = o.dictionary_bytes < 4096 ? 4096 : o.dictionary_bytes;
    options.ext_flags = o.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    // The LZMA1EXT filter is what makes the end marker optional; liblzma's raw encoder for plain
    // LZMA1 writes one regardless.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Noise can come out slightly larger than it went in, hence the spare room. If even this is
    // too little, the encoder returns an error and the call throws.
    bytes out(data.size() + data.size() / 2 + 4096);
    size_t written = 0;
    const lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &written,
                                              out.size());
    if (r != LZMA_OK) {
        throw std::runtime_error("liblzma failed: " + std::to_string(r));
    }
    out.resize(written);
    return out;
}

bytes header(uint32_t properties, uint32_t dictionary_bytes, uint64_t size) {
    bytes h = {static_cast<uint8_t>(properties)};
    // Both numbers go out lowest byte first, whatever the host's byte order: 0x00800000 becomes 00
    // 00 80 00.
    for (int i = 0; i < 4; ++i) {
        h.push_back(static_cast<uint8_t>(dictionary_bytes >> (8 * i)));
    }
    for (int i = 0; i < 8; ++i) {
        h.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    return h;
}

bytes sample_data(size_t length, uint32_t seed) {
    bytes out;
    out.reserve(length);
    // The + 1 keeps seed 0 from giving a zero state, which the xorshift below would never leave.
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    while (out.size() < length) {
        const uint32_t r = next();
        const size_t room = length - out.size();
        switch (r % 4) {
            case 0: {  // a run of one byte
                const size_t n = std::min<size_t>(room, 1 + (r >> 8) % 64);
                out.insert(out.end(), n, static_cast<uint8_t>(r >> 16));
                break;
            }
            case 1:
            case 2: {  // a repeat from near or far back
                if (out.size() < 16) {
                    out.push_back(static_cast<uint8_t>(r >> 24));
                    break;
                }
                const size_t back = 1 + (r >> 4) % (r % 4 == 1 ? 64 : out.size());
                const size_t n = std::min<size_t>(room, 2 + (r >> 20) % 200);
                // The near choice can ask for up to 64 bytes back when as few as 16 exist, so the
                // distance is capped at the start of the data.
                const size_t from = out.size() - std::min(back, out.size());
                // Copied one byte at a time because the source may run into bytes just added: with
                // back 1 the last byte is repeated n times.
                for (size_t i = 0; i < n; ++i) {
                    out.push_back(out[from + i]);
                }
                break;
            }
            default: {  // noise
                const size_t n = std::min<size_t>(room, 1 + (r >> 8) % 32);
                for (size_t i = 0; i < n; ++i) {
                    out.push_back(static_cast<uint8_t>(next()));
                }
            }
        }
    }
    return out;
}

// The probability model: the same counters in the same places as the
// decoder's, so every bit adapts exactly as the decoder expects.
namespace {
// Each offset is the one before plus the size of its table, so changing one size moves everything
// after it. The assertion pins the sum, where the literal counters begin.
constexpr uint32_t kStates = 12;
constexpr uint32_t kPositionBitsMax = 4;
constexpr uint32_t kIsMatch = 0;
constexpr uint32_t kIsRep = kIsMatch + (kStates << kPositionBitsMax);
constexpr uint32_t kIsRepG0 = kIsRep + kStates;
constexpr uint32_t kIsRepG1 = kIsRepG0 + kStates;
constexpr uint32_t kIsRepG2 = kIsRepG1 + kStates;
constexpr uint32_t kIsRep0Long = kIsRepG2 + kStates;
constexpr uint32_t kPosSlot = kIsRep0Long + (kStates << kPositionBitsMax);
constexpr uint32_t kSpecPos = kPosSlot + (4 << 6);
constexpr uint32_t kAlign = kSpecPos + 128 - 14;
constexpr uint32_t kLenCoder = kAlign + 16;
constexpr uint32_t kLenProbabilities = 2 + (16 << 3) + (16 << 3) + 256;
constexpr uint32_t kRepLenCoder = kLenCoder + kLenProbabilities;
constexpr uint32_t kLiteral = kRepLenCoder + kLenProbabilities;
static_assert(kLiteral == 1846);
constexpr uint32_t kLiteralStates = 7;
constexpr uint32_t kTopValue = 1u << 24;
}  // namespace

// Counters start at 1024, half of 2048, so both bit values are equally likely at first. Each of
// the 2^(lc + lp) literal contexts gets 0x300 counters.
symbol_encoder::symbol_encoder(uint32_t lc, uint32_t lp, uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), probabilities_(kLiteral + (0x300u << (lc + lp)), 1024) {}

uint32_t symbol_encoder::position_state() const {
    return static_cast<uint32_t>(history_.size()) & ((1u << pb_) - 1);
}

// A byte can't be written while a later carry might still change it. cache_ holds the oldest such
// byte and cache_size_ counts it plus the 0xff bytes behind it. With cache_ 0x12, a count of 3 and
// a carry, 13 00 00 goes out. When the top byte of low_ is 0xff and there is no carry, the count
// just grows.
void symbol_encoder::shift_low() {
    if (static_cast<uint32_t>(low_) < 0xff000000u || (low_ >> 32) != 0) {
        const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
        uint8_t pending = cache_;
        do {
            out_.push_back(static_cast<uint8_t>(pending + carry));
            pending = 0xff;
        } while (--cache_size_ != 0);
        cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00ffffffu) << 8;
}

// Splits the range in proportion to the counter, which is the chance of a 0 out of 2048, then
// moves the counter by 1/32 towards the bit coded: from 1024 to 1056 after a 0, or to 992 after a
// 1. An index outside the model throws through at().
void symbol_encoder::bit(uint32_t probability, uint32_t value) {
    uint16_t& p = probabilities_.at(probability);
    const uint32_t bound = (range_ >> 11) * p;
    if (value == 0) {
        range_ = bound;
        p = static_cast<uint16_t>(p + ((2048 - p) >> 5));
    } else {
        low_ += bound;
        range_ -= bound;
        p = static_cast<uint16_t>(p - (p >> 5));
    }
    last_bit_normalised_ = false;
    while (range_ < kTopValue) {
        range_ <<= 8;
        shift_low();
        last_bit_normalised_ = true;
    }
}

// Highest bit first, each taking exactly half the range; no counter is read or adapted.
void symbol_encoder::direct_bits(uint32_t value, uint32_t count) {
    while (count-- != 0) {
        range_ >>= 1;
        if ((value >> count) & 1) {
            low_ += range_;
        }
        last_bit_normalised_ = false;
        while (range_ < kTopValue) {
            range_ <<= 8;
            shift_low();
            last_bit_normalised_ = true;
        }
    }
}

// Codes the highest bit first, and the bits so far pick the next counter. Value 5 in 3 bits uses
// counters 1, 3 and 6; counter 0 is never used.
void symbol_encoder::bit_tree(uint32_t base, uint32_t bits, uint32_t value) {
    uint32_t index = 1;
    for (uint32_t i = bits; i-- != 0;) {
        const uint32_t b = (value >> i) & 1;
        bit(base + index, b);
        index = index * 2 + b;
    }
}

void symbol_encoder::reverse_bit_tree(uint32_t base, uint32_t bits, uint32_t value) {
    uint32_t index = 1;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t b = (value >> i) & 1;
        bit(base + index, b);
        index = index * 2 + b;
    }
}

// Two flag bits choose among lengths 2 to 9, 10 to 17 and 18 to 273. Only the first two groups
// have separate counters per position state.
void symbol_encoder::length(uint32_t coder, uint32_t length, uint32_t position_state) {
    const uint32_t l = length - 2;
    if (l < 8) {
        bit(coder, 0);
        bit_tree(coder + 2 + (position_state << 3), 3, l);
    } else if (l < 16) {
        bit(coder, 1);
        bit(coder + 1, 0);
        bit_tree(coder + 2 + (16 << 3) + (position_state << 3), 3, l - 8);
    } else {
        bit(coder, 1);
        bit(coder + 1, 1);
        bit_tree(coder + 2 + (16 << 3) + (16 << 3), 8, l - 16);
    }
}

void symbol_encoder::distance(uint32_t d, uint32_t length) {
    const uint32_t length_state = std::min<uint32_t>(length - 2, 3);
    uint32_t slot = d;
    if (d >= 4) {
        uint32_t highest = 31;
        while (((d >> highest) & 1) == 0) {
            --highest;
        }
        // The slot holds the position of the highest set bit and the bit below it. For d = 50
        // (110010) that is 2 * 5 + 1 = 11, leaving base 48 and a remainder of 2 in 4 bits.
        slot = 2 * highest + ((d >> (highest - 1)) & 1);
    }
    bit_tree(kPosSlot + (length_state << 6), 6, slot);
    if (slot < 4) {
        return;
    }
    const uint32_t direct = (slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << direct;
    const uint32_t reduced = d - base;
    if (slot < 14) {
        // The slot's tree starts at index 1, so the - 1 puts slot 4 at the table's first counter;
        // slot 13 ends at its last, number 113.
        reverse_bit_tree(kSpecPos + base - slot - 1, direct, reduced);
    } else {
        direct_bits(reduced >> 4, direct - 4);
        reverse_bit_tree(kAlign, 4, reduced & 15);
    }
}

void symbol_encoder::copy(uint32_t distance, uint32_t length) {
    if (distance > history_.size()) {
        return;  // a decoder stops here with a data error
    }
    // Byte by byte, since a distance shorter than the length reads bytes this same loop has added.
    for (uint32_t i = 0; i < length; ++i) {
        history_.push_back(history_[history_.size() - distance]);
    }
}

void symbol_encoder::literal(uint8_t byte) {
    bit(kIsMatch + (state_ << kPositionBitsMax) + position_state(), 0);
    uint32_t base = kLiteral;
    if (!history_.empty()) {
        const uint32_t position = static_cast<uint32_t>(history_.size()) & ((1u << lp_) - 1);
        // The context joins the low lp bits of the position to the high lc bits of the previous
        // byte. With lc 1, lp 2, five bytes so far and a last byte of 0x80, it is (1 << 1) + 1 =
        // 3, so base moves by 0x900.
        base += 0x300 * ((position << lc_) + (history_.back() >> (8 - lc_)));
    }
    if (state_ < kLiteralStates) {
        bit_tree(base, 8, byte);
    } else {
        // After a match, the byte at the latest distance helps to predict this one, so that
        // distance must lie within history_.
        uint32_t match_byte = history_[history_.size() - reps_[0]];
        uint32_t offset = 0x100;
        uint32_t symbol = 1;
        for (int i = 7; i >= 0; --i) {
            const uint32_t b = (byte >> i) & 1;
            match_byte <<= 1;
            const uint32_t match_bit = match_byte & offset;
            bit(base + offset + match_bit + symbol, b);
            symbol = symbol * 2 + b;
            // offset stays 0x100 while the coded bits agree with match_byte. At the first
            // difference it drops to 0, and the remaining bits use the plain tree at base.
            offset &= b ? match_bit : ~match_bit;
        }
    }
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    history_.push_back(byte);
}

void symbol_encoder::match(uint32_t distance_back, uint32_t match_length) {
    // Taken before copy lengthens history_, since all of this symbol's bits depend on the position
    // where it starts.
    const uint32_t pos_state = position_state();
    bit(kIsMatch + (state_ << kPositionBitsMax) + pos_state, 1);
    bit(kIsRep + state_, 0);
    length(kLenCoder, match_length, pos_state);
    distance(distance_back - 1, match_length);
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = distance_back;
    state_ = state_ < kLiteralStates ? 7 : 10;
    copy(distance_back, match_length);
}

void symbol_encoder::repeat(uint32_t index, uint32_t match_length) {
    const uint32_t pos_state = position_state();
    bit(kIsMatch + (state_ << kPositionBitsMax) + pos_state, 1);
    bit(kIsRep + state_, 1);
    if (index == 0) {
        bit(kIsRepG0 + state_, 0);
        bit(kIsRep0Long + (state_ << kPositionBitsMax) + pos_state, 1);
    } else {
        bit(kIsRepG0 + state_, 1);
        if (index == 1) {
            bit(kIsRepG1 + state_, 0);
        } else {
            bit(kIsRepG1 + state_, 1);
            bit(kIsRepG2 + state_, index == 3 ? 1 : 0);
        }
        // Moves the chosen distance to the front and shifts down only those ahead of it: index 2
        // turns a, b, c, d into c, a, b, d.
        const uint32_t chosen = reps_[index];
        for (uint32_t i = index; i > 0; --i) {
            reps_[i] = reps_[i - 1];
        }
        reps_[0] = chosen;
    }
    state_ = state_ < kLiteralStates ? 8 : 11;
    length(kRepLenCoder, match_length, pos_state);
    copy(reps_[0], match_length);
}

void symbol_encoder::short_repeat() {
    const uint32_t pos_state = position_state();
    bit(kIsMatch + (state_ << kPositionBitsMax) + pos_state, 1);
    bit(kIsRep + state_, 1);
    bit(kIsRepG0 + state_, 0);
    // This 0 is what tells the symbol from repeat(0, ...), which sends a 1 here and then a length.
    bit(kIsRep0Long + (state_ << kPositionBitsMax) + pos_state, 0);
    state_ = state_ < kLiteralStates ? 9 : 11;
    copy(reps_[0], 1);
}

// Codes a match of the minimum length whose distance field is all ones. History, state and recent
// distances are left alone, so no symbol may follow.
void symbol_encoder::end_marker() {
    const uint32_t pos_state = position_state();
    bit(kIsMatch + (state_ << kPositionBitsMax) + pos_state, 1);
    bit(kIsRep + state_, 0);
    length(kLenCoder, 2, pos_state);
    distance(0xffffffffu, 2);
}

bytes symbol_encoder::finish() {
    // Five shifts push out the byte held in cache_ and the four still in low_. A second call would
    // append further bytes to out_.
    for (int i = 0; i < 5; ++i) {
        shift_low();
    }
    return out_;
}

}  // namespace lzma_streams
