// The image step: the executable's layout field by field, read back by our
// own reader and by the cross toolchain's readelf; the stream and the texts
// inside the image; and the tool's refusals, which write nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

#include "image/big_endian.hpp"
#include "image/elf32.hpp"
#include "image/executable.hpp"
#include "image/image_step.hpp"
#include "startup/memory_map.hpp"
#include "support/lzma_streams.hpp"
#include "support/run_program.hpp"
#include "support/scratch_dir.hpp"
#include "unpack/lzma_decoder.hpp"

namespace {

using bytes = std::vector<uint8_t>;

using scratch::read_file;
using scratch::write_file;
using scratch_dir = scratch::dir;

// A stat that fails for whatever reason counts as absent, and a directory counts as present.
// Symbolic links are followed, so a link to nowhere counts as absent too.
bool exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// The factor 37 is odd, so the low byte runs through all 256 values before it repeats: 11, 48, 85
// and so on. A block copied to the wrong place, or a byte lost on the way, therefore shows up when
// the image is compared.
bytes image_of(uint32_t length) {
    bytes image(length);
    for (uint32_t i = 0; i < length; ++i) {
        image[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    return image;
}

// Every field of the file, as the layout rules give them for this length.
void expect_layout(const bytes& file, const bytes& image, const std::string& row) {
    // The offsets below chain from the image length. For 4097 bytes the image ends at 0x2001, so
    // the symbol table starts at 0x2004, .strtab at 0x2064, .shstrtab at 0x20b5, and the section
    // headers at 0x20d6 rounded up to 0x20d8. Five headers of 40 bytes then end the file at
    // 0x21a0.
    const uint32_t size = static_cast<uint32_t>(image.size());
    const uint32_t base = memory_map::kLoadAddress;
    const auto l = executable::layout_for(size);
    // This must hold before anything else is read, because the iterator arithmetic further down
    // trusts these offsets. A failed ASSERT leaves only this helper, and the calling test goes on
    // with its next length.
    ASSERT_EQ(file.size(), l.file_bytes) << row;
    EXPECT_EQ(l.symtab_offset, memory_map::align_up(0x1000 + size, 4)) << row;
    // 96 bytes are six symbols of 16 bytes each, the 81 below is the length of the symbol names
    // and the 33 that of the section names. Adding a symbol or renaming one changes these numbers
    // together with the tables further down.
    EXPECT_EQ(l.strtab_offset, l.symtab_offset + 96) << row;
    EXPECT_EQ(l.shstrtab_offset, l.strtab_offset + 81) << row;
    EXPECT_EQ(l.section_headers_offset, memory_map::align_up(l.shstrtab_offset + 33, 4)) << row;

    const elf32::file elf(file);
    const auto& h = elf.head();
    // After the magic come class 1 for 32 bits, data encoding 2 for big endian and version 1. The
    // other identification bytes stay zero.
    EXPECT_EQ(bytes(file.begin(), file.begin() + 16),
              (bytes{0x7f, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << row;
    // Type 2 is an executable with fixed addresses, and machine 8 on the next line is MIPS.
    EXPECT_EQ(h.type, 2) << row;
    EXPECT_EQ(h.machine, 8) << row;
    EXPECT_EQ(h.version, 1u) << row;
    EXPECT_EQ(h.entry, base) << row;
    // 0x34 is 52, the size of the ELF header, so the one program header follows directly. Its 32
    // bytes end at 0x54, which is where the zero fill checked below begins.
    EXPECT_EQ(h.phoff, 0x34u) << row;
    EXPECT_EQ(h.shoff, l.section_headers_offset) << row;
    EXPECT_EQ(h.flags, 0u) << row;
    EXPECT_EQ(h.ehsize, 52) << row;
    EXPECT_EQ(h.phentsize, 32) << row;
    EXPECT_EQ(h.phnum, 1) << row;
    EXPECT_EQ(h.shentsize, 40) << row;
    EXPECT_EQ(h.shnum, 5) << row;
    EXPECT_EQ(h.shstrndx, 4) << row;
    // What the carried kernel measures: the file ends with the section headers.
    EXPECT_EQ(h.shoff + h.shnum * h.shentsize, file.size()) << row;

    // The count is asserted, not just expected, because the next line takes element 0. The section
    // and symbol tables below are guarded in the same way.
    ASSERT_EQ(elf.segments().size(), 1u) << row;
    const auto& ph = elf.segments()[0];
    EXPECT_EQ(ph.type, 1u) << row;
    // ELF wants the file offset and the address of a segment to agree modulo its alignment. Both
    // are multiples of 0x1000 here, so moving the image to another offset in the file has to keep
    // that.
    EXPECT_EQ(ph.offset, 0x1000u) << row;
    EXPECT_EQ(ph.vaddr, base) << row;
    EXPECT_EQ(ph.paddr, base) << row;
    EXPECT_EQ(ph.filesz, size) << row;
    // Memory size equals file size, so whoever loads the segment has nothing to clear behind it.
    EXPECT_EQ(ph.memsz, size) << row;
    // 5 is read plus execute, without write.
    EXPECT_EQ(ph.flags, 5u) << row;
    EXPECT_EQ(ph.align, 0x1000u) << row;

    // Zero fills: behind the headers, behind the image, behind .shstrtab.
    auto zeros = [&file](size_t from, size_t to) {
        // An empty range counts as all zeros, so an image whose length is a multiple of 4 passes
        // with no fill behind it.
        return std::all_of(file.begin() + from, file.begin() + to, [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zeros(0x54, 0x1000)) << row;
    EXPECT_TRUE(zeros(0x1000 + size, l.symtab_offset)) << row;
    // The outer remainder turns a fill of 4 into 0: 4096 bytes need none, 4097 need 3, and 4099
    // need 1.
    EXPECT_EQ(l.symtab_offset - (0x1000 + size), (4 - size % 4) % 4) << row;
    EXPECT_TRUE(zeros(l.shstrtab_offset + 33, l.section_headers_offset)) << row;
    EXPECT_EQ(bytes(file.begin() + 0x1000, file.begin() + 0x1000 + size), image) << row;

    // The numbers stand in the order of an ELF section header's fields, which is also the order of
    // the comparisons in the loop, so a row can be read against readelf's output.
    struct section_row {
        const char* name;
        uint32_t name_offset, type, flags, address, offset, size, link, info, alignment, entry_size;
    };
    // Name offsets point into .shstrtab, where .symtab starts at 1, .strtab at 9, .shstrtab at 17
    // and .text at 27. The .symtab row links to section 3 for its names, and its info of 2 is the
    // index of the first global symbol. Flags 6 on .text mean allocated and executable. Inserting
    // a section shifts the link as well as the header's shstrndx of 4.
    const section_row sections[] = {
        {"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {".text", 27, 1, 6, base, 0x1000, size, 0, 0, 1, 0},
        {".symtab", 1, 2, 0, 0, l.symtab_offset, 96, 3, 2, 4, 16},
        {".strtab", 9, 3, 0, 0, l.strtab_offset, 81, 0, 0, 1, 0},
        {".shstrtab", 17, 3, 0, 0, l.shstrtab_offset, 33, 0, 0, 1, 0},
    };
    ASSERT_EQ(elf.sections().size(), 5u) << row;
    for (size_t i = 0; i < 5; ++i) {
        const auto& s = elf.sections()[i];
        const auto& e = sections[i];
        const std::string where = row + ", section " + std::to_string(i);
        EXPECT_EQ(s.name, e.name) << where;
        EXPECT_EQ(s.name_offset, e.name_offset) << where;
        EXPECT_EQ(s.type, e.type) << where;
        EXPECT_EQ(s.flags, e.flags) << where;
        EXPECT_EQ(s.address, e.address) << where;
        EXPECT_EQ(s.offset, e.offset) << where;
        EXPECT_EQ(s.size, e.size) << where;
        EXPECT_EQ(s.link, e.link) << where;
        EXPECT_EQ(s.info, e.info) << where;
        EXPECT_EQ(s.alignment, e.alignment) << where;
        EXPECT_EQ(s.entry_size, e.entry_size) << where;
    }
    // The expected string is given its length of 81 because it holds NUL bytes: built from the
    // literal alone it would stop at the first one and be empty. The names start at 1, 9, 33 and
    // 58, the offsets that the symbol rows below expect.
    const std::string strtab(file.begin() + l.strtab_offset, file.begin() + l.strtab_offset + 81);
    EXPECT_EQ(strtab, std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                                  "_binary_loader_bin_end\0",
                                  81))
        << row;
    const std::string shstrtab(file.begin() + l.shstrtab_offset, file.begin() + l.shstrtab_offset + 33);
    EXPECT_EQ(shstrtab, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33)) << row;

    // What differs between symbols. Size and other are zero for all six, so the loop checks them
    // against constants.
    struct symbol_row {
        const char* name;
        uint32_t name_offset, value;
        uint8_t info;
        uint16_t section;
    };
    // Local symbols have to come before global ones in ELF, and the first two rows are the local
    // ones, in step with the info of 2 in the .symtab header. Info 0x03 is a local section symbol
    // and 0x10 a global one without a type. Section 0xfff1 marks an absolute value: the size
    // symbol holds a length, not an address, and must not move with .text.
    const symbol_row symbols[] = {
        {"", 0, 0, 0x00, 0},
        {"", 0, base, 0x03, 1},
        {"startup", 1, base, 0x10, 1},
        {"_binary_loader_bin_size", 9, size, 0x10, 0xfff1},
        {"_binary_loader_bin_start", 33, base, 0x10, 1},
        {"_binary_loader_bin_end", 58, base + size, 0x10, 1},
    };
    ASSERT_EQ(elf.symbols().size(), 6u) << row;
    for (size_t i = 0; i < 6; ++i) {
        const auto& s = elf.symbols()[i];
        const auto& e = symbols[i];
        const std::string where = row + ", symbol " + std::to_string(i);
        EXPECT_EQ(s.name, e.name) << where;
        EXPECT_EQ(s.name_offset, e.name_offset) << where;
        EXPECT_EQ(s.value, e.value) << where;
        EXPECT_EQ(s.size, 0u) << where;
        EXPECT_EQ(s.info, e.info) << where;
        EXPECT_EQ(s.other, 0) << where;
        EXPECT_EQ(s.section_index, e.section) << where;
    }
}

// 4096 to 4099 cover the four remainders and so the four possible fills. 13 adds an image far
// shorter than a page: it ends at 0x100d, and the symbol table starts at 0x1010.
TEST(ExecutableLayout, EveryFieldForEachImageLengthModuloFour) {
    for (uint32_t length : {4096u, 4097u, 4098u, 4099u, 13u}) {
        const bytes image = image_of(length);
        expect_layout(executable::make(image), image, "image of " + std::to_string(length) + " bytes");
    }
}

// The same chain as in expect_layout, but with literal results, so that a mistake shared by the
// layout code and the computed expectations cannot pass. 0x1000 + 0x4cc2fe is 0x4cd2fe, which
// rounds up to 0x4cd300. From there 96, 81 and 33 bytes lead to 0x4cd3d2, rounded up to 0x4cd3d4,
// and 200 bytes of section headers end the file.
TEST(ExecutableLayout, ThisBuildsOffsets) {
    const auto l = executable::layout_for(0x4cc2fe);
    EXPECT_EQ(l.symtab_offset, 0x4cd300u);
    EXPECT_EQ(l.strtab_offset, 0x4cd360u);
    EXPECT_EQ(l.shstrtab_offset, 0x4cd3b1u);
    EXPECT_EQ(l.section_headers_offset, 0x4cd3d4u);
    EXPECT_EQ(l.file_bytes, 5035164u);
}

// readelf, as an independent reader, over a file on disk.
std::string readelf(const std::string& path) {
    // -W keeps readelf from fitting its rows to 80 columns, which the one-line patterns below rely
    // on. -r, -d and -n ask for relocations, the dynamic section and notes, so that their absence
    // can be checked too.
    return run_program::run(LOADER_CROSS_READELF, {"-W", "-h", "-l", "-S", "-s", "-r", "-d", "-n", path}).output;
}

TEST(ExecutableLayout, ReadelfSeesOneSegmentFiveSectionsAndSixSymbols) {
    scratch_dir dir;
    // Again one length for each remainder modulo 4.
    for (uint32_t length : {8192u, 8193u, 8194u, 8195u}) {
        const std::string path = dir / ("image" + std::to_string(length) + ".elf");
        write_file(path, executable::make(image_of(length)));
        const std::string out = readelf(path);
        const std::string row = "image of " + std::to_string(length) + " bytes";
        char size_hex[16];
        // readelf gives the same size in different widths. For 8193 the segment row shows 0x02001,
        // the section row 002001 and the symbol row 00002001. The patterns therefore skip the 0x
        // with size_hex + 2 where needed and let 0* take up the extra leading zeros.
        std::snprintf(size_hex, sizeof size_hex, "0x%05x", length);
        char end_hex[16];
        // The end symbol is the load address plus the length, so 8193 bytes give 80062001.
        std::snprintf(end_hex, sizeof end_hex, "%08x", 0x80060000u + length);

        EXPECT_NE(out.find("Class:                             ELF32"), std::string::npos) << row;
        EXPECT_NE(out.find("big endian"), std::string::npos) << row;
        EXPECT_NE(out.find("EXEC (Executable file)"), std::string::npos) << row;
        EXPECT_NE(out.find("Entry point address:               0x80060000"), std::string::npos) << row;
        EXPECT_NE(out.find("Flags:                             0x0\n"), std::string::npos) << row;
        EXPECT_NE(out.find("Number of program headers:         1"), std::string::npos) << row;
        EXPECT_NE(out.find("Number of section headers:         5"), std::string::npos) << row;
        // The size appears twice, as file size and as memory size. R E is the flags value 5 of the
        // program header.
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string("LOAD +0x001000 0x80060000 0x80060000 ") +
                                                      size_hex + " " + size_hex + " R E 0x1000")))
            << row << "\n" << out;
        EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[ 1\] \.text +PROGBITS +80060000 001000 0*)" +
                                                      std::string(size_hex + 2) + R"( 00 +AX +0 +0 +1)")))
            << row;
        // Sizes are in hexadecimal here: 000060 is the 96 bytes of the symbol table, and 10 its
        // entry size of 16. In the two rows after it, 000051 is 81 and 000021 is 33.
        EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[ 2\] \.symtab +SYMTAB +00000000 [0-9a-f]+ 000060 10 +3 +2 +4)")))
            << row;
        EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[ 3\] \.strtab +STRTAB +00000000 [0-9a-f]+ 000051 00 +0 +0 +1)")))
            << row;
        EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[ 4\] \.shstrtab +STRTAB +00000000 [0-9a-f]+ 000021 00 +0 +0 +1)")))
            << row;
        // Section numbers start at 0 with the empty one, so [ 5] would be a sixth section.
        EXPECT_EQ(out.find("[ 5]"), std::string::npos) << row;
        EXPECT_NE(out.find("Symbol table '.symtab' contains 6 entries"), std::string::npos) << row;
        EXPECT_TRUE(std::regex_search(out, std::regex(R"(2: 80060000 +0 NOTYPE +GLOBAL DEFAULT +1 startup)"))) << row;
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string("3: 0*") + std::string(size_hex + 2) +
                                                      R"( +0 NOTYPE +GLOBAL DEFAULT +ABS _binary_loader_bin_size)")))
            << row;
        EXPECT_TRUE(std::regex_search(out, std::regex(R"(4: 80060000 +0 NOTYPE +GLOBAL DEFAULT +1 _binary_loader_bin_start)")))
            << row;
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string("5: ") + end_hex +
                                                      R"( +0 NOTYPE +GLOBAL DEFAULT +1 _binary_loader_bin_end)")))
            << row;
        EXPECT_NE(out.find("There are no relocations in this file."), std::string::npos) << row;
        EXPECT_NE(out.find("There is no dynamic section in this file."), std::string::npos) << row;
        EXPECT_EQ(out.find("Displaying notes"), std::string::npos) << row;
    }
}

