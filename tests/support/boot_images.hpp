// Loader images for boots on the emulated board: kernels built around the
// demo kernel, compressed, linked and wrapped by the image step, and helpers
// that say what a boot of them must show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "image/image_step.hpp"

namespace boot_images {

using bytes = std::vector<uint8_t>;

// The demo kernel: prints its a0-a3 on the console and halts.
const bytes& demo_kernel();

// The demo kernel followed by kernel-like filler up to `length` bytes (or
// the demo kernel's first `length` bytes, when it is shorter).
bytes kernel_of(size_t length, uint32_t seed = 1);

// The image step from a kernel image, all its checks on.
image_step::result from_kernel(const bytes& kernel);
// The image step from a ready stream, which it decodes: one that does not
// yield exactly its header's size is refused.
image_step::result from_stream(const bytes& stream);
// The loader linked with a stream that the image step would refuse.
loader_link::linked link_unchecked(const bytes& stream);

// A 13-byte header and range-coded data.
bytes stream_of(uint32_t properties, uint64_t size, const bytes& range_coded, uint32_t dictionary = 8u << 20);

// What a text looks like on the line: every line feed followed by a
// carriage return.
std::string on_the_line(const std::string& text);

// The loader's own notice, as linked into `linked`.
std::string notice_of(const loader_link::linked& linked);

// The console of a boot that reaches the jump: greeting, decoding, hand-over.
std::string successful_console(const loader_link::linked& linked);

// Data-cache write-back-invalidate then instruction-cache invalidate for every
// line of [start, start + length), as the board records them.
std::vector<board::cache_event> line_maintenance(uint32_t start, uint32_t length);

// Boots a raw image placed at `address`.
board::trace boot_raw(const bytes& image, uint32_t address, board::settings settings = {});

}  // namespace boot_images
