// LZMA-alone streams for the loader: made from a kernel image with liblzma's
// raw LZMA1 encoder (known size, no end marker) behind a header of our own,
// or taken ready-made and read back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lzma_alone {

// How hard the encoder looks for matches. None of it reaches the stream's
// format (the header and the decoder's work are the same for every choice):
// it trades the stream's size against the time the encoder takes. A knob
// left empty keeps the value of liblzma's strongest preset, 9e.
struct match_search {
    enum class finder { hc3, hc4, bt2, bt3, bt4 };
    std::optional<bool> fast_mode;       // liblzma's fast mode instead of the normal one (9e: normal)
    std::optional<finder> match_finder;  // 9e: bt4
    std::optional<uint32_t> nice_length; // a match this long is taken at once, 2 to 273 (9e: 273)
    std::optional<uint32_t> depth;       // match finder cycles, 0 for liblzma's own choice (9e: 512)
};

// The image step's settings: see lzma_alone.cpp for why.
match_search default_match_search();

struct encoder_options {
    uint32_t lc = 1;
    uint32_t lp = 2;
    uint32_t pb = 2;
    uint32_t dictionary_bytes = 8u << 20;
    match_search search = default_match_search();
};

inline constexpr uint32_t kEncoderNiceLengthMin = 2;
inline constexpr uint32_t kEncoderNiceLengthMax = 273;

// The largest lc + lp that liblzma's LZMA1 encoder supports (the format
// itself allows lc up to 8 and lp up to 4).
inline constexpr uint32_t kEncoderLcLpMax = 4;
inline constexpr uint32_t kEncoderPbMax = 4;
inline constexpr uint32_t kEncoderDictionaryMin = 4096;
inline constexpr uint32_t kEncoderDictionaryMax = 1536u << 20;

// A reason why the options cannot be used, or nothing.
std::optional<std::string> check_options(const encoder_options& options);

// Called now and then with the bytes of the kernel consumed so far.
using progress_callback = std::function<void(uint64_t consumed, uint64_t total)>;

// The whole stream: the 13-byte header (properties byte, dictionary size,
// the kernel's exact length as a 64-bit size with its upper half zero), then
// the range-coded data, with no end marker. Uses liblzma's strongest preset
// with the chosen lc, lp, pb, dictionary and match search. Throws
// std::runtime_error if liblzma fails.
std::vector<uint8_t> compress(const std::vector<uint8_t>& kernel, const encoder_options& options,
                              const progress_callback& progress = {});

// The header fields of a stream, as they stand.
struct header_fields {
    uint32_t properties;
    uint32_t dictionary_bytes;
    uint64_t size;
};

// Reads the first 13 bytes; nothing when the stream is shorter.
std::optional<header_fields> read_header(const std::vector<uint8_t>& stream);

}  // namespace lzma_alone