// One image made by the step from a kernel, shared by the tests below.
const image_step::result& built_from_kernel(bytes* kernel_out = nullptr) {
    // Both statics are made on the first call and live until the process ends, so the returned
    // reference stays valid for every test. The kernel has to be declared first, because the
    // lambda that makes the second static reads it.
    static const bytes kernel = lzma_streams::sample_data(300000, 41);
    static const image_step::result built = [] {
        image_step::request r;
        r.input_name = "sample kernel";
        r.input = kernel;
        return image_step::build(r);
    }();
    // Only a caller that compares against the input pays for a copy of the 300000 bytes.
    if (kernel_out != nullptr) {
        *kernel_out = kernel;
    }
    return built;
}

TEST(ImageStep, StreamInTheImageIsTheKernelsExactlyAndEndsTheImage) {
    bytes kernel;
    const auto& built = built_from_kernel(&kernel);
    const bytes& image = built.link.image;
    const uint32_t at = built.link.stream_offset;
    // At least one byte must follow the 13-byte header. Without this check the unsigned
    // subtraction for range_coded_bytes could wrap round to a huge length.
    ASSERT_GT(image.size(), at + 13);

    // Header: lc 1, lp 2, pb 2, 8 MiB, the exact size with its upper half 0.
    EXPECT_EQ(bytes(image.begin() + at, image.begin() + at + 13),
              lzma_streams::header(0x6d, 8u << 20, kernel.size()));
    // The layout is checked again here on an image from the real link, whose length is whatever
    // the loader and the stream add up to.
    expect_layout(built.executable, image, "built from a kernel");

    // LZMA needs 1846 + 768 * 2^(lc + lp) counters, which is 7990 for lc 1 and lp 2. The array
    // starts uninitialised and is not reset between the three runs below, so each run depends on
    // the decoder setting the counters up itself.
    uint32_t counters[7990];
    // lc, lp and pb must be those of the stream's header. Its properties byte is (pb * 5 + lp) * 9
    // + lc, here (2 * 5 + 2) * 9 + 1 = 109 = 0x6d.
    const struct decoder_properties properties{1, 2, 2, counters};
    const uint8_t* range_coded = image.data() + at + 13;
    const uint32_t range_coded_bytes = static_cast<uint32_t>(image.size() - at - 13);
    // One byte more than the kernel, because a later run asks for kernel.size() + 1 bytes and must
    // have somewhere to put the last one.
    bytes out(kernel.size() + 1, 0);
    EXPECT_EQ(lzma_decode(properties, range_coded, range_coded_bytes, out.data(), kernel.size()),
              decode_result::success);
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), out.begin()));
    // No end marker: asked for one byte more, the decoder runs out of input.
    EXPECT_EQ(lzma_decode(properties, range_coded, range_coded_bytes, out.data(), kernel.size() + 1),
              decode_result::data_error);
    // Every byte up to the image's last is needed.
    EXPECT_EQ(lzma_decode(properties, range_coded, range_coded_bytes - 1, out.data(), kernel.size()),
              decode_result::data_error);
}

