// The image step as one call: a kernel image (or a ready LZMA-alone stream)
// in, the bootable executable out, with every limit checked before anything
// is written. A ready stream is also decoded here, by the loader's own
// decoder, and must yield exactly the size its header gives.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/loader_link.hpp"
#include "image/lzma_alone.hpp"
#include "startup/memory_map.hpp"

namespace image_step {

inline constexpr uint32_t kDefaultRamBytes = 128u << 20;

struct request {
    enum class input_kind { kernel, stream };
    input_kind kind = input_kind::kernel;
    std::string input_name;  // for messages
    std::vector<uint8_t> input;
    lzma_alone::encoder_options encoder;  // for a kernel
    uint32_t ram_bytes = kDefaultRamBytes;  // the board's RAM, from physical 0
    loader_link::tools tools = loader_link::default_tools();
    lzma_alone::progress_callback progress;
};

// The input breaks a limit of the loader or the board: the message names the
// input, the figure and the limit.
struct refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct summary {
    uint64_t kernel_bytes;
    uint64_t stream_bytes;
    uint32_t properties;
    uint32_t dictionary_bytes;
    memory_map::placement place;
    uint32_t executable_bytes;
};

struct result {
    std::vector<uint8_t> executable;
    summary facts;
    loader_link::linked link;
};

// Throws refusal for an input that cannot boot, loader_link::link_error when
// the link fails, std::runtime_error when the encoder fails.
result build(const request& what);

// The summary as the tool prints it, one fact a line.
std::string describe(const summary& facts);

}  // namespace image_step
