/*
 * Wraps a raw loader image in a small MIPS executable with one loadable segment, a symbol table
 * and section headers. layout_for computes every file offset from the image size alone; make then
 * appends the parts in file order and pads up to those offsets. Offsets written early, such as
 * that of the section headers, are therefore right only while both functions agree on the order
 * and size of the parts.
 */
#include "image/executable.hpp"

#include <iterator>
#include <string>

#include "image/big_endian.hpp"
#include "image/elf32.hpp"
#include "startup/memory_map.hpp"

namespace executable {

namespace {

using big_endian::put16;
using big_endian::put32;

// Names in the order the tables hold them; the offsets follow from it.
const char kSymbolNames[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
const char kSectionNames[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr uint32_t kSymbolNamesBytes = sizeof kSymbolNames;   // 81, the last NUL included
constexpr uint32_t kSectionNamesBytes = sizeof kSectionNames;  // 33
static_assert(kSymbolNamesBytes == 81 && kSectionNamesBytes == 33);

// Each offset is the previous one plus the name's length and its NUL: startup at 1 has 7
// characters, so the next name begins at 1 + 7 + 1 = 9. Changing a name shifts all that follow it.
constexpr uint32_t kNameStartup = 1, kNameBinSize = 9, kNameBinStart = 33, kNameBinEnd = 58;
constexpr uint32_t kNameSymtab = 1, kNameStrtab = 9, kNameShstrtab = 17, kNameText = 27;

// Section indices follow the order of the put_section calls in make, where the null section is 0
// and the symbol table 2.
constexpr uint32_t kTextIndex = 1;
constexpr uint32_t kStrtabIndex = 3;
constexpr uint32_t kShstrtabIndex = 4;
// ELF wants local symbols ahead of global ones, and the symbol table's info field holds the index
// of the first global. The null and section symbols take 0 and 1.
constexpr uint32_t kFirstGlobalSymbol = 2;
constexpr uint32_t kSegmentAlignment = 0x1000;

constexpr uint8_t kLocalSection = 0x03;  // binding local, type section
constexpr uint8_t kGlobalNoType = 0x10;  // binding global, type none

// The offset must not lie below the current size, since resize would then cut off bytes already
// written.
void pad_to(std::vector<uint8_t>& out, size_t offset) { out.resize(offset, 0); }

void put_symbol(std::vector<uint8_t>& out, uint32_t name, uint32_t value, uint8_t info, uint16_t section_index) {
    put32(out, name);
    put32(out, value);
    put32(out, 0);  // size
    out.push_back(info);
    out.push_back(0);  // default visibility
    put16(out, section_index);
}

struct section_entry {
    uint32_t name, type, flags, address, offset, size, link, info, alignment, entry_size;
};

void put_section(std::vector<uint8_t>& out, const section_entry& s) {
    for (uint32_t field : {s.name, s.type, s.flags, s.address, s.offset, s.size, s.link, s.info, s.alignment,
                           s.entry_size}) {
        put32(out, field);
    }
}

}  // namespace

// The symbol table starts on a multiple of 4 and has 16-byte entries, so the string tables start
// on one too. Their 81 + 33 = 114 bytes are rounded up to 116, which leaves two bytes of padding
// before the section headers.
layout layout_for(uint32_t image_bytes) {
    layout l{};
    l.image_offset = kImageFileOffset;
    l.symtab_offset = memory_map::align_up(l.image_offset + image_bytes, 4);
    l.strtab_offset = l.symtab_offset + kSymbolCount * elf32::kSymbolBytes;
    l.shstrtab_offset = l.strtab_offset + kSymbolNamesBytes;
    l.section_headers_offset = memory_map::align_up(l.shstrtab_offset + kSectionNamesBytes, 4);
    l.file_bytes = l.section_headers_offset + kSectionCount * elf32::kSectionHeaderBytes;
    return l;
}

std::vector<uint8_t> make(const std::vector<uint8_t>& image) {
    const uint32_t size = static_cast<uint32_t>(image.size());
    const uint32_t base = memory_map::kLoadAddress;
    const layout l = layout_for(size);

    // ELF header, opened by its identification: the rest of its 16 bytes
    // are zero fill.
    const uint8_t identification[elf32::kIdentificationBytes] = {
        0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 2 /* big-endian */, 1 /* version */, 0 /* System V */,
        0 /* ABI version */};
    std::vector<uint8_t> out(std::begin(identification), std::end(identification));
    out.reserve(l.file_bytes);
    // The fields carry no offsets of their own, so their order and widths are the format: 36 bytes
    // here after the 16 of identification make 52, where e_phoff points.
    put16(out, elf32::kTypeExecutable);
    put16(out, elf32::kMachineMips);
    put32(out, 1);  // e_version
    put32(out, base);  // e_entry: startup, the image's first byte
    put32(out, elf32::kHeaderBytes);  // e_phoff: right behind this header
    put32(out, l.section_headers_offset);
    put32(out, 0);  // e_flags
    put16(out, elf32::kHeaderBytes);
    put16(out, elf32::kProgramHeaderBytes);
    put16(out, 1);
    put16(out, elf32::kSectionHeaderBytes);
    put16(out, kSectionCount);
    put16(out, kShstrtabIndex);

    // The one segment: the image alone, read and execute, loaded at the load
    // address; the data area, stack and counters are not part of it.
    put32(out, elf32::kProgramLoad);
    put32(out, l.image_offset);
    put32(out, base);
    put32(out, base);
    // File size and memory size are equal, so the segment asks for no zero-filled memory behind
    // the image.
    put32(out, size);
    put32(out, size);
    put32(out, elf32::kSegmentRead | elf32::kSegmentExecute);
    put32(out, kSegmentAlignment);

    pad_to(out, l.image_offset);
    out.insert(out.end(), image.begin(), image.end());
    pad_to(out, l.symtab_offset);

    put_symbol(out, 0, 0, 0, 0);
    put_symbol(out, 0, base, kLocalSection, kTextIndex);
    put_symbol(out, kNameStartup, base, kGlobalNoType, kTextIndex);
    // The size is a plain number, not an address in .text, hence the absolute index. It equals the
    // end symbol minus the start symbol, as the end is one past the last image byte.
    put_symbol(out, kNameBinSize, size, kGlobalNoType, elf32::kSectionAbsolute);
    put_symbol(out, kNameBinStart, base, kGlobalNoType, kTextIndex);
    put_symbol(out, kNameBinEnd, base + size, kGlobalNoType, kTextIndex);

    out.insert(out.end(), kSymbolNames, kSymbolNames + kSymbolNamesBytes);
    out.insert(out.end(), kSectionNames, kSectionNames + kSectionNamesBytes);
    pad_to(out, l.section_headers_offset);

    // ELF reserves section index 0 for an all-zero entry.
    put_section(out, {});
    put_section(out, {kNameText, elf32::kSectionProgbits, elf32::kFlagAlloc | elf32::kFlagExec, base, l.image_offset,
                      size, 0, 0, 1, 0});
    put_section(out, {kNameSymtab, elf32::kSectionSymtab, 0, 0, l.symtab_offset, kSymbolCount * elf32::kSymbolBytes,
                      kStrtabIndex, kFirstGlobalSymbol, 4, elf32::kSymbolBytes});
    put_section(out, {kNameStrtab, elf32::kSectionStrtab, 0, 0, l.strtab_offset, kSymbolNamesBytes, 0, 0, 1, 0});
    put_section(out, {kNameShstrtab, elf32::kSectionStrtab, 0, 0, l.shstrtab_offset, kSectionNamesBytes, 0, 0, 1, 0});
    return out;
}

}  // namespace executable