TEST(ImageStep, CodeThenTextsThenTheStream) {
    const auto& built = built_from_kernel();
    const bytes& image = built.link.image;
    const auto& loader = built.link.loader;
    // startup first: the image's first word is its first instruction.
    EXPECT_EQ(loader.symbol_value("startup"), memory_map::kRunAddress);

    // The rows are in the order in which the texts lie in the image, and the loop walks them from
    // one end to the next start. A new text has to be entered at its place, not at the end.
    const std::pair<const char*, std::string> texts[] = {
        {"text_empty", ""},
        {"text_fatal", "fatal error in lp_Print!"},
        {"text_banner", "\n\nVestrel kernel loader for AR7XXX/AR9XXX\n"},
        {"text_notice", ""},  // our wording: checked for its form below
        {"text_bad_properties", "Incorrect LZMA stream properties!\n"},
        {"text_halted", "\nSystem halted!\n"},
        {"text_decompressing", "Decompressing kernel... "},
        {"text_done", "done!\n"},
        {"text_failed", "failed, "},
        {"text_data_error", "data error!\n"},
        {"text_starting", "Starting kernel at %08x...\n\n"},
    };
    // The next line dereferences the optional, so a missing symbol must end the test here.
    ASSERT_TRUE(loader.symbol_value("texts_start"));
    // Symbols carry the addresses the loader is linked to run at. Taking kRunAddress away turns
    // them into offsets into the image, since startup, the image's first word, has exactly that
    // address.
    uint32_t expected_at = *loader.symbol_value("texts_start") - memory_map::kRunAddress;
    for (const auto& [name, text] : texts) {
        const auto address = loader.symbol_value(name);
        ASSERT_TRUE(address) << name;
        const uint32_t offset = *address - memory_map::kRunAddress;
        EXPECT_EQ(offset, expected_at) << name << " out of place";
        // Reads up to the first NUL, so a text with a NUL inside it would come out short and fail
        // the comparison.
        const std::string stored(reinterpret_cast<const char*>(image.data() + offset));
        if (std::string(name) == "text_notice") {
            // This has to be checked as well as the line feed below: for an empty string find
            // gives npos and size() - 1 wraps round to the same value, so the next check alone
            // would accept it.
            EXPECT_FALSE(stored.empty());
            EXPECT_EQ(stored.find('\n'), stored.size() - 1) << "one line ending in a line feed";
            EXPECT_EQ(stored.find('%'), std::string::npos);
        } else {
            EXPECT_EQ(stored, text) << name;
        }
        // Each text takes its length plus the NUL, rounded up to a multiple of 4. The 12
        // characters of the data error text take 16 bytes, and the empty text still takes 4.
        const uint32_t padded = memory_map::align_up(static_cast<uint32_t>(stored.size()) + 1, 4);
        EXPECT_TRUE(std::all_of(image.begin() + offset + stored.size(), image.begin() + offset + padded,
                                [](uint8_t b) { return b == 0; }))
            << name << ": NUL and zero fill";
        // Goes on from where the text was found, not from where it was expected, so one misplaced
        // text is reported once and does not fail all those behind it.
        expected_at = offset + padded;
    }
    // Our own message for a kernel that does not fit, then the stream.
    const uint32_t too_large = *loader.symbol_value("text_kernel_too_large") - memory_map::kRunAddress;
    EXPECT_EQ(too_large, expected_at);
    const std::string stored(reinterpret_cast<const char*>(image.data() + too_large));
    // The stream starts at the first multiple of 4 behind the message's NUL, with nothing between
    // the two but that fill.
    EXPECT_EQ(built.link.stream_offset, memory_map::align_up(too_large + static_cast<uint32_t>(stored.size()) + 1, 4));
}

