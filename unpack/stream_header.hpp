// The 13 bytes in front of an LZMA-alone stream, little-endian: one
// properties byte (lc + 9 * lp + 45 * pb), a 32-bit dictionary size and a
// 64-bit uncompressed size. The loader uses only the properties byte and the
// low half of the size; the image tool writes and checks whole headers.
#pragma once

#include <cstdint>

namespace stream_header {

inline constexpr uint32_t kBytes = 13;
inline constexpr uint32_t kPropertiesBlockBytes = 5;  // properties byte and dictionary size
inline constexpr uint32_t kPropertiesOffset = 0;
inline constexpr uint32_t kDictionarySizeOffset = 1;
inline constexpr uint32_t kSizeOffset = 5;
// The largest properties byte that the property test accepts: lc 8, lp 4, pb 4.
inline constexpr uint32_t kLargestProperties = 224;
// The all-ones size field by which a header leaves the size open.
inline constexpr uint64_t kSizeUnknown = ~uint64_t{0};

struct parameters {
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
};

constexpr bool properties_accepted(uint32_t properties_byte) { return properties_byte <= kLargestProperties; }

constexpr parameters split_properties(uint32_t properties_byte) {
    return {properties_byte % 9, (properties_byte % 45) / 9, properties_byte / 45};
}

constexpr uint32_t join_properties(parameters p) { return p.lc + 9 * p.lp + 45 * p.pb; }

static_assert(join_properties(split_properties(0x6d)) == 0x6d);
static_assert(split_properties(0x6d).lc == 1 && split_properties(0x6d).lp == 2 && split_properties(0x6d).pb == 2);
static_assert(split_properties(224).lc == 8 && split_properties(224).lp == 4 && split_properties(224).pb == 4);

}  // namespace stream_header
