// Reading the stream header and running the decoder over the data-area words,
// as the boot flow does: the header through next_stream_byte, the property
// test and split, the set-up and the one decoding run.
#include <gtest/gtest.h>

#include <string>

#include "startup/layout.hpp"
#include "startup/memory_map.hpp"
#include "support/guarded_memory.hpp"
#include "support/host_loader_state.hpp"
#include "support/lzma_streams.hpp"
#include "unpack/stream.hpp"

namespace {

using lzma_streams::bytes;

bytes concat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stream words, kernel_size and decoder_properties are globals shared by all the loader's
// functions, so each test starts from a cleared data area and sets up what it needs.
class StreamHeader : public ::testing::Test {
protected:
    void SetUp() override { host_state::clear_data_area(); }

    // Points the stream words at `stream` as the boot flow does.
    void point_at(const guarded::input_at_page_end& stream) {
        // Only the pointer is stored, so the stream object must outlive every read made through
        // these words.
        stream_cursor = stream.data();
        stream_remaining = stream.size();
    }
};

TEST_F(StreamHeader, ThisBuildsHeader) {
    // Byte 0 holds the properties, bytes 1 to 4 the dictionary size and bytes 5 to 12 the
    // little-endian kernel size: d5 f4 f2 00 gives 0x00f2f4d5, or 15922389. The last two bytes lie
    // past the header and must stay unread, which leaves a count of 2.
    const bytes header = {0x6d, 0x00, 0x00, 0x80, 0x00, 0xd5, 0xf4, 0xf2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5a, 0xa5};
    guarded::input_at_page_end stream(header);
    point_at(stream);

    properties_block block{};
    read_stream_header(block);
    EXPECT_EQ(kernel_size, 15922389u);
    EXPECT_EQ(stream_cursor, stream.data() + 13);
    EXPECT_EQ(stream_remaining, 2u);
    EXPECT_EQ(bytes(block, block + 5), bytes(header.begin(), header.begin() + 5));

    ASSERT_TRUE(accept_stream_properties(block));
    // The byte is (pb * 5 + lp) * 9 + lc: 0x6d is 109, or (2 * 5 + 2) * 9 + 1.
    EXPECT_EQ(decoder_properties.lc, 1u);
    EXPECT_EQ(decoder_properties.lp, 2u);
    EXPECT_EQ(decoder_properties.pb, 2u);
    EXPECT_EQ(memory_map::probability_count(decoder_properties.lc, decoder_properties.lp), 7990u);
}

TEST_F(StreamHeader, NextStreamByteCountsDownAndMovesOn) {
    const bytes data = {0x00, 0x7f, 0x80, 0xff};
    guarded::input_at_page_end stream(data);
    point_at(stream);
    // The count is set apart from the four bytes really there, to show that it is simply lowered
    // by one per byte and not worked out from the cursor.
    stream_remaining = 10;
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(next_stream_byte(), data[i]) << "byte " << i;
        EXPECT_EQ(stream_remaining, 10 - i - 1);
        EXPECT_EQ(stream_cursor, stream.data() + i + 1);
    }
    // Unsigned: a count taken below zero wraps, it does not stop.
    stream_cursor = stream.data();
    // The cursor had to go back first, because the loop left it one past the last byte and the
    // next call moves on from there whatever the count says.
    stream_remaining = 0;
    next_stream_byte();
    EXPECT_EQ(stream_remaining, 0xffffffffu);
}

TEST_F(StreamHeader, SizeIsTheLowHalfOnly) {
    struct row {
        uint64_t size;
        uint32_t kernel_size;
    };
    // The upper four size bytes are dropped without an error, so 0x100000007 reads as 7, and an
    // all-ones size becomes 0xffffffff.
    const row rows[] = {
        {0, 0},
        {15922389, 15922389},
        {0x100000000ull + 7, 7},
        {0xffffffff00001000ull, 0x1000},
        {~0ull, 0xffffffffu},
    };
    for (const row& r : rows) {
        guarded::input_at_page_end stream(lzma_streams::header(0x5d, 1u << 23, r.size));
        point_at(stream);
        properties_block block{};
        read_stream_header(block);
        EXPECT_EQ(kernel_size, r.kernel_size) << "size " << r.size;
        // All 13 header bytes are consumed, the ignored upper half included; otherwise decoding
        // would start inside the header.
        EXPECT_EQ(stream_remaining, 0u);
    }
}

TEST_F(StreamHeader, PropertyTestAndSplit) {
    struct row {
        uint32_t byte;
        bool accepted;
        uint32_t lc, lp, pb;
    };
    // 224 is the largest byte accepted, (4 * 5 + 4) * 9 + 8, and 225 the first refused. 44 and 45
    // straddle the step where lc and lp start again from 0 and pb rises by one.
    const row rows[] = {
        {0x00, true, 0, 0, 0}, {0x5d, true, 3, 0, 2}, {0x6d, true, 1, 2, 2}, {224, true, 8, 4, 4},
        {44, true, 8, 4, 0},   {45, true, 0, 0, 1},   {225, false, 0, 0, 0}, {255, false, 0, 0, 0},
    };
    for (const row& r : rows) {
        // Marker values that no accepted byte can yield, so a refused byte that still stored
        // something would show.
        decoder_properties = {0xaaaaaaaau, 0xbbbbbbbbu, 0xccccccccu, nullptr};
        const properties_block block = {static_cast<uint8_t>(r.byte), 0x00, 0x00, 0x80, 0x00};
        EXPECT_EQ(accept_stream_properties(block), r.accepted) << "properties " << r.byte;
        if (r.accepted) {
            EXPECT_EQ(decoder_properties.lc, r.lc) << "properties " << r.byte;
            EXPECT_EQ(decoder_properties.lp, r.lp) << "properties " << r.byte;
            EXPECT_EQ(decoder_properties.pb, r.pb) << "properties " << r.byte;
        } else {
            EXPECT_EQ(decoder_properties.lc, 0xaaaaaaaau) << "refused " << r.byte << " but stored";
            EXPECT_EQ(decoder_properties.lp, 0xbbbbbbbbu) << "refused " << r.byte << " but stored";
            EXPECT_EQ(decoder_properties.pb, 0xccccccccu) << "refused " << r.byte << " but stored";
        }
    }
}