TEST(ImageStep, SummaryNamesTheAddresses) {
    const auto& built = built_from_kernel();
    const std::string text = image_step::describe(built.facts);
    const auto& p = built.facts.place;
    char data_area[64];
    // Both addresses are padded to eight digits, as the summary has to write them: the search is
    // for the exact text.
    std::snprintf(data_area, sizeof data_area, "0x%08x - 0x%08x", p.data_area_start, p.data_area_end);
    EXPECT_NE(text.find(data_area), std::string::npos) << text;
    char stack_pointer[32];
    std::snprintf(stack_pointer, sizeof stack_pointer, "stack pointer 0x%08x", p.initial_stack_pointer);
    EXPECT_NE(text.find(stack_pointer), std::string::npos) << text;
    // The length of the sample in built_from_kernel. The two numbers have to change together.
    EXPECT_NE(text.find("300000 bytes"), std::string::npos) << text;
}

// The tool, run as a user runs it.
run_program::result tool(const std::vector<std::string>& arguments) {
    return run_program::run(LOADER_IMAGE_TOOL, arguments);
}

// The runs differ in the output's name and in --quiet, so equal files also show that neither finds
// its way into the executable.
TEST(ImageTool, SameInputGivesTheSameBytes) {
    scratch_dir dir;
    write_file(dir / "kernel.bin", lzma_streams::sample_data(120000, 43));
    const auto first = tool({dir / "kernel.bin", "-o", dir / "a.elf"});
    const auto second = tool({dir / "kernel.bin", "-o", dir / "b.elf", "--quiet"});
    ASSERT_EQ(first.exit_status, 0) << first.output;
    ASSERT_EQ(second.exit_status, 0) << second.output;
    EXPECT_EQ(read_file(dir / "a.elf"), read_file(dir / "b.elf"));
    // The spaces behind "written" belong to the text looked for, so a change to the column width
    // of the tool's summary fails here.
    EXPECT_NE(first.output.find("written     " + (dir / "a.elf")), std::string::npos) << first.output;
    EXPECT_TRUE(second.output.empty()) << second.output;
}

