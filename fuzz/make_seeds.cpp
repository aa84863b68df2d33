// Writes the fuzz targets' seed inputs into <fuzz folder>/seeds/<target>/:
//
//   make_fuzz_seeds path/to/fuzz
//
// Streams come from liblzma and from the tests' symbol-level encoder, the
// formats from the boot flow's texts and the formatter's limits. The output
// is the same on every run, so the committed seeds can be made again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loader/boot_texts.hpp"
#include "support/lzma_streams.hpp"

namespace {

namespace fs = std::filesystem;
using lzma_streams::bytes;

// Set once by main before the seed functions run. write_seed builds each path from it, so an
// earlier call would write relative to the working folder.
fs::path seeds;

// An existing file of the same name is overwritten, but nothing is deleted, so a renamed seed
// leaves its old file behind.
void write_seed(const std::string& target, const std::string& name, const bytes& contents) {
    const fs::path folder = seeds / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    // Output is buffered, so a full disk may show only at the flush. A failed open or write also
    // leaves the stream failed, and this one test catches them all.
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        std::exit(1);
    }
}

bytes joined(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Streams ---------------------------------------------------------------

bytes liblzma_stream(const bytes& data, lzma_streams::liblzma_options options, uint64_t header_size) {
    // The size field comes from the caller, not from the data, so a seed can claim more or fewer
    // bytes than its stream encodes.
    const uint32_t properties = lzma_streams::properties_byte(options.lc, options.lp, options.pb);
    return joined(lzma_streams::header(properties, options.dictionary_bytes, header_size),
                  lzma_streams::liblzma_encode(data, options));
}

// lc, lp and pb must repeat the values the encoder was built with, because the header is made from
// these arguments alone.
bytes symbol_stream(uint32_t lc, uint32_t lp, uint32_t pb, lzma_streams::symbol_encoder& symbols, uint64_t size) {
    return joined(lzma_streams::header(lzma_streams::properties_byte(lc, lp, pb), 8u << 20, size), symbols.finish());
}

void stream_decoding_seeds() {
    const std::string t = "stream_decoding";
    const bytes data = lzma_streams::sample_data(3000, 5);

    write_seed(t, "liblzma_lc1_lp2_pb2", liblzma_stream(data, {}, data.size()));
    write_seed(t, "liblzma_lc3_lp0_pb2", liblzma_stream(data, {3, 0, 2, 1u << 16, false}, data.size()));
    write_seed(t, "liblzma_lc0_lp0_pb0", liblzma_stream(data, {0, 0, 0, 1u << 16, false}, data.size()));
    // All ones in the size field means an unknown size, so only the end marker tells where the
    // data stops.
    write_seed(t, "liblzma_end_marker_size_open",
               liblzma_stream(data, {1, 2, 2, 8u << 20, true}, ~0ull));
    write_seed(t, "liblzma_end_marker_size_larger", liblzma_stream(data, {1, 2, 2, 8u << 20, true}, data.size() + 99));
    write_seed(t, "liblzma_size_smaller", liblzma_stream(data, {}, 1234));
    // Longer, with matches reaching far back: about 3 KiB of stream.
    const bytes longer = lzma_streams::sample_data(24000, 9);
    write_seed(t, "liblzma_far_matches", liblzma_stream(longer, {}, longer.size()));
    bytes cut = liblzma_stream(data, {}, data.size());
    cut.pop_back();
    write_seed(t, "liblzma_last_byte_missing", cut);

    // Decodes to 2 + 200 + 30 + 1 = 233 bytes, below the header's 1000, so the marker ends the
    // stream and not the size. The match reaches 2 bytes back and overlaps its own output.
    lzma_streams::symbol_encoder match(1, 2, 2);
    match.literal('x');
    match.literal('y');
    match.match(2, 200);
    match.repeat(0, 30);
    match.short_repeat();
    match.end_marker();
    write_seed(t, "symbols_match_repeat_end_marker", symbol_stream(1, 2, 2, match, 1000));

    // The largest lc, lp and pb of the format: 8 + 9 * (4 + 5 * 4) = 224 as the properties byte.
    // The size is exact: 20 literals and 12 matched bytes make 32.
    lzma_streams::symbol_encoder widest(8, 4, 4);
    for (uint8_t c : std::string("widest literal coder")) {
        widest.literal(c);
    }
    widest.match(7, 12);
    write_seed(t, "symbols_lc8_lp4_pb4", symbol_stream(8, 4, 4, widest, widest.decoded().size()));

    lzma_streams::symbol_encoder too_far(0, 0, 0);
    too_far.literal('a');
    too_far.literal('b');
    too_far.match(3, 4);  // one byte farther back than written: a data error
    write_seed(t, "symbols_match_too_far", symbol_stream(0, 0, 0, too_far, 100));

    lzma_streams::symbol_encoder repeat_first(1, 2, 2);
    repeat_first.repeat(0, 5);
    write_seed(t, "symbols_repeat_first", symbol_stream(1, 2, 2, repeat_first, 100));

    lzma_streams::symbol_encoder marker_first(1, 2, 2);
    marker_first.end_marker();
    write_seed(t, "symbols_end_marker_first", symbol_stream(1, 2, 2, marker_first, 100));

    // The range decoder starts by reading five bytes: this seed has just those, the next one falls
    // one short.
    write_seed(t, "size_0_five_bytes", joined(lzma_streams::header(0x6d, 8u << 20, 0), bytes(5, 0)));
    write_seed(t, "four_range_coded_bytes", joined(lzma_streams::header(0x6d, 8u << 20, 10), bytes(4, 0)));
    write_seed(t, "properties_225", joined(lzma_streams::header(225, 8u << 20, 10), bytes(8, 0)));
}

// ---- Formats ---------------------------------------------------------------

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Low byte first, as the lp_Print target's pool reads it back: 0x80060000 becomes 00 00 06 80.
bytes word(uint32_t w) {
    return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
            static_cast<uint8_t>(w >> 24)};
}

