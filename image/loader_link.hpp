// Linking the loader for one stream: the loader's relocatable object and an
// object holding the stream, linked by startup/loader.ld at the run address
// with the cross linker, and the raw image taken from the result.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/elf32.hpp"

namespace loader_link {

struct tools {
    std::string linker;         // mips-linux-gnu-ld
    std::string loader_object;  // loader.o of the MIPS build
    std::string linker_script;  // startup/loader.ld
};

// The build's own linker, loader object and script.
tools default_tools();

struct link_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct linked {
    std::vector<uint8_t> image;  // from the run address up to and including the stream's last byte
    elf32::file loader;          // what the linker wrote, with every symbol of the memory map
    uint32_t stream_offset;      // image offset of the stream header
};

// A relocatable MIPS object whose one section, .stream, holds the bytes.
std::vector<uint8_t> stream_object(const std::vector<uint8_t>& stream);

// Links the loader with the stream as its image's last bytes. Throws
// link_error with the linker's own words when the link fails (the linker
// script refuses an image that does not fit below the run address).
linked link(const std::vector<uint8_t>& stream, const tools& with);

}  // namespace loader_link
