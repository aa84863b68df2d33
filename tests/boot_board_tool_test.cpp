// boot-board run as a user runs it: what it says and the exit status its
// --help gives, for each kind of input; and the sizes that both host tools
// take alike.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "board/board.hpp"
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

struct row {
    const char* name;
    std::vector<std::string> arguments;
    int exit_status;
    std::vector<std::string> said;  // parts that the output must hold
};

void expect_rows(const std::vector<row>& rows) {
    for (const row& r : rows) {
        const auto result = boot_board(r.arguments);
        EXPECT_EQ(result.exit_status, r.exit_status) << r.name << "\n" << result.output;
        for (const std::string& part : r.said) {
            EXPECT_NE(result.output.find(part), std::string::npos) << r.name << ": \"" << part << "\" not in\n"
                                                                     << result.output;
        }
    }
}

const std::string kDemoLine = "Demo kernel: a0=00000011 a1=00000000 a2=00000000 a3=fedcba98";

TEST(BootBoardTool, SaysWhatHappenedWithTheStatusItsHelpGives) {
    scratch::dir dir;
    ASSERT_EQ(mkdir((dir / "a-directory").c_str(), 0755), 0);
    const std::string missing = dir / "no-such-image";
    const std::string largest_k = std::to_string(board::largest_ram_bytes() >> 10) + "K";
    const std::string ram_limit = "at most " + largest_k + " (" + std::to_string(board::largest_ram_bytes()) + ")";
    expect_rows({
        {"help", {"--help"}, 0,
         {"Usage: boot-board", "-h, --help", "Exit status:", "1   the image halted", "2   the image ran out of",
          "3   the image faulted", "64  usage error", "66  the image cannot be read", "70  the emulator failed",
          ram_limit}},
        {"help, short", {"-h"}, 0, {"Usage: boot-board", "-h, --help"}},
        {"a usage error", {"--ram"}, 64, {"--ram needs a value"}},
        {"the largest RAM", {"--ram", largest_k, "--raw", "0x80060000", DEMO_KERNEL_BIN}, 1,
         {"Demo kernel: a0=00000000 a1=00000000 a2=00000000 a3=00000000"}},
        {"4 KiB more", {"--ram", std::to_string((board::largest_ram_bytes() >> 10) + 4) + "K", DEMO_KERNEL_BIN}, 64,
         {"more than the " + std::to_string(board::largest_ram_bytes())}},
        {"an unknown option", {"--bogus", DEMO_KERNEL_BIN}, 64, {"unknown option --bogus"}},
        {"a missing image", {missing}, 66, {missing + ": cannot open: No such file or directory"}},
        {"a directory", {dir / "a-directory"}, 66, {dir / "a-directory" + ": is a directory, not a file"}},
        {"a device", {"/dev/null"}, 66, {"/dev/null: is a character device, not a file"}},
        {"a raw image given as an executable", {DEMO_KERNEL_BIN}, 65,
         {std::string(DEMO_KERNEL_BIN) + ": not an ELF executable (give --raw ADDRESS for a raw image)"}},
        {"the demo kernel on its own, which halts after its line",
         {"--raw", "0x80060000", "--a0", "0x11", "--a3", "0xfedcba98", DEMO_KERNEL_BIN}, 1,
         {kDemoLine + "\n\rhalted at 0x800602", "after \"" + kDemoLine + "\""}},
    });
}

// The budgets count per block of code that the emulator runs, as --help
// says: busy_loop runs one block of three instructions over and over.
TEST(BootBoardTool, BudgetsStopBeforeTheBlockThatWouldPassThem) {
    const std::string busy_loop = std::string(BOARD_TEST_PROGRAMS) + "/busy_loop.bin";
    struct budget_row {
        const char* budget;
        const char* instructions;
    };
    const budget_row rows[] = {{"0", "0"}, {"1", "0"}, {"2", "0"}, {"3", "3"}, {"5", "3"}, {"6", "6"}, {"1000", "999"}};
    for (const budget_row& r : rows) {
        const auto result = boot_board({"--counts", "--loader-budget", r.budget, "--raw", "0x80060000", busy_loop});
        EXPECT_EQ(result.exit_status, 2) << "budget " << r.budget << "\n" << result.output;
        const std::string said = std::string("out of budget: ") + r.instructions + " instructions";
        EXPECT_NE(result.output.find(said), std::string::npos) << "budget " << r.budget << ": \"" << said
                                                               << "\" not in\n" << result.output;
        EXPECT_NE(result.output.find(std::string("loader instructions: ") + r.instructions + "\n"), std::string::npos)
            << "budget " << r.budget << "\n" << result.output;
    }
}

// An emulator that cannot be set up is no fault of the image: here the
// board's RAM cannot be mapped within the address space the shell allows.
TEST(BootBoardTool, EmulatorFailureHasItsOwnStatus) {
    const auto result = run_program::run(
        "/bin/sh", {"-c", "ulimit -v 131072 && exec \"$0\" --ram 256M --raw 0x80060000 \"$1\"", BOOT_BOARD_TOOL,
                    DEMO_KERNEL_BIN});
    EXPECT_EQ(result.exit_status, 70) << result.output;
    EXPECT_NE(result.output.find("boot-board: cannot allocate 268435456 bytes of RAM"), std::string::npos)
        << result.output;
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
