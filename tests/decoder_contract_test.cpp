// The decoder's call contract, held against streams made by liblzma and by a
// symbol-level encoder of our own. Every run puts the input right before an
// inaccessible page (a read past it faults) and guards the output and the
// counters (a stray write shows).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "startup/memory_map.hpp"
#include "support/guarded_memory.hpp"
#include "support/lzma_streams.hpp"
#include "unpack/lzma_decoder.hpp"

namespace {

using lzma_streams::bytes;
using lzma_streams::symbol_encoder;

constexpr uint8_t kOutputFill = 0xee;
constexpr uint8_t kOutputGuard = 0x5a;
constexpr uint32_t kCounterFill = 0xdeadbeefu;
constexpr uint32_t kCounterGuard = 0x0c0ffee0u;

struct decode_run {
    decode_result result;
    bytes output;                 // the whole output area afterwards
    std::vector<uint32_t> counters;
    bool output_guards_intact;
    bool counter_guards_intact;
};

struct parameters {
    uint32_t lc = 1, lp = 2, pb = 2;
};

decode_run decode(const bytes& range_coded, uint32_t output_size, parameters p = {}) {
    guarded::input_at_page_end input(range_coded);
    guarded::buffer<uint8_t> output(output_size, kOutputFill, kOutputGuard);
    guarded::buffer<uint32_t> counters(memory_map::probability_count(p.lc, p.lp), kCounterFill, kCounterGuard);
    const struct decoder_properties properties{p.lc, p.lp, p.pb, counters.data()};
    const decode_result result = lzma_decode(properties, input.data(), input.size(), output.data(), output_size);
    return {result, output.contents(), counters.contents(), output.guards_intact(), counters.guards_intact()};
}

// The output area as a successful decode of `expected` leaves it: the bytes,
// then what the area held before.
bytes written_then_untouched(const bytes& expected, size_t area) {
    bytes out(expected.begin(), expected.begin() + std::min(expected.size(), area));
    out.resize(area, kOutputFill);
    return out;
}

void expect_clean(const decode_run& run, const std::string& row) {
    EXPECT_TRUE(run.output_guards_intact) << row << ": a byte outside the output area was written";
    EXPECT_TRUE(run.counter_guards_intact) << row << ": a word outside the counters was written";
}

bytes with_last_byte_dropped(bytes b) {
    b.pop_back();
    return b;
}

TEST(DecoderContract, LiblzmaStreamsDecodeExactlyForEveryParameterSet) {
    struct row {
        uint32_t lc, lp, pb;
    };
    const row rows[] = {{0, 0, 0}, {1, 2, 2}, {3, 0, 2}, {4, 0, 4}, {0, 4, 0}, {2, 2, 1}, {0, 0, 4}};
    const bytes data = lzma_streams::sample_data(96 * 1024, 7);
    for (const row& r : rows) {
        const std::string name = "lc " + std::to_string(r.lc) + " lp " + std::to_string(r.lp) + " pb " +
                                 std::to_string(r.pb);
        const bytes stream = lzma_streams::liblzma_encode(data, {r.lc, r.lp, r.pb, 8u << 20, false});
        const decode_run run = decode(stream, static_cast<uint32_t>(data.size()), {r.lc, r.lp, r.pb});
        EXPECT_EQ(run.result, decode_result::success) << name;
        EXPECT_EQ(run.output, data) << name;
        expect_clean(run, name);

        // The stream has no byte to spare: without its last one it is cut.
        const decode_run cut = decode(with_last_byte_dropped(stream), static_cast<uint32_t>(data.size()),
                                      {r.lc, r.lp, r.pb});
        EXPECT_EQ(cut.result, decode_result::data_error) << name << ", last byte missing";
        expect_clean(cut, name + ", last byte missing");
    }
}

TEST(DecoderContract, EveryTruncationIsADataError) {
    const bytes data = lzma_streams::sample_data(20000, 11);
    const bytes stream = lzma_streams::liblzma_encode(data, {});
    for (size_t keep = 0; keep < stream.size(); keep += 1 + keep / 8) {
        const bytes cut(stream.begin(), stream.begin() + keep);
        const decode_run run = decode(cut, static_cast<uint32_t>(data.size()));
        EXPECT_EQ(run.result, decode_result::data_error) << keep << " of " << stream.size() << " bytes";
        expect_clean(run, std::to_string(keep) + " bytes kept");
        // What was decoded before the input ran out stands in the output.
        size_t agree = 0;
        while (agree < data.size() && run.output[agree] == data[agree]) {
            ++agree;
        }
        EXPECT_TRUE(std::all_of(run.output.begin() + agree, run.output.end(),
                                [](uint8_t b) { return b == kOutputFill; }) ||
                    agree == data.size())
            << keep << " bytes kept: output beyond the decoded prefix was written";
    }
}

TEST(DecoderContract, OutputLimitEndsDecodingAnywhereEvenInsideAMatch) {
    const bytes data = lzma_streams::sample_data(50000, 3);
    const bytes stream = lzma_streams::liblzma_encode(data, {});
    // Hand-made: a literal then one long match, so that limits inside the
    // match are certain.
    symbol_encoder one_match(1, 2, 2);
    one_match.literal('x');
    one_match.literal('y');
    one_match.match(2, 200);
    const bytes match_stream = one_match.finish();

    for (uint32_t limit : {0u, 1u, 2u, 3u, 57u, 4096u, 49999u}) {
        const decode_run run = decode(stream, limit);
        EXPECT_EQ(run.result, decode_result::success) << "limit " << limit;
        EXPECT_EQ(run.output, bytes(data.begin(), data.begin() + limit)) << "limit " << limit;
        expect_clean(run, "limit " + std::to_string(limit));
    }
    for (uint32_t limit : {3u, 4u, 101u, 201u}) {
        const decode_run run = decode(match_stream, limit);
        EXPECT_EQ(run.result, decode_result::success) << "match cut at " << limit;
        EXPECT_EQ(run.output, bytes(one_match.decoded().begin(), one_match.decoded().begin() + limit))
            << "match cut at " << limit;
        expect_clean(run, "match cut at " + std::to_string(limit));
    }
}

TEST(DecoderContract, EndMarkerBeforeTheLimitStopsWithSuccessAndLeavesTheRest) {
    const bytes data = lzma_streams::sample_data(512, 5);
    const bytes marked = lzma_streams::liblzma_encode(data, {1, 2, 2, 8u << 20, true});
    const decode_run run = decode(marked, 4096);
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, written_then_untouched(data, 4096));
    expect_clean(run, "end marker after 512 of 4096");

