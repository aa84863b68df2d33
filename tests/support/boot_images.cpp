/*
 * Builds the inputs that tests boot and the results those boots are compared with. Kernels grow
 * from one demo image on disk; from_kernel and from_stream pass theirs through image_step::build,
 * while link_unchecked goes straight to loader_link::link. The expected console text takes its
 * notice from the linked image, so it follows whatever was linked in.
 */
#include "boot_images.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/lzma_streams.hpp"

namespace boot_images {

const bytes& demo_kernel() {
    // Read once, on the first call. If the lambda throws, the static stays uninitialised and the
    // next call tries the file again.
    static const bytes kernel = [] {
        std::ifstream in(LOADER_DEMO_KERNEL, std::ios::binary);
        bytes b((std::istreambuf_iterator<char>(in)), {});
        if (b.empty()) {
            throw std::runtime_error("no demo kernel at " LOADER_DEMO_KERNEL);
        }
        return b;
    }();
    return kernel;
}

bytes kernel_of(size_t length, uint32_t seed) {
    bytes kernel = demo_kernel();
    if (length <= kernel.size()) {
        kernel.resize(length);
        return kernel;
    }
    const bytes filler = lzma_streams::sample_data(length - kernel.size(), seed);
    kernel.insert(kernel.end(), filler.begin(), filler.end());
    return kernel;
}

image_step::result from_kernel(const bytes& kernel) {
    image_step::request r;
    r.input_name = "test kernel";
    r.input = kernel;
    return image_step::build(r);
}

image_step::result from_stream(const bytes& stream) {
    image_step::request r;
    r.kind = image_step::request::input_kind::stream;
    r.input_name = "test stream";
    r.input = stream;
    return image_step::build(r);
}

loader_link::linked link_unchecked(const bytes& stream) { return loader_link::link(stream, loader_link::default_tools()); }

bytes stream_of(uint32_t properties, uint64_t size, const bytes& range_coded, uint32_t dictionary) {
    bytes s = lzma_streams::header(properties, dictionary, size);
    s.insert(s.end(), range_coded.begin(), range_coded.end());
    return s;
}

std::string on_the_line(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') {
            out += '\r';
        }
    }
    return out;
}

std::string notice_of(const loader_link::linked& linked) {
    // The symbol's value is a run-time address, so taking off kRunAddress leaves an offset into
    // image. The symbol must exist and its text must end in a zero byte.
    const uint32_t at = *linked.loader.symbol_value("text_notice") - board::kRunAddress;
    return std::string(reinterpret_cast<const char*>(linked.image.data() + at));
}

std::string successful_console(const loader_link::linked& linked) {
    return on_the_line("\n\nVestrel kernel loader for AR7XXX/AR9XXX\n" + notice_of(linked) +
                       "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
}

std::vector<board::cache_event> line_maintenance(uint32_t start, uint32_t length) {
    std::vector<board::cache_event> events;
    if (length == 0) {
        return events;
    }
    const uint32_t last = (start + length - 1) & ~31u;
    for (uint32_t line = start & ~31u;; line += 32) {
        events.push_back({board::cache_event::kind::cache, 0x15, line, 0});
        events.push_back({board::cache_event::kind::cache, 0x10, line, 0});
        // Testing for equality before the increment lets a range that ends at the top of the
        // address space finish, where line would wrap to 0.
        if (line == last) {
            break;
        }
    }
    return events;
}

board::trace boot_raw(const bytes& image, uint32_t address, board::settings settings) {
    board::machine machine(settings);
    machine.load_raw(image, address);
    return machine.run();
}

}  // namespace boot_images
