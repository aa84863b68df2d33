// The linker script against the placement rule: the loader linked with
// streams whose images end on each of the eight byte positions of a doubleword,
// its symbols read back by the cross toolchain's nm, compared with the
// calculation the host tools use.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/loader_link.hpp"
#include "startup/memory_map.hpp"

namespace {

// Writes the linked ELF to a temporary file, runs the cross nm on it and returns each symbol's
// address by name, so the check does not rest on elf32::file reading its own output. Failures are
// recorded with EXPECT, because ASSERT needs a function that returns void.
std::map<std::string, uint32_t> symbols_by_nm(const elf32::file& linked) {
    char path[] = "/tmp/link-layout-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    {
        // The inner scope closes and flushes the stream before nm opens the file; without it nm
        // could read a truncated ELF.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(linked.bytes().data()),
                  static_cast<std::streamsize>(linked.bytes().size()));
    }
    const std::string command = std::string(LOADER_CROSS_NM) + " " + path;
    std::map<std::string, uint32_t> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char line[512];
    while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string value, type, name;
        // A line with fewer than three fields is skipped: nm prints no value for an undefined
        // symbol.
        if (fields >> value >> type >> name) {
            // nm prints 32-bit MIPS addresses sign-extended to 64 bits.
            symbols[name] = static_cast<uint32_t>(std::stoull(value, nullptr, 16));
        }
    }
    if (pipe != nullptr) {
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    std::remove(path);
    return symbols;
}

TEST(LinkLayout, LinkerScriptFollowsThePlacementRule) {
    const auto tools = loader_link::default_tools();
    // An empty stream gives the size of the loader alone, so each image size below is this plus
    // the stream's length.
    const uint32_t loader_bytes = static_cast<uint32_t>(loader_link::link({}, tools).image.size());
    // Eight consecutive lengths reach every residue whatever the loader's size: with a loader of
    // residue 3, extra 0 to 7 gives 3, 4, 5, 6, 7, 0, 1, 2.
    std::vector<bool> residue_seen(8, false);

    for (uint32_t extra = 0; extra < 8; ++extra) {
        const uint32_t stream_bytes = 4096 + extra;
        const std::vector<uint8_t> stream(stream_bytes, static_cast<uint8_t>(0x6d + extra));
        const loader_link::linked linked = loader_link::link(stream, tools);
        const uint32_t image_bytes = loader_bytes + stream_bytes;
        ASSERT_EQ(linked.image.size(), image_bytes);
        residue_seen[image_bytes % 8] = true;

        const auto p = memory_map::place(image_bytes, 1, 2);
        const auto nm = symbols_by_nm(linked.loader);
        const std::map<std::string, uint32_t> expected = {
            {"image_start", memory_map::kRunAddress},
            {"startup", memory_map::kRunAddress},
            {"stream_start", memory_map::run_address_of(loader_bytes)},
            {"image_end", p.image_end},
            {"data_area_start", p.data_area_start},
            {"stream_remaining", p.word_address(memory_map::stream_remaining_word)},
            {"stream_cursor", p.word_address(memory_map::stream_cursor_word)},
            {"decoder_properties", p.word_address(memory_map::lc_word)},
            {"kernel_size", p.word_address(memory_map::kernel_size_word)},
            {"kernel_address", p.word_address(memory_map::kernel_address_word)},
            {"data_area_end", p.data_area_end},
            {"stack_top", p.stack_top},
            {"initial_stack_pointer", p.initial_stack_pointer},
            {"probability_area", p.probability_area_start},
        };
        for (const auto& [name, address] : expected) {
            // The count comes first because at() throws for a missing name, and the failure would
            // then not say which symbol is absent.
            ASSERT_EQ(nm.count(name), 1u) << name << " missing, image of " << image_bytes << " bytes";
            EXPECT_EQ(nm.at(name), address) << name << ", image of " << image_bytes << " bytes";
            EXPECT_EQ(linked.loader.symbol_value(name), address) << name << " as our reader sees it";
        }
        // The decoder's words follow one another: lc, lp, pb, counter address.
        EXPECT_EQ(p.word_address(memory_map::probability_area_word), nm.at("decoder_properties") + 12);
        // The copy length runs to the start of the data area and not to image_end, so any gap
        // between the two counts as copied.
        EXPECT_EQ(p.copy_bytes, p.data_area_start - memory_map::kRunAddress);
    }
    EXPECT_EQ(residue_seen, std::vector<bool>(8, true));
}

TEST(LinkLayout, ImageThatDoesNotFitBelowTheRunAddressIsRefusedByTheLink) {
    const auto tools = loader_link::default_tools();
    const uint32_t loader_bytes = static_cast<uint32_t>(loader_link::link({}, tools).image.size());
    // The two streams meet at the limit: this one makes an image of exactly kMaxImageBytes and
    // must link, the next is a single byte longer and must be refused.
    const std::vector<uint8_t> fits(memory_map::kMaxImageBytes - loader_bytes, 0);
    EXPECT_NO_THROW(loader_link::link(fits, tools));
    const std::vector<uint8_t> too_long(memory_map::kMaxImageBytes - loader_bytes + 1, 0);
    EXPECT_THROW(loader_link::link(too_long, tools), loader_link::link_error);
}

}  // namespace
