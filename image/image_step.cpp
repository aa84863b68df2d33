/*
 * Builds a bootable executable from a request that holds either a raw kernel or a ready LZMA-alone
 * stream. A kernel is checked and compressed first; from there both kinds take the same path
 * through the header, image size and RAM checks, and a supplied stream is also decoded once in
 * full. The loader is linked twice, first with an empty stream to learn its own length and then
 * with the real one. The checks run in a fixed order, because later steps narrow sizes to 32 bits
 * and index by header fields that earlier ones have bounded. Unusable input ends in a thrown
 * refusal, and a finished build can be rendered as text from its summary.
 */
#include "image/image_step.hpp"

#include <algorithm>
#include <cstdio>

#include "image/executable.hpp"
#include "startup/layout.hpp"
#include "unpack/lzma_decoder.hpp"
#include "unpack/stream_header.hpp"

namespace image_step {

namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// %g drops trailing zeros and keeps six significant digits: 33554432 gives "32 MiB" and 1572864
// gives "1.5 MiB".
std::string mib(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%g MiB", static_cast<double>(bytes) / (1u << 20));
    return text;
}

// Being noreturn, it lets callers go on without a return of their own; build dereferences the
// optional header right after such a call.
[[noreturn]] void refuse(const std::string& input, const std::string& why) { throw refusal(input + ": " + why); }

// Runs before compression, so a kernel that cannot fit costs no encoder time. A size of exactly
// kMaxKernelBytes passes.
void check_kernel(const request& r) {
    if (r.input.empty()) {
        refuse(r.input_name, "empty kernel image: there is nothing to boot");
    }
    if (r.input.size() > memory_map::kMaxKernelBytes) {
        refuse(r.input_name, std::to_string(r.input.size()) + " bytes, more than the " +
                                 std::to_string(memory_map::kMaxKernelBytes) +
                                 " that fit between the kernel address and the run address");
    }
}

void check_stream_header(const std::string& input, const lzma_alone::header_fields& h) {
    // The largest byte is 224, that is (4 * 5 + 4) * 9 + 8 for pb 4, lp 4 and lc 8. The later
    // calls of split_properties rely on this bound.
    if (!stream_header::properties_accepted(h.properties)) {
        refuse(input, "properties byte " + std::to_string(h.properties) + ", more than the largest, " +
                          std::to_string(stream_header::kLargestProperties) + " (lc 8, lp 4, pb 4)");
    }
    // Must come before the test of the upper half, which all ones would fail too, with a message
    // that hides the real cause.
    if (h.size == stream_header::kSizeUnknown) {
        refuse(input, "the header leaves the size open (all ones); the loader needs the kernel's exact size");
    }
    // For example, a header size of 4294967301 (2^32 + 5) would reach the loader as 5.
    if (h.size >> 32 != 0) {
        refuse(input, "header size of " + std::to_string(h.size) +
                          " bytes: its upper 32 bits must be zero, since the loader reads only the lower 32");
    }
    if (h.size == 0) {
        // The loader would decode nothing and jump to the kernel address,
        // where its own loaded copy still stands: it would start itself again.
        refuse(input, "header size of 0 bytes: the stream holds no kernel, and the loader would jump into its own "
                      "loaded copy at " + hex(memory_map::kKernelAddress));
    }
    // From here on the size fits 32 bits, so the cast in check_stream_decodes loses nothing.
    if (h.size > memory_map::kMaxKernelBytes) {
        refuse(input, "header size of " + std::to_string(h.size) + " bytes, more than the " +
                          std::to_string(memory_map::kMaxKernelBytes) +
                          " that fit between the kernel address and the run address");
    }
}

void check_image(const std::string& input, uint32_t loader_bytes, uint64_t stream_bytes) {
    // Added in 64 bits, since stream_bytes is the untrimmed file length and a 32-bit sum could
    // wrap to a small, acceptable one.
    const uint64_t image_bytes = loader_bytes + stream_bytes;
    const uint64_t alignment = memory_map::kDataAreaAlignment;
    // Rounds up to a multiple of the alignment; the mask works for powers of two only. With an
    // alignment of 16, 100 bytes would become 112. The rounded length is what the limit applies
    // to, while the message gives the unrounded one.
    const uint64_t copied = (image_bytes + alignment - 1) & ~(alignment - 1);
    if (copied > memory_map::kMaxImageBytes) {
        refuse(input, "image of " + std::to_string(image_bytes) + " bytes (" + std::to_string(loader_bytes) +
                          " of loader, " + std::to_string(stream_bytes) + " of stream) does not lie wholly below" +
                          " the run address when loaded: " + std::to_string(memory_map::kMaxImageBytes) +
                          " bytes at most");
    }
}

void check_ram(const std::string& input, const memory_map::placement& p, const stream_header::parameters& split,
               uint32_t ram_bytes) {
    // In 64 bits because 2 GiB of RAM would end at 0x100000000. With 32 MiB the end is 0x82000000,
    // and counters that end exactly there still fit.
    const uint64_t ram_end = uint64_t{0x80000000u} + ram_bytes;
    if (p.probability_area_end > ram_end) {
        refuse(input, "the decoder's counters for lc " + std::to_string(split.lc) + " and lp " +
                          std::to_string(split.lp) + " end at " + hex(p.probability_area_end) + ", beyond the " +
                          mib(ram_bytes) + " of RAM that end at " + hex(static_cast<uint32_t>(ram_end)));
    }
}

// Runs of the loader's decoder over a stream's range-coded data, into
// counters and an output that the runs share.
class host_decoder {
public:
    // The stream must hold at least the header's bytes, or the subtraction wraps; build makes sure
    // of that by reading the header first. Only a pointer into the stream is kept, so the stream
    // must outlive this object.
    host_decoder(const std::vector<uint8_t>& stream, const stream_header::parameters& split, uint32_t size)
        : range_coded_(stream.data() + stream_header::kBytes),
          range_coded_bytes_(static_cast<uint32_t>(stream.size() - stream_header::kBytes)),
          counters_(memory_map::probability_count(split.lc, split.lp)),
          output_(size),
          properties_{split.lc, split.lp, split.pb, counters_.data()} {}

