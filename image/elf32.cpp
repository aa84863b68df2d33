/*
 * Parses the ELF file once, in the constructor of file, and answers later queries from what was
 * stored there. The header comes first, then program headers, section headers, section names and
 * symbols; names and symbols depend on section ranges accepted before them. A failed check throws
 * format_error out of the constructor, so no half-parsed object remains.
 */
#include "image/elf32.hpp"

#include <cstring>

#include "image/big_endian.hpp"

namespace elf32 {

namespace {

using big_endian::read16;
using big_endian::read32;

void require(bool condition, const std::string& what) {
    if (!condition) {
        throw format_error(what);
    }
}

// Compares with the room left instead of adding, so a large size cannot wrap: offset 100, size 20,
// total 110 fails because 20 > 10. The first test keeps the subtraction from going below zero.
bool range_fits(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

// The type test also vouches for the range: the constructor has bounded such sections by the
// file's end. The search stops at the table's own end, so a missing NUL cannot run into the bytes
// behind it.
std::string string_at(const std::vector<uint8_t>& bytes, const section& table, uint32_t offset) {
    require(table.type == kSectionStrtab && offset < table.size, "string offset outside its table");
    const uint8_t* start = bytes.data() + table.offset + offset;
    const void* end = std::memchr(start, 0, table.size - offset);
    require(end != nullptr, "string table entry without its NUL");
    return std::string(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(end) - start);
}

}  // namespace

file::file(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    const uint8_t* b = bytes_.data();
    // The length is tested first, so a short or empty input never reaches memcmp or the fixed
    // reads, which go up to byte 51.
    require(bytes_.size() >= kHeaderBytes && std::memcmp(b, "\x7f" "ELF", 4) == 0, "not an ELF file");
    require(b[4] == 1, "not a 32-bit ELF file");
    require(b[5] == 2, "not a big-endian ELF file");
    header_.type = read16(b + 16);
    header_.machine = read16(b + 18);
    header_.version = read32(b + 20);
    header_.entry = read32(b + 24);
    header_.phoff = read32(b + 28);
    header_.shoff = read32(b + 32);
    header_.flags = read32(b + 36);
    header_.ehsize = read16(b + 40);
    header_.phentsize = read16(b + 42);
    header_.phnum = read16(b + 44);
    header_.shentsize = read16(b + 46);
    header_.shnum = read16(b + 48);
    header_.shstrndx = read16(b + 50);
    require(header_.machine == kMachineMips, "not a MIPS ELF file");

    if (header_.phnum != 0) {
        require(header_.phentsize == kProgramHeaderBytes, "unexpected program header size");
        require(range_fits(header_.phoff, uint64_t{header_.phnum} * kProgramHeaderBytes, bytes_.size()),
                "program headers run past the end of the file");
        for (uint32_t i = 0; i < header_.phnum; ++i) {
            const uint8_t* p = b + header_.phoff + i * kProgramHeaderBytes;
            program_header ph{read32(p), read32(p + 4), read32(p + 8), read32(p + 12),
                              read32(p + 16), read32(p + 20), read32(p + 24), read32(p + 28)};
            if (ph.type == kProgramLoad) {
                require(range_fits(ph.offset, ph.filesz, bytes_.size()), "a segment runs past the end of the file");
            }
            segments_.push_back(ph);
        }
    }

    if (header_.shnum == 0) {
        return;
    }
    require(header_.shentsize == kSectionHeaderBytes, "unexpected section header size");
    require(range_fits(header_.shoff, uint64_t{header_.shnum} * kSectionHeaderBytes, bytes_.size()),
            "section headers run past the end of the file");
    for (uint32_t i = 0; i < header_.shnum; ++i) {
        const uint8_t* s = b + header_.shoff + i * kSectionHeaderBytes;
        section sh{"", read32(s), read32(s + 4), read32(s + 8), read32(s + 12), read32(s + 16),
                   read32(s + 20), read32(s + 24), read32(s + 28), read32(s + 32), read32(s + 36)};
        // These two types occupy no file bytes, so their offset and size need not lie within the
        // file.
        if (sh.type != kSectionNull && sh.type != 8 /* NOBITS */) {
            require(range_fits(sh.offset, sh.size, bytes_.size()), "a section runs past the end of the file");
        }
        sections_.push_back(sh);
    }
    require(header_.shstrndx < sections_.size(), "section name table index out of range");
    // Names need a second pass because the name table is itself a section and may come after those
    // it names.
    for (section& sh : sections_) {
        if (sh.name_offset != 0 || sh.type != kSectionNull) {
            sh.name = string_at(bytes_, sections_[header_.shstrndx], sh.name_offset);
        }
    }

    for (const section& sh : sections_) {
        if (sh.type != kSectionSymtab) {
            continue;
        }
        require(sh.link < sections_.size(), "symbol table names no string table");
        const section& names = sections_[sh.link];
        // A trailing piece shorter than one entry is ignored: a size of 40 gives symbols at 0 and
        // 16 only.
        for (uint32_t at = 0; at + kSymbolBytes <= sh.size; at += kSymbolBytes) {
            const uint8_t* e = b + sh.offset + at;
            symbol sym{"", read32(e), read32(e + 4), read32(e + 8), e[12], e[13], read16(e + 14)};
            if (sym.name_offset != 0) {
                sym.name = string_at(bytes_, names, sym.name_offset);
            }
            symbols_.push_back(sym);
        }
    }
}

std::optional<section> file::find_section(const std::string& name) const {
    for (const section& sh : sections_) {
        if (sh.name == name) {
            return sh;
        }
    }
    return std::nullopt;
}

// With duplicate names the first in table order wins; a name not found gives nullopt, which stays
// distinct from a value of 0.
std::optional<uint32_t> file::symbol_value(const std::string& name) const {
    for (const symbol& sym : symbols_) {
        if (sym.name == name) {
            return sym.value;
        }
    }
    return std::nullopt;
}

// No range check happens here, so the section must come from this same file.
std::vector<uint8_t> file::contents(const section& which) const {
    return std::vector<uint8_t>(bytes_.begin() + which.offset, bytes_.begin() + which.offset + which.size);
}

}  // namespace elf32
