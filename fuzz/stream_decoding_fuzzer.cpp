// Any bytes as the carried stream: its 13-byte header and the range-coded
// data behind it, read and decoded the way boot_kernel does, over the
// data-area words.
//
// The outcome must be a refused properties byte, success or a data error, and
// nothing else may happen on the way:
// - the input is an exactly sized heap copy, so AddressSanitizer stops any
//   read before or past it;
// - the output (the header's size, at most 1 MiB here) is an exactly sized
//   heap block inside guard bytes, so no byte outside it is written unseen;
// - the counters lie inside guard words below and above, every one of the
//   1846 + (768 << (lc + lp)) must have been set, none beyond them touched;
// - the decoder reads no output byte that it has not written, and the first
//   range-coder byte does not count: decoding twice, over output filled with
//   0x00 and then with 0xff and that byte inverted, gives the same result and
//   the same bytes, and the bytes left unwritten are a tail that keeps its
//   fill;
// - the data-area words keep the values the header read gave them;
// - the bytes agree with liblzma's LZMA1 decoder (another family of decoder
//   than the SDK's) run over the same range-coded data, its first byte made 0,
//   with the same size, as far as both decoded; where liblzma, which is
//   stricter (no end marker, the range coder's code 0 at the end), decodes
//   the whole size, so must the loader. liblzma takes lc + lp up to 4 only;
//   other streams go without it.
// Any breach ends the run with __builtin_trap(), which libFuzzer keeps as a
// crash input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <lzma.h>

#include "startup/layout.hpp"
#include "startup/memory_map.hpp"
#include "unpack/stream.hpp"
#include "unpack/stream_header.hpp"

namespace {

// The largest output a run decodes: the header's size is cut to it.
constexpr uint32_t kOutputCap = 1u << 20;
constexpr uint32_t kOutputGuardBytes = 64;
constexpr uint8_t kOutputGuard = 0x5a;

constexpr uint32_t kMostCounters = memory_map::probability_count(8, 4);
// One byte repeated, so that memset lays it; no counter can hold it.
constexpr uint8_t kCounterGuardByte = 0xa5;
constexpr uint32_t kCounterGuard = 0xa5a5a5a5u;
// Above the counters a stretch as long as the counters themselves is watched,
// at least this many words.
constexpr uint32_t kLeastWatchedAbove = 1u << 16;

// The checks below walk megabytes per run. They are kept out of libFuzzer's
// coverage, whose hooks on every comparison would slow the run tenfold and
// tell the fuzzer nothing about the decoder.
#define NOT_COVERED __attribute__((no_sanitize("coverage"), noinline))

NOT_COVERED bool all_bytes(const uint8_t* from, size_t count, uint8_t value) {
    return count == 0 || (from[0] == value && std::memcmp(from, from + 1, count - 1) == 0);
}

NOT_COVERED bool all_words(const uint32_t* from, size_t count, uint32_t value) {
    return count == 0 || (from[0] == value && std::memcmp(from, from + 1, 4 * (count - 1)) == 0);
}

// The decoder's counters are 11-bit probabilities: from 1024 they stay
// strictly between 0 and 2048, whatever is decoded.
NOT_COVERED bool all_counters(const uint32_t* from, size_t count) {
    bool all = true;
    for (size_t i = 0; i < count; ++i) {
        all &= from[i] - 1 < 2047;
    }
    return all;
}

// How many leading bytes two outputs share.
NOT_COVERED uint32_t common_prefix(const uint8_t* a, const uint8_t* b, uint32_t count) {
    uint32_t n = 0;
    while (n < count && a[n] == b[n]) {
        ++n;
    }
    return n;
}

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "stream decoding: %s\n", what);
        __builtin_trap();
    }
}