    // The marker at the limit itself, and the limit before the marker.
    EXPECT_EQ(decode(marked, 512).result, decode_result::success);
    EXPECT_EQ(decode(marked, 100).output, bytes(data.begin(), data.begin() + 100));

    // An end marker as the very first symbol writes nothing.
    symbol_encoder empty(1, 2, 2);
    empty.end_marker();
    const decode_run nothing = decode(empty.finish(), 64);
    EXPECT_EQ(nothing.result, decode_result::success);
    EXPECT_EQ(nothing.output, bytes(64, kOutputFill));
}

TEST(DecoderContract, EndMarkerIsSuccessWhateverTheRangeCoderHoldsAfterIt) {
    // A stream ends at its marker; what the coder's last bytes hold after it
    // is no part of the data.
    const bytes data = lzma_streams::sample_data(3000, 9);
    bytes marked = lzma_streams::liblzma_encode(data, {1, 2, 2, 8u << 20, true});
    // The low bits of the last byte reach the coder's code only after the
    // marker's last bit.
    for (uint8_t last : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x04}, uint8_t{0x07}}) {
        bytes changed = marked;
        changed.back() ^= last;
        const decode_run run = decode(changed, 8192);
        EXPECT_EQ(run.result, decode_result::success) << "last byte changed by " << int(last);
        EXPECT_EQ(run.output, written_then_untouched(data, 8192)) << "last byte changed by " << int(last);
    }
}

TEST(DecoderContract, FirstStartByteIsNeitherTestedNorUsed) {
    const bytes data = lzma_streams::sample_data(10000, 13);
    const bytes stream = lzma_streams::liblzma_encode(data, {});
    ASSERT_EQ(stream[0], 0);
    for (uint8_t first : {uint8_t{0x01}, uint8_t{0x7f}, uint8_t{0xa5}, uint8_t{0xff}}) {
        bytes changed = stream;
        changed[0] = first;
        const decode_run run = decode(changed, static_cast<uint32_t>(data.size()));
        EXPECT_EQ(run.result, decode_result::success) << "first byte " << int(first);
        EXPECT_EQ(run.output, data) << "first byte " << int(first);
    }
}