// A pipe is read to its end like a file: the kernel through /dev/stdin.
TEST(ImageTool, ReadsAKernelFromAPipe) {
    scratch_dir dir;
    write_file(dir / "kernel.bin", lzma_streams::sample_data(70000, 61));
    ASSERT_EQ(tool({"-q", dir / "kernel.bin", "-o", dir / "from-file.elf"}).exit_status, 0);
    // The words after the script become its parameters: "sh" is $0, then come the kernel, the tool
    // and the output. Passing them this way keeps odd characters in the paths away from the
    // shell's parsing. A pipeline ends with the status of its last command, so exit_status below
    // is the tool's own.
    const auto piped = run_program::run(
        "/bin/sh", {"-c", "cat \"$1\" | \"$2\" -q /dev/stdin -o \"$3\"", "sh", dir / "kernel.bin", LOADER_IMAGE_TOOL,
                    dir / "from-pipe.elf"});
    ASSERT_EQ(piped.exit_status, 0) << piped.output;
    EXPECT_EQ(read_file(dir / "from-pipe.elf"), read_file(dir / "from-file.elf"));
}

TEST(ImageTool, TakesAReadyStream) {
    scratch_dir dir;
    const bytes kernel = lzma_streams::sample_data(50000, 47);
    // 0x5d is lc 3, lp 0, pb 2, since (2 * 5 + 0) * 9 + 3 = 93. The encoder options on the next
    // line must say the same, because the range-coded data does not carry them. They differ from
    // the 0x6d the step writes for a kernel, so a stream that was decoded and encoded again would
    // not match at the end.
    bytes stream = lzma_streams::header(0x5d, 1u << 16, kernel.size());
    const bytes range_coded = lzma_streams::liblzma_encode(kernel, {3, 0, 2, 1u << 16, false});
    stream.insert(stream.end(), range_coded.begin(), range_coded.end());
    write_file(dir / "kernel.lzma", stream);
    const auto r = tool({"--stream", dir / "kernel.lzma", "-o", dir / "k.elf"});
    ASSERT_EQ(r.exit_status, 0) << r.output;
    const elf32::file elf(read_file(dir / "k.elf"));
    const bytes file = elf.bytes();
    // The segment starts at 0x1000 in the file, so 0x1000 + filesz is the end of the image, and
    // the stream must fill the last stream.size() bytes before it.
    const bytes tail(file.begin() + 0x1000 + elf.segments()[0].filesz - stream.size(),
                     file.begin() + 0x1000 + elf.segments()[0].filesz);
    EXPECT_EQ(tail, stream) << "the stream is used as it is, as the image's last bytes";
}

// The output bytes that decode before a data error, found by limits alone:
// a run stops before the error exactly when its limit is at most that count.
uint32_t decoded_before_the_error(const bytes& range_coded, uint32_t size) {
    // Sized for lc 1 and lp 2 only, so the function must be given data encoded with 1, 2, 2.
    std::vector<uint32_t> counters(memory_map::probability_count(1, 2));
    bytes out(size);
    const struct decoder_properties properties{1, 2, 2, counters.data()};
    auto decodes = [&](uint32_t limit) {
        return lzma_decode(properties, range_coded.data(), static_cast<uint32_t>(range_coded.size()), out.data(),
                           limit) == decode_result::success;
    };
    // Bisection in which good is a limit that decodes and bad one that fails. Neither starting
    // value is tried, so the caller gets size - 1 when nothing fails at all. With 8 bytes and an
    // error after 5, the limits tried are 4, 6 and 5: good becomes 4, bad 6, good 5, and the loop
    // ends with 5.
    uint32_t good = 0, bad = size;
    while (bad - good > 1) {
        const uint32_t middle = good + (bad - good) / 2;
        (decodes(middle) ? good : bad) = middle;
    }
    return good;
}

