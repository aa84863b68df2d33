// The parts of 32-bit big-endian MIPS ELF files that the image step reads:
// the executable the linker makes from the loader and a stream, and (in the
// tests) the bootable executable itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace elf32 {

inline constexpr uint16_t kTypeRelocatable = 1;
inline constexpr uint16_t kTypeExecutable = 2;
inline constexpr uint16_t kMachineMips = 8;
inline constexpr uint32_t kIdentificationBytes = 16;
inline constexpr uint32_t kHeaderBytes = 52;
inline constexpr uint32_t kProgramHeaderBytes = 32;
inline constexpr uint32_t kSectionHeaderBytes = 40;
inline constexpr uint32_t kSymbolBytes = 16;

inline constexpr uint32_t kSectionNull = 0;
inline constexpr uint32_t kSectionProgbits = 1;
inline constexpr uint32_t kSectionSymtab = 2;
inline constexpr uint32_t kSectionStrtab = 3;
inline constexpr uint32_t kFlagAlloc = 2;
inline constexpr uint32_t kFlagExec = 4;
inline constexpr uint32_t kProgramLoad = 1;
inline constexpr uint32_t kSegmentExecute = 1;
inline constexpr uint32_t kSegmentRead = 4;
inline constexpr uint16_t kSectionAbsolute = 0xfff1;

struct format_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct header {
    uint16_t type, machine;
    uint32_t version, entry, phoff, shoff, flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct program_header {
    uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct section {
    std::string name;
    uint32_t name_offset, type, flags, address, offset, size, link, info, alignment, entry_size;
};

struct symbol {
    std::string name;
    uint32_t name_offset, value, size;
    uint8_t info, other;
    uint16_t section_index;
};

// A parsed file; every offset and size is checked against the file's length.
// Throws format_error naming what is wrong.
class file {
public:
    explicit file(std::vector<uint8_t> bytes);

    const header& head() const { return header_; }
    const std::vector<program_header>& segments() const { return segments_; }
    const std::vector<section>& sections() const { return sections_; }
    const std::vector<symbol>& symbols() const { return symbols_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    std::optional<section> find_section(const std::string& name) const;
    std::optional<uint32_t> symbol_value(const std::string& name) const;
    // The contents of a section that occupies file bytes.
    std::vector<uint8_t> contents(const section& which) const;

private:
    std::vector<uint8_t> bytes_;
    header header_{};
    std::vector<program_header> segments_;
    std::vector<section> sections_;
    std::vector<symbol> symbols_;
};

}  // namespace elf32