TEST(DecoderContract, TheWholeOutputIsTheDictionary) {
    // Noise, then its start again: the repeat can only be coded as a match
    // from 1.5 MiB back, which the decoder must take from its output.
    bytes data(3u << 19);
    uint32_t x = 0x9e3779b9u;
    for (uint8_t& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    const bytes head(data.begin(), data.begin() + 65536);
    data.insert(data.end(), head.begin(), head.end());
    const bytes stream = lzma_streams::liblzma_encode(data, {1, 2, 2, 2u << 20, false});
    const decode_run run = decode(stream, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, data);
}

TEST(DecoderContract, MatchesReachBackToTheFirstByteAndNoFarther) {
    struct row {
        const char* name;
        void (*symbols)(symbol_encoder&);
        decode_result expected;
    };
    const row rows[] = {
        {"match as far back as the bytes written",
         [](symbol_encoder& e) {
             e.literal('a');
             e.literal('b');
             e.literal('c');
             e.match(3, 5);
         },
         decode_result::success},
        {"match one byte farther than the bytes written",
         [](symbol_encoder& e) {
             e.literal('a');
             e.literal('b');
             e.literal('c');
             e.match(4, 5);
         },
         decode_result::data_error},
        {"far match with direct bits, one byte too far",
         [](symbol_encoder& e) {
             for (int i = 0; i < 300; ++i) {
                 e.literal(static_cast<uint8_t>(i * 7));
             }
             e.match(301, 2);
         },
         decode_result::data_error},
        {"far match with direct bits, exactly to the start",
         [](symbol_encoder& e) {
             for (int i = 0; i < 300; ++i) {
                 e.literal(static_cast<uint8_t>(i * 7));
             }
             e.match(300, 2);
         },
         decode_result::success},
        {"repeated match as the very first symbol",
         [](symbol_encoder& e) { e.repeat(0, 2); }, decode_result::data_error},
        {"short repeat as the very first symbol", [](symbol_encoder& e) { e.short_repeat(); },
         decode_result::data_error},
        {"short repeat after one byte",
         [](symbol_encoder& e) {
             e.literal('q');
             e.short_repeat();
         },
         decode_result::success},
        {"repeated match of an older distance",
         [](symbol_encoder& e) {
             for (char c : std::string("abcdefgh")) {
                 e.literal(static_cast<uint8_t>(c));
             }
             e.match(8, 3);
             e.match(2, 2);
             e.repeat(1, 4);
             e.repeat(0, 2);
         },
         decode_result::success},
    };
    for (const row& r : rows) {
        symbol_encoder encoder(1, 2, 2);
        r.symbols(encoder);
        const bytes expected = encoder.decoded();
        const bytes stream = encoder.finish();
        // A refused match adds nothing to what the encoder tracks: give the
        // decoder room to try it.
        const uint32_t limit = static_cast<uint32_t>(expected.size()) + (r.expected == decode_result::success ? 0 : 16);
        const decode_run run = decode(stream, limit);
        EXPECT_EQ(run.result, r.expected) << r.name;
        expect_clean(run, r.name);
        if (r.expected == decode_result::success) {
            EXPECT_EQ(run.output, expected) << r.name;
        }
    }
}

TEST(DecoderContract, RunningOutOfInputBeforeTheLimitIsADataError) {
    symbol_encoder encoder(1, 2, 2);
    for (char c : std::string("hello, world")) {
        encoder.literal(static_cast<uint8_t>(c));
    }
    const bytes stream = encoder.finish();
    const decode_run run = decode(stream, 4096);
    EXPECT_EQ(run.result, decode_result::data_error);
    EXPECT_EQ(bytes(run.output.begin(), run.output.begin() + 12), encoder.decoded());
    expect_clean(run, "symbols end before the limit");
}

TEST(DecoderContract, FinalNormalisationNeedsItsByte) {
    // Find symbol sequences whose last bit leaves the range coder short, so
    // that the stream's last byte is taken only by the final normalisation,
    // and sequences where it is not.
    int needing = 0;
    int not_needing = 0;
    for (uint32_t seed = 1; seed < 200 && (needing < 3 || not_needing < 3); ++seed) {
        symbol_encoder encoder(1, 2, 2);
        const bytes text = lzma_streams::sample_data(3 + seed % 17, seed);
        for (uint8_t b : text) {
            encoder.literal(b);
        }
        const bool needs = encoder.final_normalisation_needs_a_byte();
        const bytes expected = encoder.decoded();
        const bytes stream = encoder.finish();
        const uint32_t size = static_cast<uint32_t>(expected.size());
        const std::string row = "seed " + std::to_string(seed) + (needs ? " (final step takes a byte)" : "");

        const decode_run whole = decode(stream, size);
        EXPECT_EQ(whole.result, decode_result::success) << row;
        EXPECT_EQ(whole.output, expected) << row;
        const decode_run cut = decode(with_last_byte_dropped(stream), size);
        EXPECT_EQ(cut.result, decode_result::data_error) << row << ", last byte missing";
        if (needs) {
            // Every symbol's bits were there; only the final step was short.
            // The SDK decodes a symbol only once it holds every byte the
            // symbol and the step after it need, so the last literal is not
            // written: everything before it is.
            bytes all_but_last = expected;
            all_but_last.back() = kOutputFill;
            EXPECT_EQ(cut.output, all_but_last) << row;
            ++needing;
        } else {
            ++not_needing;
        }
    }
    EXPECT_GE(needing, 3);
    EXPECT_GE(not_needing, 3);
}

TEST(DecoderContract, BytesAfterTheStreamAreIgnored) {
    const bytes data = lzma_streams::sample_data(30000, 19);
    bytes stream = lzma_streams::liblzma_encode(data, {});
    stream.insert(stream.end(), {0xff, 0x00, 0x12, 0x34, 0xff, 0xff, 0xff, 0xff});
    const decode_run run = decode(stream, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, data);
}

TEST(DecoderContract, FewerThanFiveInputBytesAreADataErrorWhateverTheLimit) {
    for (uint32_t length = 0; length < 5; ++length) {
        for (uint32_t limit : {0u, 1u, 100u}) {
            const decode_run run = decode(bytes(length, 0), limit);
            EXPECT_EQ(run.result, decode_result::data_error) << length << " bytes, limit " << limit;
            EXPECT_EQ(run.output, bytes(limit, kOutputFill)) << length << " bytes, limit " << limit;
        }
    }
    // Five bytes and a limit of 0: decoding ends right after the start.
    EXPECT_EQ(decode(bytes{0, 0x12, 0x34, 0x56, 0x78}, 0).result, decode_result::success);
}

// The extent that a caller may ask for: exact after a success and after
// running out of input, at or before the error after any other data error;
// and the run is the same with it as without (output, counters, result).
TEST(DecoderContract, ExtentSaysHowFarTheRunGotAndChangesNothing) {
    const bytes data = lzma_streams::sample_data(20000, 29);
    const bytes stream = lzma_streams::liblzma_encode(data, {});
    bytes trailing = stream;
    trailing.insert(trailing.end(), {0xff, 0x12, 0x34, 0x56});
    const bytes marked_data = lzma_streams::sample_data(512, 5);
    const bytes marked = lzma_streams::liblzma_encode(marked_data, {1, 2, 2, 8u << 20, true});
    symbol_encoder too_far(1, 2, 2);
    for (char c : std::string("abc")) {
        too_far.literal(static_cast<uint8_t>(c));
    }
    too_far.match(4, 5);
    const bytes too_far_stream = too_far.finish();

    const auto size = [](const bytes& b) { return static_cast<uint32_t>(b.size()); };
    struct row {
        const char* name;
        bytes input;
        uint32_t limit;
        decode_result result;
        uint32_t input_bytes;   // exact, or the most the run may report when `at_or_before`
        uint32_t output_bytes;  // likewise
        bool at_or_before = false;
    };
    const row rows[] = {
        {"the whole stream", stream, size(data), decode_result::success, size(stream), size(data)},
        {"bytes after the stream are not read", trailing, size(data), decode_result::success, size(stream),
         size(data)},
        {"an end marker before the limit", marked, 4096, decode_result::success, size(marked), 512},
        {"three bytes", bytes(3, 0), 100, decode_result::data_error, 3, 0},
        {"the five start bytes and a limit of 0", bytes{0, 0x12, 0x34, 0x56, 0x78}, 0, decode_result::success, 5,
         0},
        {"a match one byte too far", too_far_stream, 64, decode_result::data_error, size(too_far_stream), 3, true},
    };
    for (const row& r : rows) {
        const decode_run plain = decode(r.input, r.limit);
        guarded::input_at_page_end input(r.input);
        guarded::buffer<uint8_t> output(r.limit, kOutputFill, kOutputGuard);
        guarded::buffer<uint32_t> counters(memory_map::probability_count(1, 2), kCounterFill, kCounterGuard);
        const struct decoder_properties properties{1, 2, 2, counters.data()};
        decode_extent extent{0xdeadbeefu, 0xdeadbeefu};
        const decode_result result = lzma_decode(properties, input.data(), input.size(), output.data(), r.limit, &extent);

        EXPECT_EQ(result, r.result) << r.name;
        EXPECT_EQ(result, plain.result) << r.name << ": the extent changed the result";
        EXPECT_EQ(output.contents(), plain.output) << r.name << ": the extent changed the output";
        EXPECT_EQ(counters.contents(), plain.counters) << r.name << ": the extent changed the counters";
        EXPECT_TRUE(output.guards_intact() && counters.guards_intact()) << r.name;
        if (r.at_or_before) {
            EXPECT_LE(extent.input_bytes, r.input_bytes) << r.name;
            EXPECT_LE(extent.output_bytes, r.output_bytes) << r.name;
        } else {
            EXPECT_EQ(extent.input_bytes, r.input_bytes) << r.name;
            EXPECT_EQ(extent.output_bytes, r.output_bytes) << r.name;
        }
    }

    // Running out of input: every byte read, and the output written so far
    // counted exactly (what was written agrees with the data, the rest is
    // untouched).
    for (size_t keep : {size_t{5}, size_t{6}, stream.size() / 3, stream.size() - 1}) {
        const bytes cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(keep));
        guarded::input_at_page_end input(cut);
        guarded::buffer<uint8_t> output(size(data), kOutputFill, kOutputGuard);
        std::vector<uint32_t> counters(memory_map::probability_count(1, 2));
        const struct decoder_properties properties{1, 2, 2, counters.data()};
        decode_extent extent{};
        EXPECT_EQ(lzma_decode(properties, input.data(), input.size(), output.data(), size(data), &extent),
                  decode_result::data_error)
            << keep << " bytes kept";
        EXPECT_EQ(extent.input_bytes, keep) << keep << " bytes kept";
        const bytes out = output.contents();
        ASSERT_LT(extent.output_bytes, data.size()) << keep << " bytes kept";
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + extent.output_bytes, data.begin())) << keep;
        EXPECT_TRUE(std::all_of(out.begin() + extent.output_bytes, out.end(),
                                [](uint8_t b) { return b == kOutputFill; }))
            << keep << " bytes kept: written beyond the bytes counted";
    }
}