TEST(ImageTool, RefusalsNameTheFileAndTheLimitAndWriteNothing) {
    scratch_dir dir;
    const uint32_t limit = memory_map::kMaxKernelBytes;
    // Only the header matters in these streams, and zeros fill the rest. A total below 13 would
    // cut the header itself.
    auto stream_with = [](uint32_t properties, uint64_t size, size_t total) {
        bytes s = lzma_streams::header(properties, 8u << 20, size);
        s.resize(total, 0);
        return s;
    };
    // Streams that pass every check of their header and cannot boot: the
    // loader would halt with a data error, or start a kernel cut short.
    const bytes kernel = lzma_streams::sample_data(20000, 59);
    // The default options have to agree with the 0x6d and 8 MiB header on the next line, or the
    // stream called good would not decode.
    const bytes range_coded = lzma_streams::liblzma_encode(kernel, {});
    const bytes whole = lzma_streams::header(0x6d, 8u << 20, kernel.size());
    bytes half = whole;
    half.insert(half.end(), range_coded.begin(), range_coded.begin() + range_coded.size() / 2);
    bytes damaged_coded;
    // Tries one flipped byte after another from the middle on. A flip does not have to cause an
    // error: the decoder may run on to the full size with wrong output. In that case, and when the
    // error hits the very last byte, the helper returns 19999, and the comparison rejects both.
    // The first candidate that stops earlier ends the loop.
    for (size_t at = range_coded.size() / 2; damaged_coded.empty() && at < range_coded.size(); ++at) {
        bytes candidate = range_coded;
        candidate[at] ^= 0x55;
        if (decoded_before_the_error(candidate, 20000) + 1 < 20000) {
            damaged_coded = candidate;
        }
    }
    // Had no flip worked, the damaged stream would be a bare header, and its row would test
    // something else.
    ASSERT_FALSE(damaged_coded.empty());
    const uint32_t damaged_decoded = decoded_before_the_error(damaged_coded, 20000);
    bytes damaged = whole;
    damaged.insert(damaged.end(), damaged_coded.begin(), damaged_coded.end());
    bytes marked = lzma_streams::header(0x6d, 8u << 20, 4096);
    // 512 bytes with an end marker, behind a header that promises 4096. The last option asks for
    // the marker.
    const bytes marked_coded = lzma_streams::liblzma_encode(bytes(kernel.begin(), kernel.begin() + 512),
                                                            {1, 2, 2, 8u << 20, true});
    marked.insert(marked.end(), marked_coded.begin(), marked_coded.end());
    write_file(dir / "header-only.lzma", lzma_streams::header(0x5d, 1u << 16, 16384));
    write_file(dir / "half.lzma", half);
    write_file(dir / "damaged.lzma", damaged);
    write_file(dir / "marked.lzma", marked);
    bytes good = whole;
    good.insert(good.end(), range_coded.begin(), range_coded.end());
    write_file(dir / "good.lzma", good);
    // A cut stream fails only when its input runs out, so the message must say that all of its
    // bytes were read.
    const std::string half_bytes = std::to_string(half.size());
    ASSERT_EQ(mkdir((dir / "a-directory").c_str(), 0755), 0);
    // One byte over the limit, the smallest length that has to be refused.
    write_file(dir / "huge.bin", bytes(limit + 1, 0x11));
    write_file(dir / "empty.bin", {});
    // The largest valid properties byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first bad one
    // and 255 the last.
    write_file(dir / "p225.lzma", stream_with(225, 1000, 64));
    write_file(dir / "p255.lzma", stream_with(255, 1000, 64));
    // All ones is LZMA's mark for an unknown size.
    write_file(dir / "open.lzma", stream_with(0x6d, ~0ull, 64));
    write_file(dir / "big.lzma", stream_with(0x6d, limit + 1ull, 64));
    // The lower 32 bits are zero here, and 100000 in the next stream. Read by their lower half
    // alone, the two would pass for an empty kernel and a small one.
    write_file(dir / "high.lzma", stream_with(0x6d, 0x100000000ull, 64));
    write_file(dir / "high-small.lzma", stream_with(0x6d, 0x100000000ull + 100000, 64));
    write_file(dir / "zero.lzma", stream_with(0x6d, 0, 64));
    // One byte short of a complete header.
    write_file(dir / "short.lzma", bytes(12, 0));
    write_file(dir / "long.lzma", stream_with(0x6d, 1000, limit));
    // 224 is a valid byte, but with lc 8 and lp 4 it asks for 768 * 2^12 literal counters. At 4
    // bytes each these take 12 MiB, which is why its row sets --ram to 32M.
    write_file(dir / "wide.lzma", stream_with(224, 1000, 64));

    // One refusal. The parts are searched for one by one, so the wording between them may change
    // without touching the table.
    struct row {
        std::vector<std::string> arguments;
        int exit_status;
        std::vector<std::string> said;  // parts the message must hold
        std::vector<std::string> unsaid = {};  // and parts it must not
    };
    // Status 1 stands for an input whose content is refused, 2 for a wrong command line, and 3 for
    // an input that cannot be opened or is not a file. Some rows also fix which complaint comes
    // first: a bad --lc, --ram or unknown option wins over an oversized input, and an empty input
    // wins over lc 3 with lp 2.
    const row rows[] = {
        {{dir / "huge.bin"}, 1, {dir / "huge.bin", "24772609 bytes", "24772608"}},
        {{dir / "empty.bin"}, 1, {dir / "empty.bin", "empty"}},
        {{"--stream", dir / "p225.lzma"}, 1, {dir / "p225.lzma", "properties byte 225", "224"}},
        {{"--stream", dir / "p255.lzma"}, 1, {dir / "p255.lzma", "properties byte 255", "224"}},
        {{"--stream", dir / "open.lzma"}, 1, {dir / "open.lzma", "all ones"}},
        {{"--stream", dir / "big.lzma"}, 1, {dir / "big.lzma", "24772609", "24772608"}},
        {{"--stream", dir / "high.lzma"}, 1, {dir / "high.lzma", "4294967296", "upper 32 bits must be zero"}},
        // The lower half alone would fit: the message must not blame the size.
        {{"--stream", dir / "high-small.lzma"}, 1,
         {dir / "high-small.lzma", "4295067296", "upper 32 bits must be zero", "reads only the lower 32"},
         {"24772608"}},
        // It would boot into itself for good: nothing decoded, then the jump
        // to the kernel address, where the loaded loader still stands.
        {{"--stream", dir / "zero.lzma"}, 1, {dir / "zero.lzma", "size of 0 bytes", "0x80060000"}},
        {{"--stream", dir / "short.lzma"}, 1, {dir / "short.lzma", "12 bytes", "13"}},
        {{"--stream", dir / "long.lzma"}, 1, {dir / "long.lzma", "below", "24772608"}},
        {{"--stream", dir / "wide.lzma", "--ram", "32M"}, 1, {dir / "wide.lzma", "lc 8", "lp 4", "32 MiB"}},
        {{"--stream", dir / "header-only.lzma"}, 1,
         {dir / "header-only.lzma", "data error after 13 of its 13 bytes were read",
          "with 0 of the 16384 bytes that its header gives decoded"}},
        {{"--stream", dir / "half.lzma"}, 1,
         {dir / "half.lzma", "data error after " + half_bytes + " of its " + half_bytes + " bytes were read",
          "of the 20000 bytes that its header gives decoded"}},
        {{"--stream", dir / "damaged.lzma"}, 1,
         {dir / "damaged.lzma", "data error after ", " of its " + std::to_string(damaged.size()) + " bytes were read",
          "with " + std::to_string(damaged_decoded) + " of the 20000 bytes that its header gives decoded"},
         // The error lies inside the stream, not at its end.
         {"after " + std::to_string(damaged.size()) + " of its"}},
        {{"--stream", dir / "marked.lzma"}, 1,
         {dir / "marked.lzma", "ends at an end marker after 512 of the 4096 bytes its header gives"}},
        // A ready stream's header gives its own parameters: the encoder's
        // options would do nothing.
        {{"--stream", dir / "good.lzma", "--lc", "1"}, 2, {"--lc applies to a kernel image only"}},
        {{"--lp", "0", "--stream", dir / "good.lzma"}, 2, {"--lp applies to a kernel image only"}},
        {{"--stream", "--pb", "2", dir / "good.lzma"}, 2, {"--pb applies to a kernel image only"}},
        {{"--dictionary", "64K", "--stream", dir / "good.lzma"}, 2, {"--dictionary applies to a kernel image only"}},
        {{"--lc", "2", "--stream", "--dictionary", "1M", "--lc", "3", dir / "good.lzma"}, 2,
         {"--lc and --dictionary apply to a kernel image only"}},
        {{dir / "missing.bin"}, 3, {dir / "missing.bin: cannot open: No such file or directory"}},
        // Inputs that are not files, refused before a byte is read.
        {{dir / "a-directory"}, 3, {dir / "a-directory: is a directory, not a file"}},
        {{"--stream", dir / "a-directory"}, 3, {dir / "a-directory: is a directory, not a file"}},
        {{"/dev/null"}, 3, {"/dev/null: is a character device, not a file"}},
        {{"--lc", "3", "--lp", "2", dir / "empty.bin"}, 1, {"empty"}},
        {{"--lc", "9", dir / "huge.bin"}, 2, {"--lc"}},
        {{"--ram", "513M", dir / "huge.bin"}, 2, {"--ram takes a size up to 536870912, not '513M'"}},
        {{"--bogus", dir / "huge.bin"}, 2, {"--bogus"}},
    };
    for (const row& r : rows) {
        // Each row runs twice, once with no output file and once over an existing one, since a
        // tool that clears the output early would only show in the second run.
        for (const std::string& existing : {std::string(), std::string("old contents")}) {
            const std::string out = dir / "out.elf";
            // The second run of the row before has left its old contents here. Without the removal
            // the first run would find a file and report it as written by the tool.
            std::remove(out.c_str());
            if (!existing.empty()) {
                write_file(out, bytes(existing.begin(), existing.end()));
            }
            std::vector<std::string> arguments = r.arguments;
            arguments.insert(arguments.end(), {"-o", out});
            const auto result = tool(arguments);
            // The last argument is the input file in nearly every row, which makes it a usable
            // label.
            const std::string name = r.arguments.back() + (existing.empty() ? "" : " over an existing file");
            EXPECT_EQ(result.exit_status, r.exit_status) << name << "\n" << result.output;
            for (const std::string& part : r.said) {
                EXPECT_NE(result.output.find(part), std::string::npos) << name << ": \"" << part << "\" not in\n"
                                                                         << result.output;
            }
            for (const std::string& part : r.unsaid) {
                EXPECT_EQ(result.output.find(part), std::string::npos) << name << ": \"" << part << "\" in\n"
                                                                         << result.output;
            }
            if (existing.empty()) {
                EXPECT_FALSE(exists(out)) << name << ": an output file was written";
            } else {
                EXPECT_EQ(read_file(out), bytes(existing.begin(), existing.end())) << name << ": output touched";
            }
        }
    }
    // Nothing half-written was left next to the output either.
    const auto listing = run_program::run("/bin/ls", {"-A", dir / ""});
    // -A lists names with a leading dot as well. The directory is shared by all rows, so one
    // listing at the end covers every run.
    EXPECT_EQ(listing.output.find("partial"), std::string::npos) << listing.output;
}