// No NUL is stored, since the target adds it. The target takes the length modulo 600, so a longer
// string would be cut and its remaining bytes read as later arguments.
bytes string_argument(const std::string& s) {
    const auto n = static_cast<uint32_t>(s.size());
    return joined({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}, text(s));
}

// The format, its NUL, then the arguments.
bytes format_with(const std::string& format, const std::vector<bytes>& arguments) {
    bytes out = text(format);
    // The target ends the format at the first NUL, so the format itself must hold none. The
    // arguments follow unmarked and must stand in the order of their directives.
    out.push_back(0);
    for (const bytes& a : arguments) {
        out = joined(out, a);
    }
    return out;
}

void lp_print_seeds() {
    const std::string t = "lp_print";
    const struct {
        const char* name;
        const char* format;
    } boot_texts[] = {
        {"boot_banner", text_banner},
        {"boot_notice", text_notice},
        {"boot_bad_properties", text_bad_properties},
        {"boot_halted", text_halted},
        {"boot_decompressing", text_decompressing},
        {"boot_done", text_done},
        {"boot_failed", text_failed},
        {"boot_data_error", text_data_error},
    };
    for (const auto& b : boot_texts) {
        write_seed(t, b.name, format_with(b.format, {}));
    }
    write_seed(t, "boot_starting", format_with(text_starting, {word(0x80060000u)}));
    write_seed(t, "boot_kernel_too_large", format_with(text_kernel_too_large, {word(24772609u), word(24772608u)}));

    // 0xffffff85 prints as -123. At the end, '-' wins over '0' ("7    "), zeros go after the sign
    // ("-0010" for 0xfffffff6), and the precision changes nothing ("    7").
    write_seed(t, "numbers", format_with("%d %d %u %o %b %x %X %ld %-05d|%05d|%5.3d",
                                         {word(0xffffff85u), word(0x80000000u), word(0xffffffffu), word(0xffffffffu),
                                          word(5), word(0x2af), word(0x2af), word(7), word(7), word(0xfffffff6u),
                                          word(7)}));
    // Just the low byte counts, so 0x12345641 gives 'A'. A NUL alone in its field sends nothing,
    // but with width 3 it goes out after two spaces.
    write_seed(t, "characters", format_with("%c|%3c|%-3c|%03c|%c|%3c|%c",
                                            {word(0x12345641u), word(0x41), word(0x41), word(0x41), word(0),
                                             word(0), word(0x0a)}));
    write_seed(t, "strings", format_with("%s|%8s|%-8s|%08s|%2s|%5.2s|%s",
                                         {string_argument("hello"), string_argument("hello"), string_argument("hello"),
                                          string_argument("hello"), string_argument("hello"),
                                          string_argument("abcdef"), string_argument("")}));
    // No directive here takes a word. %lld skips one 'l', sends the other and leaves "d" as
    // literal text; the cut-off %5 is dropped. The line is "%|ld|lx|-5d|i|q|B|".
    write_seed(t, "not_conversions", format_with("%%|%lld|%08lx|%0-5d|%i|%q|%B|%5", {}));
    // Widths wrap modulo 2^32: 4294967297 becomes 1 and 4294967295 becomes -1. A number ignores a
    // negative width, a character then sends nothing, so the line is "7|7|".
    write_seed(t, "widths_wrap", format_with("%4294967297d|%4294967295d|%4294967295c",
                                             {word(7), word(7), word(0x41)}));
    write_seed(t, "width_256", format_with("%256d%256s", {word(1), string_argument("z")}));
    // The text before the failing directive still goes out, so the fatal message follows "before
    // ".
    write_seed(t, "width_257_number", format_with("before %257d", {word(1)}));
    write_seed(t, "width_257_character", format_with("%257c", {word(0x41)}));
    write_seed(t, "width_257_string", format_with("%257s", {string_argument("z")}));
    write_seed(t, "string_257", format_with("%s", {string_argument(std::string(257, 's'))}));
    write_seed(t, "run_256", format_with(std::string(256, 'r') + "%c", {word(0x0a)}));
    write_seed(t, "run_257", format_with("%d" + std::string(257, 'r'), {word(42)}));
}