TEST(DecoderContract, CountersAreSetExactlyAndNothingBeyond) {
    struct row {
        uint32_t lc, lp, pb;
        uint32_t counters;
    };
    const row rows[] = {{0, 0, 0, 2614}, {1, 2, 2, 7990}, {3, 0, 2, 7990}, {8, 4, 4, 3147574}};
    for (const row& r : rows) {
        const std::string name = "lc " + std::to_string(r.lc) + " lp " + std::to_string(r.lp);
        // Too little input: the decoder stops right after setting its counters.
        const decode_run run = decode(bytes(4, 0), 16, {r.lc, r.lp, r.pb});
        ASSERT_EQ(run.counters.size(), r.counters) << name;
        EXPECT_TRUE(std::all_of(run.counters.begin(), run.counters.end(),
                                [](uint32_t c) { return c == memory_map::kProbabilityInitialValue; }))
            << name;
        expect_clean(run, name);
    }
}

TEST(DecoderContract, LargestPropertiesDecode) {
    // lc 8, lp 4, pb 4: beyond what liblzma encodes, so hand-made.
    symbol_encoder encoder(8, 4, 4);
    const bytes text = lzma_streams::sample_data(700, 23);
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 10 && i % 50 == 0) {
            encoder.match(7, 9);
        } else if (i > 10 && i % 31 == 0) {
            encoder.short_repeat();
        } else {
            encoder.literal(text[i]);
        }
    }
    const bytes expected = encoder.decoded();
    const decode_run run = decode(encoder.finish(), static_cast<uint32_t>(expected.size()), {8, 4, 4});
    EXPECT_EQ(run.result, decode_result::success);
    EXPECT_EQ(run.output, expected);
    expect_clean(run, "lc 8 lp 4 pb 4");
}

}  // namespace