// Inputs that pass every check and fail later: in the link, or in the write
// itself (the rename over a directory fails after the whole file has been
// written next to it; a missing directory fails before). The output stays as
// it was, and no partial file is left next to it.
TEST(ImageTool, FailuresAfterTheChecksLeaveTheOutputAlone) {
    scratch_dir dir;
    write_file(dir / "kernel.bin", lzma_streams::sample_data(4000, 53));
    const std::string old_contents = "old contents";
    // Serves as an output path below. The check in the loop that it is still a directory relies on
    // nothing else touching it.
    ASSERT_EQ(mkdir((dir / "a-directory").c_str(), 0755), 0);

    struct row {
        std::string name;
        std::vector<std::string> arguments;
        std::string output;
        std::vector<std::string> said;  // parts the message must hold
    };
    // /bin/false takes the linker's place and fails at once, after the kernel has passed its
    // checks. The other two rows use the normal linker and get as far as writing the output.
    const row rows[] = {
        {"the linker fails", {"--linker", "/bin/false", dir / "kernel.bin"}, dir / "out.elf",
         {"linking the loader failed"}},
        {"the output is a directory", {dir / "kernel.bin"}, dir / "a-directory", {"cannot write", "a-directory"}},
        {"no directory to write into", {dir / "kernel.bin"}, dir / "missing/out.elf", {"cannot write", "missing"}},
    };
    for (const row& r : rows) {
        // Only the linker row has a plain file as its output, so only there can old contents be
        // put in place and compared afterwards.
        const bool over_a_file = r.output == dir / "out.elf";
        if (over_a_file) {
            write_file(r.output, bytes(old_contents.begin(), old_contents.end()));
        }
        std::vector<std::string> arguments = r.arguments;
        arguments.insert(arguments.end(), {"-o", r.output});
        const auto result = tool(arguments);
        EXPECT_EQ(result.exit_status, 3) << r.name << "\n" << result.output;
        for (const std::string& part : r.said) {
            EXPECT_NE(result.output.find(part), std::string::npos) << r.name << ": \"" << part << "\" not in\n"
                                                                     << result.output;
        }
        if (over_a_file) {
            EXPECT_EQ(read_file(r.output), bytes(old_contents.begin(), old_contents.end()))
                << r.name << ": output touched";
        }
        struct stat s;
        // A tool that removed its target before the rename would leave a plain file here, or
        // nothing.
        EXPECT_TRUE(stat((dir / "a-directory").c_str(), &s) == 0 && S_ISDIR(s.st_mode))
            << r.name << ": the directory was replaced";
        // The tool must not create the directory that the output path lacks.
        EXPECT_FALSE(exists(dir / "missing")) << r.name;
        const auto listing = run_program::run("/bin/ls", {"-A", dir / ""});
        EXPECT_EQ(listing.output.find("partial"), std::string::npos) << r.name << ": left behind\n"
                                                                     << listing.output;
    }
}

