// The bootable executable: the raw loader image wrapped in the ELF file that
// the boot firmware loads and the carried kernel measures.
#pragma once

#include <cstdint>
#include <vector>

namespace executable {

inline constexpr uint32_t kImageFileOffset = 0x1000;  // the segment alignment, behind the headers
inline constexpr uint32_t kSymbolCount = 6;
inline constexpr uint32_t kSectionCount = 5;

// Where each part of the file lies for an image of a given length.
struct layout {
    uint32_t image_offset;
    uint32_t symtab_offset;
    uint32_t strtab_offset;
    uint32_t shstrtab_offset;
    uint32_t section_headers_offset;
    uint32_t file_bytes;  // == section_headers_offset + 5 * 40
};

layout layout_for(uint32_t image_bytes);

// The whole file, byte for byte: ELF header, one PT_LOAD program header,
// zeros to 0x1000, the image, zeros to a multiple of 4, .symtab, .strtab,
// .shstrtab, zeros to a multiple of 4 and the section header table last.
std::vector<uint8_t> make(const std::vector<uint8_t>& image);

}  // namespace executable
