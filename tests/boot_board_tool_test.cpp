// boot-board run as a user runs it: what it says and the exit status its
// --help gives, for each kind of input; and the sizes that both host tools
// take alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lzma_streams.hpp"
#include "support/run_program.hpp"
#include "support/scratch_dir.hpp"

namespace {

using bytes = std::vector<uint8_t>;

run_program::result boot_board(const std::vector<std::string>& arguments) {
    return run_program::run(BOOT_BOARD_TOOL, arguments);
}

run_program::result loader_image(const std::vector<std::string>& arguments) {
    return run_program::run(LOADER_IMAGE_TOOL, arguments);
}

// One size spelled in every way the tools take, and spellings that neither
// takes. Seen through the end of RAM that each tool names: loader-image in
// its refusal of counters beyond RAM, boot-board in its refusal of an image
// that runs past it.
TEST(HostToolSizes, BothToolsTakeTheSameSpellings) {
    scratch::dir dir;
    // lc 8 and lp 4: 12 MiB of counters, beyond 8 MiB of RAM.
    bytes wide = lzma_streams::header(224, 8u << 20, 1000);
    wide.resize(64, 0);
    scratch::write_file(dir / "wide.lzma", wide);
    scratch::write_file(dir / "eight.bin", bytes(8, 0));

    const char* const the_same[] = {"8M",      "8m",       "8MiB",      "8192K", "8192k",
                                    "8192KiB", "8388608",  "0x800000",  "0x2000K", "0X2000k"};
    for (const char* size : the_same) {
        const auto image = loader_image({"--stream", dir / "wide.lzma", "--ram", size, "-o", dir / "out.elf"});
        EXPECT_EQ(image.exit_status, 1) << size << "\n" << image.output;
        EXPECT_NE(image.output.find("of RAM that end at 0x80800000"), std::string::npos) << size << "\n"
                                                                                           << image.output;
        const auto board = boot_board({"--ram", size, "--raw", "0x807ffffc", dir / "eight.bin"});
        EXPECT_EQ(board.exit_status, 65) << size << "\n" << board.output;
        EXPECT_NE(board.output.find("does not fit in RAM, which ends at 0x80800000"), std::string::npos)
            << size << "\n" << board.output;
    }

    const char* const neither[] = {"8G", "8 M", " 8M", "+8M", "-8M", "8MB", "8Mi", "8kib", "M", "0x", "8.5M", ""};
    for (const char* size : neither) {
        const auto image = loader_image({"--stream", dir / "wide.lzma", "--ram", size, "-o", dir / "out.elf"});
        EXPECT_EQ(image.exit_status, 2) << "'" << size << "'\n" << image.output;
        EXPECT_NE(image.output.find("--ram"), std::string::npos) << "'" << size << "'\n" << image.output;
        const auto board = boot_board({"--ram", size, "--raw", "0x807ffffc", dir / "eight.bin"});
        EXPECT_EQ(board.exit_status, 64) << "'" << size << "'\n" << board.output;
        EXPECT_NE(board.output.find("--ram"), std::string::npos) << "'" << size << "'\n" << board.output;
    }
}

}  // namespace