    // At most `limit` bytes of output.
    decode_result run(uint32_t limit, decode_extent& reached) {
        // The limit must not exceed the size given to the constructor, which is all the room
        // output_ has.
        return lzma_decode(properties_, range_coded_, range_coded_bytes_, output_.data(), limit, &reached);
    }
    uint32_t range_coded_bytes() const { return range_coded_bytes_; }
    std::vector<uint8_t>& output() { return output_; }

private:
    const uint8_t* range_coded_;
    uint32_t range_coded_bytes_;
    // Declared before properties_, which takes its data pointer: members are initialised in
    // declaration order. A copied host_decoder would still point at the original's counters, so it
    // is passed by reference.
    std::vector<uint32_t> counters_;
    // Starts zeroed, which is the first of the two fills that locate_data_error compares.
    std::vector<uint8_t> output_;
    struct decoder_properties properties_;
};

// Where a data error inside the stream lies, after a first run over a zeroed
// output. The decoder reports such an error from where it last stored its
// state, which may lie far before it. But it writes its output in order and
// nothing past the bytes it decoded: a second run over another fill differs
// from the first from the first byte it did not decode on, and a run with
// that limit says how much input those bytes took.
decode_extent locate_data_error(host_decoder& decoder, uint32_t size) {
    // A copy, taken before the refill, because the next run writes into the same buffer.
    const std::vector<uint8_t> first = decoder.output();
    std::fill(decoder.output().begin(), decoder.output().end(), uint8_t{0xff});
    decode_extent reached{};
    decoder.run(size, reached);
    // If 5 of 8 bytes were decoded, both outputs agree on indexes 0 to 4, whatever their values,
    // and index 5 holds 0x00 in one and 0xff in the other, so decoded is 5.
    const auto differ = std::mismatch(first.begin(), first.end(), decoder.output().begin()).first;
    const uint32_t decoded = static_cast<uint32_t>(differ - first.begin());
    // Only the extent matters here: it overwrites that of the full run, and the result is ignored.
    decoder.run(decoded, reached);
    return reached;
}

// The loader decodes the stream at boot with this same decoder and trusts
// the header's size: a stream that does not yield exactly that many bytes
// would halt at a data error, or start a kernel that was only partly
// decoded. Such a stream is refused with where it stops.
void check_stream_decodes(const std::string& input, const std::vector<uint8_t>& stream,
                          const lzma_alone::header_fields& h) {
    const uint32_t size = static_cast<uint32_t>(h.size);
    host_decoder decoder(stream, stream_header::split_properties(h.properties), size);
    decode_extent reached{};
    const decode_result result = decoder.run(size, reached);
    // Success alone is not enough, since an end marker may stop the decoder short of the size.
    if (result == decode_result::success && reached.output_bytes == size) {
        return;
    }
    if (result == decode_result::success) {
        refuse(input, "the stream ends at an end marker after " + std::to_string(reached.output_bytes) + " of the " +
                          std::to_string(size) + " bytes its header gives");
    }
    // If the first run already took all range-coded bytes, its extent is reported as it stands,
    // without further runs.
    if (reached.input_bytes < decoder.range_coded_bytes()) {
        reached = locate_data_error(decoder, size);
    }
    // The decoder counts input from behind the header, so the header's bytes are added to compare
    // with the whole stream's length.
    refuse(input, "the stream ends in a data error after " +
                      std::to_string(stream_header::kBytes + reached.input_bytes) + " of its " +
                      std::to_string(stream.size()) + " bytes were read, with " +
                      std::to_string(reached.output_bytes) + " of the " + std::to_string(size) +
                      " bytes that its header gives decoded");
}

}  // namespace