// ---- Streams for the image step (at most 64 bytes) --------------------------

void image_stream_seeds() {
    const std::string t = "image_stream";
    const bytes kernel = text("a stand-in kernel: a stand-in kernel!");
    write_seed(t, "liblzma_small", liblzma_stream(kernel, {}, kernel.size()));
    write_seed(t, "properties_225", joined(lzma_streams::header(225, 8u << 20, 40), bytes(8, 0)));
    write_seed(t, "size_open", joined(lzma_streams::header(0x6d, 8u << 20, ~0ull), bytes(8, 0)));
    write_seed(t, "size_beyond_run_address", joined(lzma_streams::header(0x6d, 8u << 20, 0x017a0001u), bytes(8, 0)));
    // The low 32 bits are 0, so this tells a full 64-bit size check from one that reads half the
    // field.
    write_seed(t, "size_high_half", joined(lzma_streams::header(0x6d, 8u << 20, 0x100000000ull), bytes(8, 0)));
    // Exactly 13 bytes with the highest accepted properties byte, so the size of 0 is what gets it
    // refused.
    write_seed(t, "header_only", lzma_streams::header(224, 0, 0));
    write_seed(t, "twelve_bytes", bytes(12, 0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FUZZ_FOLDER\n");
        return 2;
    }
    seeds = fs::path(argv[1]) / "seeds";
    stream_decoding_seeds();
    lp_print_seeds();
    image_stream_seeds();
    return 0;
}
