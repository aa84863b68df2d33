// A thin adapter over the LZMA SDK 9.22 decoder (LzmaDec.c, built with 32-bit
// counters). 9.22 is a streaming decoder; the loader wants one whole-buffer
// run with the older one-call decoder's contract. The adapter drives 9.22's
// dictionary interface directly, whose state record that interface leaves
// open to its callers, and closes four gaps:
// - 9.22 refuses a non-zero first range-coder byte; the format leaves the
//   byte unused, so the adapter starts the range coder itself;
// - 9.22 bounds match distances by the header's dictionary size; here the
//   dictionary is the whole output, so the size given to it is unbounded;
// - 9.22 reports running out of input as "needs more input"; with the whole
//   stream in memory that is a data error;
// - 9.22 also insists on a zero range-coder code after an end marker; the
//   stream ends at the marker, so that is success.
#include "lzma_decoder.hpp"

#include <LzmaDec.h>

#include "startup/memory_map.hpp"

static_assert(sizeof(CLzmaProb) == 4, "the loader's counters are 32 bits: build LzmaDec.c with _LZMA_PROB32");

namespace {

constexpr uint32_t kRangeCoderStartBytes = 5;
// What 9.22 leaves in remainLen once it has decoded an end marker: one past
// the longest match length (2 + 8 + 8 + 256), its "finished" value.
constexpr unsigned kEndMarkerDecoded = 2 + 8 + 8 + 256;
// A dictionary size that no output of the loader reaches: the bound on match
// distances is then the count of bytes written.
constexpr UInt32 kWholeOutputIsDictionary = 0xffffffffu;

uint32_t big_endian_word(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

decode_result lzma_decode(const struct decoder_properties& properties, const uint8_t* input, uint32_t input_size,
                          uint8_t* output, uint32_t output_size, decode_extent* extent) {
    const uint32_t count = memory_map::probability_count(properties.lc, properties.lp);
    for (uint32_t i = 0; i < count; ++i) {
        properties.probabilities[i] = memory_map::kProbabilityInitialValue;
    }
    if (input_size < kRangeCoderStartBytes) {
        if (extent != nullptr) {
            *extent = {input_size, 0};
        }
        return decode_result::data_error;
    }

    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    decoder.prop.lc = properties.lc;
    decoder.prop.lp = properties.lp;
    decoder.prop.pb = properties.pb;
    decoder.prop.dicSize = kWholeOutputIsDictionary;
    decoder.probs = properties.probabilities;
    decoder.numProbs = count;
    decoder.dic = output;
    decoder.dicBufSize = output_size;
    LzmaDec_Init(&decoder);

    // The state 9.22 would set up on its first call, less the counters, which
    // are set above whatever the output limit.
    decoder.reps[0] = decoder.reps[1] = decoder.reps[2] = decoder.reps[3] = 1;
    decoder.state = 0;
    decoder.needInitState = 0;

    // The range coder starts from bytes 1 to 4; byte 0 would be shifted out of
    // the 32-bit code unread.
    decoder.code = big_endian_word(input + 1);
    decoder.range = 0xffffffffu;
    decoder.needFlush = 0;

    // In: the bytes after the start bytes; out: those the decoder took.
    SizeT taken = input_size - kRangeCoderStartBytes;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDec_DecodeToDic(&decoder, output_size, input + kRangeCoderStartBytes, &taken,
                                            LZMA_FINISH_ANY, &status);
    if (extent != nullptr) {
        *extent = {kRangeCoderStartBytes + static_cast<uint32_t>(taken), static_cast<uint32_t>(decoder.dicPos)};
    }
    if (result == SZ_OK) {
        return status == LZMA_STATUS_NEEDS_MORE_INPUT ? decode_result::data_error : decode_result::success;
    }
    if (decoder.remainLen == kEndMarkerDecoded) {
        return decode_result::success;
    }
    return decode_result::data_error;
}
