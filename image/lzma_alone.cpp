#include "image/lzma_alone.hpp"

#include <lzma.h>

#include <algorithm>
#include <stdexcept>

#include "unpack/stream_header.hpp"

namespace lzma_alone {

namespace {

constexpr size_t kChunkBytes = 1u << 20;

std::string liblzma_failure(lzma_ret code) { return "liblzma failed with code " + std::to_string(code); }

void put_little_endian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

uint64_t get_little_endian(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

lzma_match_finder liblzma_finder(match_search::finder f) {
    switch (f) {
        case match_search::finder::hc3: return LZMA_MF_HC3;
        case match_search::finder::hc4: return LZMA_MF_HC4;
        case match_search::finder::bt2: return LZMA_MF_BT2;
        case match_search::finder::bt3: return LZMA_MF_BT3;
        case match_search::finder::bt4: break;
    }
    return LZMA_MF_BT4;
}

}  // namespace

match_search default_match_search() {
    // Preset 9e with the SDK encoder's own search: 128 bytes as the nice
    // length (lzma_alone's 128 fast bytes) and liblzma's automatic depth,
    // 16 + 128 / 2 = 80 for bt4 (lzma_alone's 80 match finder cycles). 9e's
    // nice 273 and depth 512 search far deeper than a kernel repays.
    // Measured against lzma_alone -lc1 -lp2 -pb2 -d23, alternating
    // (bench/README.md): on the benchmarks' 15.9 MB reference kernel
    // 2,126,437 bytes against its 2,128,320 (-0.09 %; 9e: -0.04 %) at about
    // 1.3 to 1.5 times its speed (9e: 1.2 to 1.4). Shallower settings that
    // looked a little faster on the reference kernel (nice 112, depth 32:
    // +0.03 %) fell 1 % behind lzma_alone on the tests' highly repetitive
    // 8 MiB kernel, where this setting stays level with it; the 1.8 times
    // we aimed at was out of reach for every setting within 0.1 % of
    // lzma_alone's size. bt3, bt2 and hc4 are slower here, and liblzma's fast
    // mode costs 14 % of size. The match finder (bt4) and the normal mode
    // stay as 9e has them.
    match_search search;
    search.nice_length = 128;
    search.depth = 0;
    return search;
}

std::optional<std::string> check_options(const encoder_options& o) {
    if (o.lc + o.lp > kEncoderLcLpMax) {
        return "lc " + std::to_string(o.lc) + " + lp " + std::to_string(o.lp) + " is more than the " +
               std::to_string(kEncoderLcLpMax) + " that liblzma's encoder supports";
    }
    if (o.pb > kEncoderPbMax) {
        return "pb " + std::to_string(o.pb) + " is more than " + std::to_string(kEncoderPbMax);
    }
    if (o.dictionary_bytes < kEncoderDictionaryMin || o.dictionary_bytes > kEncoderDictionaryMax) {
        return "dictionary of " + std::to_string(o.dictionary_bytes) + " bytes is outside " +
               std::to_string(kEncoderDictionaryMin) + " to " + std::to_string(kEncoderDictionaryMax);
    }
    if (o.search.nice_length &&
        (*o.search.nice_length < kEncoderNiceLengthMin || *o.search.nice_length > kEncoderNiceLengthMax)) {
        return "nice length " + std::to_string(*o.search.nice_length) + " is outside " +
               std::to_string(kEncoderNiceLengthMin) + " to " + std::to_string(kEncoderNiceLengthMax);
    }
    return std::nullopt;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& kernel, const encoder_options& options,
                              const progress_callback& progress) {
    if (auto problem = check_options(options)) {
        throw std::runtime_error(*problem);
    }

    lzma_options_lzma lzma{};
    if (lzma_lzma_preset(&lzma, 9 | LZMA_PRESET_EXTREME)) {
        throw std::runtime_error("liblzma has no preset 9e");
    }
    lzma.lc = options.lc;
    lzma.lp = options.lp;
    lzma.pb = options.pb;
    lzma.dict_size = options.dictionary_bytes;
    const match_search& search = options.search;
    if (search.fast_mode) {
        lzma.mode = *search.fast_mode ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
    }
    if (search.match_finder) {
        lzma.mf = liblzma_finder(*search.match_finder);
    }
    if (search.nice_length) {
        lzma.nice_len = *search.nice_length;
    }
    if (search.depth) {
        lzma.depth = *search.depth;
    }
    // Known size, no end marker: the loader stops at the header's size.
    lzma.ext_flags = 0;
    lzma.ext_size_low = static_cast<uint32_t>(kernel.size());
    lzma.ext_size_high = static_cast<uint32_t>(uint64_t{kernel.size()} >> 32);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_ret r = lzma_raw_encoder(&strm, filters); r != LZMA_OK) {
        throw std::runtime_error(liblzma_failure(r));
    }

    std::vector<uint8_t> stream;
    stream.push_back(static_cast<uint8_t>(stream_header::join_properties({options.lc, options.lp, options.pb})));
    put_little_endian(stream, options.dictionary_bytes, 4);
    put_little_endian(stream, kernel.size(), 8);

    std::vector<uint8_t> buffer(kChunkBytes);
    size_t fed = 0;
    for (;;) {
        if (strm.avail_in == 0 && fed < kernel.size()) {
            const size_t chunk = std::min(kChunkBytes, kernel.size() - fed);
            strm.next_in = kernel.data() + fed;
            strm.avail_in = chunk;
            fed += chunk;
        }
        strm.next_out = buffer.data();
        strm.avail_out = buffer.size();
        const lzma_ret r = lzma_code(&strm, fed == kernel.size() ? LZMA_FINISH : LZMA_RUN);
        stream.insert(stream.end(), buffer.data(), strm.next_out);
        if (progress) {
            progress(strm.total_in, kernel.size());
        }
        if (r == LZMA_STREAM_END) {
            break;
        }
        if (r != LZMA_OK) {
            lzma_end(&strm);
            throw std::runtime_error(liblzma_failure(r));
        }
    }
    lzma_end(&strm);
    return stream;
}

std::optional<header_fields> read_header(const std::vector<uint8_t>& stream) {
    if (stream.size() < stream_header::kBytes) {
        return std::nullopt;
    }
    return header_fields{stream[stream_header::kPropertiesOffset],
                         static_cast<uint32_t>(get_little_endian(&stream[stream_header::kDictionarySizeOffset], 4)),
                         get_little_endian(&stream[stream_header::kSizeOffset], 8)};
}

}  // namespace lzma_alone