// The boot flow's steps over one whole stream, into `output`.
bool run_whole_stream(const guarded::input_at_page_end& stream, guarded::buffer<uint8_t>& output) {
    stream_cursor = stream.data();
    stream_remaining = stream.size();
    // Decoded bytes go to kernel_address, so pointing it at the test's buffer keeps the output off
    // the real kernel address.
    kernel_address = output.data();
    properties_block block{};
    read_stream_header(block);
    if (!accept_stream_properties(block)) {
        return false;
    }
    // Set-up must come after the properties are accepted, since lc and lp decide how many counters
    // there are. A false result can therefore mean either refused properties, with nothing set up,
    // or a decoding run that failed.
    set_up_decoder();
    return decode_stream();
}

TEST_F(StreamHeader, DictionarySizeInTheHeaderPlaysNoPart) {
    const bytes data = lzma_streams::sample_data(40000, 29);
    // Encoded once and reused under every header, so the encoder's default settings have to agree
    // with the lc 1, lp 2, pb 2 that 0x6d announces; only the dictionary field changes between
    // runs.
    const bytes range_coded = lzma_streams::liblzma_encode(data, {});
    for (uint32_t dictionary : {0u, 1u, 4096u, 8u << 20, 0xffffffffu}) {
        const bytes whole = concat(lzma_streams::header(0x6d, dictionary, data.size()), range_coded);
        guarded::input_at_page_end stream(whole);
        guarded::buffer<uint8_t> output(data.size(), 0xee, 0x5a);
        EXPECT_TRUE(run_whole_stream(stream, output)) << "dictionary " << dictionary;
        EXPECT_EQ(output.contents(), data) << "dictionary " << dictionary;
        EXPECT_TRUE(output.guards_intact()) << "dictionary " << dictionary;
        // The decoder reads its input in place and leaves the stream words
        // as the header left them.
        EXPECT_EQ(stream_cursor, stream.data() + 13);
        EXPECT_EQ(stream_remaining, range_coded.size());
        EXPECT_EQ(decoder_properties.probabilities, probability_area);
    }
}

TEST_F(StreamHeader, HeaderSizesAgainstWhatTheStreamHolds) {
    const bytes data = lzma_streams::sample_data(6000, 31);
    const bytes plain = lzma_streams::liblzma_encode(data, {});
    // The same data and properties, but closed with an end marker, which lets decoding finish
    // before the header's size is reached.
    const bytes marked = lzma_streams::liblzma_encode(data, {1, 2, 2, 8u << 20, true});
    struct row {
        const char* name;
        const bytes& range_coded;
        uint64_t header_size;
        // The output buffer's size, at least the low half of the header size in every row, because
        // that is how far the decoder may write.
        uint32_t area;
        bool success;
        size_t written;
    };
    // Decoding succeeds on reaching the size or on meeting the end marker. With 9000 promised,
    // 6000 encoded and no marker, it fails, yet the first 6000 bytes are already written. In the
    // high-half row, 0x500000000 + 3000 keeps just 3000 as the limit.
    const row rows[] = {
        {"exact size", plain, 6000, 6000, true, 6000},
        {"smaller size", plain, 2500, 6000, true, 2500},
        {"larger size, end marker after the data", marked, 9000, 9000, true, 6000},
        {"larger size, no end marker", plain, 9000, 9000, false, 6000},
        {"high half set: the low half is the limit", plain, 0x500000000ull + 3000, 6000, true, 3000},
        {"size 0", plain, 0, 16, true, 0},
    };
    for (const row& r : rows) {
        const bytes whole = concat(lzma_streams::header(0x6d, 8u << 20, r.header_size), r.range_coded);
        guarded::input_at_page_end stream(whole);
        guarded::buffer<uint8_t> output(r.area, 0xee, 0x5a);
        EXPECT_EQ(run_whole_stream(stream, output), r.success) << r.name;
        const bytes out = output.contents();
        EXPECT_EQ(bytes(out.begin(), out.begin() + r.written), bytes(data.begin(), data.begin() + r.written))
            << r.name;
        // After a failure the bytes past the real data are left unchecked apart from the guards,
        // since the decoder may have written there before it gave up.
        if (r.success) {
            EXPECT_TRUE(std::all_of(out.begin() + r.written, out.end(), [](uint8_t b) { return b == 0xee; }))
                << r.name << ": bytes past the end were written";
        }
        EXPECT_TRUE(output.guards_intact()) << r.name;
    }
}

TEST_F(StreamHeader, RefusedPropertiesSetNoCounter) {
    for (uint32_t refused : {225u, 255u}) {
        // Set again on each turn, this marker survives only if the run returns before
        // set_up_decoder initialises the counters.
        probability_area[0] = 0x12345678u;
        const bytes whole = concat(lzma_streams::header(refused, 8u << 20, 100), bytes(32, 0));
        guarded::input_at_page_end stream(whole);
        guarded::buffer<uint8_t> output(100, 0xee, 0x5a);
        EXPECT_FALSE(run_whole_stream(stream, output)) << refused;
        EXPECT_EQ(probability_area[0], 0x12345678u) << refused;
        EXPECT_EQ(output.contents(), bytes(100, 0xee)) << refused;
    }
}

}  // namespace