result build(const request& r) {
    uint64_t kernel_bytes = 0;
    std::vector<uint8_t> stream;
    if (r.kind == request::input_kind::kernel) {
        check_kernel(r);
        if (auto problem = lzma_alone::check_options(r.encoder)) {
            throw refusal("options: " + *problem);
        }
        kernel_bytes = r.input.size();
        stream = lzma_alone::compress(r.input, r.encoder, r.progress);
    } else {
        stream = r.input;
    }

    const auto header = lzma_alone::read_header(stream);
    if (!header) {
        refuse(r.input_name, std::to_string(stream.size()) + " bytes, fewer than the " +
                                 std::to_string(stream_header::kBytes) + " of an LZMA-alone header");
    }
    check_stream_header(r.input_name, *header);
    // A supplied stream has no kernel at hand to measure, so its size comes from the header, which
    // has just been checked.
    if (r.kind == request::input_kind::stream) {
        kernel_bytes = header->size;
    }

    // The loader alone first, to learn how much room the stream has.
    const uint32_t loader_bytes = static_cast<uint32_t>(loader_link::link({}, r.tools).image.size());
    // Has to precede the narrowing of the stream's size to 32 bits below.
    check_image(r.input_name, loader_bytes, stream.size());

    const auto split = stream_header::split_properties(header->properties);
    const uint32_t image_bytes = loader_bytes + static_cast<uint32_t>(stream.size());
    const memory_map::placement place = memory_map::place(image_bytes, split.lc, split.lp);
    check_ram(r.input_name, place, split, r.ram_bytes);
    // Comes after the header check, because the decoder allocates an output of the header's size.
    if (r.kind == request::input_kind::stream) {
        check_stream_decodes(r.input_name, stream, *header);
    }

    loader_link::linked link = loader_link::link(stream, r.tools);
    // The placement and the RAM check were worked out from loader length plus stream length. If
    // the second link added padding or changed the loader's size, they would describe another
    // image.
    if (link.image.size() != image_bytes) {
        throw loader_link::link_error("the loader linked with the stream is " + std::to_string(link.image.size()) +
                                      " bytes, not the expected " + std::to_string(image_bytes));
    }
    std::vector<uint8_t> file = executable::make(link.image);
    summary facts{kernel_bytes, stream.size(), header->properties, header->dictionary_bytes, place,
                  static_cast<uint32_t>(file.size())};
    // The file's size is already in facts, so moving the bytes out here does not disturb it.
    return {std::move(file), facts, std::move(link)};
}

std::string describe(const summary& s) {
    const auto split = stream_header::split_properties(s.properties);
    // A summary with no kernel bytes shows 0.0 % instead of dividing by zero; 1000000 stream bytes
    // for a kernel of 4000000 show 25.0 %.
    const double ratio = s.kernel_bytes == 0 ? 0.0 : 100.0 * static_cast<double>(s.stream_bytes) / s.kernel_bytes;
    char ratio_text[32];
    std::snprintf(ratio_text, sizeof ratio_text, "%.1f %%", ratio);
    const auto& p = s.place;
    std::string out;
    out += "kernel      " + std::to_string(s.kernel_bytes) + " bytes, entered at " + hex(memory_map::kKernelAddress) + "\n";
    out += "stream      " + std::to_string(s.stream_bytes) + " bytes, " + ratio_text + " of the kernel; lc " +
           std::to_string(split.lc) + " lp " + std::to_string(split.lp) + " pb " + std::to_string(split.pb) +
           ", dictionary " + std::to_string(s.dictionary_bytes) + " bytes\n";
    out += "image       " + std::to_string(p.image_bytes) + " bytes, loaded at " + hex(memory_map::kLoadAddress) +
           ", running at " + hex(memory_map::kRunAddress) + "\n";
    out += "data area   " + hex(p.data_area_start) + " - " + hex(p.data_area_end) + "\n";
    // The stack's range begins where the data area ends, so that address appears on both lines.
    out += "stack       " + hex(p.data_area_end) + " - " + hex(p.stack_top) + ", stack pointer " +
           hex(p.initial_stack_pointer) + "\n";
    out += "counters    " + hex(p.probability_area_start) + " - " + hex(p.probability_area_end) + ", " +
           std::to_string(p.probability_count) + " of 32 bits\n";
    out += "executable  " + std::to_string(s.executable_bytes) + " bytes\n";
    return out;
}

}  // namespace image_step