uint32_t little_endian_word(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

// The data area as start-up leaves it, and the counter area with guard words
// in front of it: probability_area is a symbol 4096 bytes into the storage.
#define COUNTER_GUARD_BYTES 4096
#define STRINGIFY(x) #x
#define AS_TEXT(x) STRINGIFY(x)
constexpr uint32_t kCounterGuardWordsBelow = COUNTER_GUARD_BYTES / 4;

extern "C" {
uint32_t stream_remaining;
const uint8_t* stream_cursor;
struct decoder_properties decoder_properties;
uint32_t kernel_size;
uint8_t* kernel_address;

alignas(4096) uint32_t fuzz_counter_storage[kCounterGuardWordsBelow + 2 * kMostCounters];
}
__asm__(".globl probability_area\n\t.set probability_area, fuzz_counter_storage + " AS_TEXT(COUNTER_GUARD_BYTES));

namespace {

uint32_t* const counter_guard_below = fuzz_counter_storage;

struct counter_watch {
    uint32_t count;    // the counters of this lc and lp
    uint32_t watched;  // counters and the words watched above them
};

void fill_counters(const counter_watch& w) { std::memset(probability_area, kCounterGuardByte, 4 * size_t{w.watched}); }

void check_counters(const counter_watch& w) {
    require(all_words(counter_guard_below, kCounterGuardWordsBelow, kCounterGuard),
            "a word below the counters was written");
    require(all_counters(probability_area, w.count), "a counter was not set up (or holds no probability)");
    require(all_words(probability_area + w.count, w.watched - w.count, kCounterGuard),
            "a word beyond the counters was written");
}

// One decoder run over an output filled with `fill`; the output's bytes
// afterwards.
std::vector<uint8_t> decode_over(uint8_t fill, uint8_t* block, uint32_t size, const counter_watch& w, bool& ok) {
    std::memset(block, kOutputGuard, kOutputGuardBytes);
    std::memset(block + kOutputGuardBytes, fill, size);
    std::memset(block + kOutputGuardBytes + size, kOutputGuard, kOutputGuardBytes);
    fill_counters(w);

    const uint8_t* const cursor = stream_cursor;
    const uint32_t remaining = stream_remaining;
    const struct decoder_properties properties = decoder_properties;

    ok = decode_stream();

    require(all_bytes(block, kOutputGuardBytes, kOutputGuard), "a byte below the output was written");
    require(all_bytes(block + kOutputGuardBytes + size, kOutputGuardBytes, kOutputGuard),
            "a byte beyond the output limit was written");
    check_counters(w);
    require(stream_cursor == cursor && stream_remaining == remaining, "decoding moved the stream words");
    require(decoder_properties.lc == properties.lc && decoder_properties.lp == properties.lp &&
                decoder_properties.pb == properties.pb &&
                decoder_properties.probabilities == properties.probabilities,
            "decoding changed decoder_properties");
    require(kernel_address == block + kOutputGuardBytes && kernel_size == size,
            "decoding changed kernel_address or kernel_size");
    return std::vector<uint8_t>(block + kOutputGuardBytes, block + kOutputGuardBytes + size);
}

struct reference_run {
    bool success;
    uint32_t written;
    std::vector<uint8_t> output;
};

// liblzma's raw LZMA1 decoder with the size known and no end marker allowed,
// its dictionary large enough for every distance within the output.
bool liblzma_decode(const stream_header::parameters& p, const uint8_t* input, uint32_t input_size,
                    uint32_t output_size, reference_run& run) {
    if (p.lc + p.lp > LZMA_LCLP_MAX) {
        return false;
    }
    lzma_options_lzma options{};
    options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, output_size);
    options.lc = p.lc;
    options.lp = p.lp;
    options.pb = p.pb;
    options.ext_flags = 0;
    options.ext_size_low = output_size;
    options.ext_size_high = 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    require(lzma_raw_decoder(&stream, filters) == LZMA_OK, "liblzma refused the decoder's parameters");

    run.output.assign(output_size, 0);
    stream.next_in = input;
    stream.avail_in = input_size;
    stream.next_out = run.output.data();
    stream.avail_out = output_size;
    lzma_ret result = LZMA_OK;
    for (int call = 0; call < 8 && result == LZMA_OK; ++call) {
        result = lzma_code(&stream, LZMA_FINISH);
    }
    run.success = result == LZMA_STREAM_END;
    run.written = output_size - static_cast<uint32_t>(stream.avail_out);
    lzma_end(&stream);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::memset(counter_guard_below, kCounterGuardByte, COUNTER_GUARD_BYTES);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An image always carries the whole header (the image step refuses a
    // shorter stream); the header read takes its 13 bytes without a test.
    if (size < stream_header::kBytes || size > UINT32_MAX) {
        return 0;
    }
    const std::unique_ptr<uint8_t[]> input(new uint8_t[size]);
    std::memcpy(input.get(), data, size);
    const uint32_t stream_bytes = static_cast<uint32_t>(size);

    // The data area zeroed, then the stream words, as the boot flow sets them.
    decoder_properties = {};
    kernel_size = 0;
    kernel_address = nullptr;
    stream_cursor = input.get();
    stream_remaining = stream_bytes;

    properties_block block;
    read_stream_header(block);
    require(stream_cursor == input.get() + stream_header::kBytes &&
                stream_remaining == stream_bytes - stream_header::kBytes,
            "the header read did not take exactly 13 bytes");
    require(std::equal(block, block + stream_header::kPropertiesBlockBytes, data),
            "the properties block is not the header's first five bytes");
    require(kernel_size == little_endian_word(data + stream_header::kSizeOffset),
            "kernel_size is not the low half of the header's size");

    const uint32_t properties = data[stream_header::kPropertiesOffset];
    const bool accepted = accept_stream_properties(block);
    require(accepted == (properties <= stream_header::kLargestProperties),
            "a properties byte below 225 was refused, or one of 225 or more accepted");
    if (!accepted) {
        require(decoder_properties.lc == 0 && decoder_properties.lp == 0 && decoder_properties.pb == 0 &&
                    decoder_properties.probabilities == nullptr,
                "a refused properties byte changed decoder_properties");
        return 0;
    }
    const stream_header::parameters split = stream_header::split_properties(properties);
    require(decoder_properties.lc == split.lc && decoder_properties.lp == split.lp &&
                decoder_properties.pb == split.pb,
            "lc, lp and pb are not the properties byte's");

    // The boot flow has refused larger sizes by now; this harness cuts them.
    kernel_size = std::min(kernel_size, kOutputCap);
    const uint32_t output_size = kernel_size;
    const std::unique_ptr<uint8_t[]> output(new uint8_t[output_size + 2 * kOutputGuardBytes]);
    kernel_address = output.get() + kOutputGuardBytes;

    set_up_decoder();
    require(decoder_properties.probabilities == probability_area, "the counters are not at probability_area");

    const uint32_t count = memory_map::probability_count(split.lc, split.lp);
    const counter_watch watch{count, count + std::max(count, kLeastWatchedAbove)};

    bool ok_over_zeros = false;
    bool ok_over_ones = false;
    const std::vector<uint8_t> over_zeros = decode_over(0x00, output.get(), output_size, watch, ok_over_zeros);
    uint8_t* const first_start_byte = input.get() + stream_header::kBytes;
    const bool has_start_byte = stream_remaining > 0;
    if (has_start_byte) {
        *first_start_byte = static_cast<uint8_t>(~*first_start_byte);
    }
    const std::vector<uint8_t> over_ones = decode_over(0xff, output.get(), output_size, watch, ok_over_ones);
    if (has_start_byte) {
        *first_start_byte = data[stream_header::kBytes];
    }
    require(ok_over_zeros == ok_over_ones,
            "the outcome depends on bytes the decoder did not write, or on the first range-coder byte");

    // Written bytes agree; an unwritten one kept each run's fill. Output goes
    // out in order, so the unwritten bytes are a tail.
    const uint32_t written = common_prefix(over_zeros.data(), over_ones.data(), output_size);
    require(all_bytes(over_zeros.data() + written, output_size - written, 0x00) &&
                all_bytes(over_ones.data() + written, output_size - written, 0xff),
            "the output depends on bytes the decoder did not write or on the first range-coder byte, "
            "or was not written in order");

    reference_run reference{};
    std::vector<uint8_t> range_coded(stream_cursor, stream_cursor + stream_remaining);
    if (!range_coded.empty()) {
        range_coded[0] = 0;
    }
    if (liblzma_decode(split, range_coded.data(), stream_remaining, output_size, reference)) {
        const uint32_t both = std::min(written, reference.written);
        require(both == 0 || std::memcmp(over_zeros.data(), reference.output.data(), both) == 0,
                "the output differs from liblzma's");
        require(!reference.success || (ok_over_zeros && written == output_size),
                "liblzma decodes the whole size, the loader does not");
    }

    // Two outcomes that the input alone decides.
    if (stream_remaining < 5) {
        require(!ok_over_zeros, "fewer than five range-coded bytes decoded with success");
    } else if (output_size == 0) {
        require(ok_over_zeros, "a size of 0 with five range-coded bytes was a data error");
    }
    return 0;
}