// An output that names one of the files the tool reads, by whatever path or
// link: refused as a usage error before anything is written, with both
// names in the message, and the file left as it was.
TEST(ImageTool, OutputThatIsAnInputIsRefused) {
    scratch_dir dir;
    // The paths the tool falls back on when no option names them. The test takes its own loader
    // object, linker script and linker from there.
    const loader_link::tools build = loader_link::default_tools();
    const bytes kernel = lzma_streams::sample_data(3000, 67);
    write_file(dir / "k.bin", kernel);
    // The stream that the step makes, as a ready stream of its own.
    const auto linked = image_step::build([&] {
        image_step::request r;
        r.input_name = "k.bin";
        r.input = kernel;
        return r;
    }());
    // The stream reaches to the end of the image, so this cut gives header and range-coded data
    // with nothing behind them.
    write_file(dir / "s.lzma", bytes(linked.link.image.begin() + linked.link.stream_offset, linked.link.image.end()));
    // Copies, so that a tool that did overwrite its input would spoil only the scratch directory
    // and not the files other tests link with.
    write_file(dir / "loader.o", read_file(build.loader_object));
    write_file(dir / "loader.ld", read_file(build.linker_script));
    // A hard link has a path of its own and nothing to resolve. Only the identity of the file, its
    // device and inode, shows that it is the input.
    ASSERT_EQ(link((dir / "k.bin").c_str(), (dir / "hard.bin").c_str()), 0);
    ASSERT_EQ(symlink((dir / "k.bin").c_str(), (dir / "soft.bin").c_str()), 0);
    ASSERT_EQ(symlink(build.linker.c_str(), (dir / "ld").c_str()), 0);
    // Has to exist for sub/../k.bin to lead anywhere.
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);

    struct row {
        const char* name;
        std::vector<std::string> arguments;  // "-o" and the output last
        std::string what;                    // the file named twice, as the message calls it
        std::string read;                    // its path as the tool was given it
    };
    const std::string k = dir / "k.bin";
    // The rows with links come in both directions, with the link as the output and as the input,
    // so it is not enough to resolve only one of the two paths.
    const row rows[] = {
        {"the same path", {"-q", k, "-o", k}, "the input", k},
        {"another spelling of the path", {dir / "sub/../k.bin", "-o", k}, "the input", dir / "sub/../k.bin"},
        {"a hard link to the input", {k, "-o", dir / "hard.bin"}, "the input", k},
        {"a symbolic link to the input", {k, "-o", dir / "soft.bin"}, "the input", k},
        {"the input through a symbolic link", {dir / "soft.bin", "-o", k}, "the input", dir / "soft.bin"},
        {"a ready stream", {"--stream", dir / "s.lzma", "-o", dir / "s.lzma"}, "the input", dir / "s.lzma"},
        {"the loader object", {k, "--loader-object", dir / "loader.o", "-o", dir / "loader.o"}, "the loader object",
         dir / "loader.o"},
        {"the linker script", {k, "--linker-script", dir / "loader.ld", "-o", dir / "loader.ld"},
         "the linker script", dir / "loader.ld"},
        {"the linker", {k, "--linker", dir / "ld", "-o", dir / "ld"}, "the linker", dir / "ld"},
    };
    for (const row& r : rows) {
        // Relies on every row ending in "-o" and the output.
        const std::string output = r.arguments.back();
        const bytes before = read_file(output);
        const auto result = tool(r.arguments);
        EXPECT_EQ(result.exit_status, 2) << r.name << "\n" << result.output;
        // Both names appear as they were typed, not resolved. In the second row the message ends
        // with the sub/../k.bin spelling although the output is given as k.bin.
        const std::string said = "the output " + output + " is " + r.what + " " + r.read + " (the same file)";
        EXPECT_NE(result.output.find(said), std::string::npos) << r.name << ": \"" << said << "\" not in\n"
                                                                 << result.output;
        EXPECT_EQ(read_file(output), before) << r.name << ": the file was written";
    }
    struct stat s;
    // lstat looks at the link itself. A file renamed over it would have left a plain file here,
    // which stat could not tell from the link's target.
    EXPECT_TRUE(lstat((dir / "soft.bin").c_str(), &s) == 0 && S_ISLNK(s.st_mode)) << "the link was replaced";
    EXPECT_TRUE(lstat((dir / "ld").c_str(), &s) == 0 && S_ISLNK(s.st_mode)) << "the linker's link was replaced";
    EXPECT_EQ(read_file(k), kernel);
    const auto listing = run_program::run("/bin/ls", {"-A", dir / ""});
    EXPECT_EQ(listing.output.find("partial"), std::string::npos) << listing.output;
}

// Each value is allowed alone, so this is no usage error and ends with status 1, unlike --lc 9. It
// is the sum of 5 that goes over the encoder's limit of 4 for lc + lp.
TEST(ImageTool, LcPlusLpBeyondTheEncoderIsRefused) {
    scratch_dir dir;
    write_file(dir / "k.bin", bytes(1000, 1));
    const auto r = tool({"--lc", "3", "--lp", "2", dir / "k.bin", "-o", dir / "k.elf"});
    EXPECT_EQ(r.exit_status, 1) << r.output;
    EXPECT_NE(r.output.find("lc 3 + lp 2"), std::string::npos) << r.output;
    EXPECT_FALSE(exists(dir / "k.elf"));
}

TEST(ImageTool, HelpAndUsage) {
    const auto help = tool({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.output.find("Usage: loader-image"), std::string::npos);
    EXPECT_NE(help.output.find("Exit status"), std::string::npos);
    // The same limit as in the refusal of 513M above, where it is written as 536870912.
    EXPECT_NE(help.output.find("at most 512M"), std::string::npos) << "the largest --ram";
    EXPECT_NE(help.output.find("K, k or KiB (times 1024) or M, m or MiB (times 1048576)"), std::string::npos);
    EXPECT_EQ(tool({}).exit_status, 2);
    // kernel.bin is never created here. A missing input gives status 3, so the 2 shows that the
    // command line is judged before the input is opened.
    EXPECT_EQ(tool({"kernel.bin"}).exit_status, 2) << "no output named";
}

}  // namespace
