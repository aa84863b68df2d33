// boot-board: boots an image on the emulated board and says how the boot
// ended, with the console output as the board's port received it.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "image/command_line.hpp"

namespace {

// Exit statuses, as --help documents them.
constexpr int kExitKernelEntered = 0;
// Statuses 0 to 3 report how a boot ended and come from exit_status; 64 and up mean that there is
// no boot outcome to report, and main returns them directly. The help text repeats the numbers as
// literals, so a change here has to be made there too.
constexpr int kExitHalted = 1;
constexpr int kExitOutOfBudget = 2;
constexpr int kExitFault = 3;
constexpr int kExitUsage = 64;      // as sysexits' EX_USAGE
constexpr int kExitBadImage = 65;   // EX_DATAERR: the image is not one the board can load
constexpr int kExitUnreadable = 66; // EX_NOINPUT
constexpr int kExitSoftware = 70;   // EX_SOFTWARE: the emulator itself failed, whatever the image

// The RAM limit is asked of the board at run time, since it depends on the build's port address.
// It is a multiple of 4 KiB, so the shift by 10 loses nothing: a limit of 268435456 bytes would
// print as "262144K (268435456)".
std::string help_text() {
    const uint32_t largest_ram = board::largest_ram_bytes();
    const std::string ram_limit = std::to_string(largest_ram >> 10) + "K (" + std::to_string(largest_ram) + ")";
    return std::string(
               "Usage: boot-board [options] IMAGE\n"
               "\n"
               "Boots IMAGE on the emulated board (MIPS32 74K, big-endian, RAM at physical 0,\n"
               "the console 16550 at the build's port address) as the boot firmware would:\n"
               "loads it, sets a0-a3, Status and Config, enters it and runs it until it jumps\n"
               "to the kernel at 0x80060000 from above the run address 0x81800000, halts,\n"
               "faults or runs out of its budget. The kernel then runs on, within its own\n"
               "budget, until it halts. The console output is printed as it arrives, then one\n"
               "line that says how the boot ended.\n"
               "\n"
               "IMAGE is an ELF32 big-endian MIPS executable (told by its magic), placed by\n"
               "its program headers and entered at its entry point, or with --raw a raw image.\n"
               "\n"
               "Options (numbers are decimal, or hexadecimal after 0x):\n"
               "  --raw ADDRESS          load IMAGE as raw bytes at the KSEG0 ADDRESS and enter\n"
               "                         at its first byte\n"
               "  --ram SIZE             RAM size, a non-zero multiple of 4 KiB (default 128M),\n"
               "                         at most ") +
           ram_limit +
           ", so that it ends\n"
           "                         below the console port\n"
           "  --fill BYTE            what RAM holds before the image is loaded (default 0)\n"
           "  --a0 VALUE ... --a3 VALUE\n"
           "                         the argument registers at entry (default 0)\n"
           "  --status VALUE         Status at entry (default 0x00400004: BEV and ERL)\n"
           "  --config VALUE         Config at entry (default 0x80000082: KSEG0 uncached)\n"
           "  --loader-budget N      instructions before the boot counts as hung\n"
           "                         (default 4000000000; how it counts: below)\n"
           "  --kernel-budget N      instructions the kernel may run after the jump; 0 stops\n"
           "                         at the jump (default 10000000)\n"
           "  --quiet                do not print the console output\n"
           "  --counts               also print the instructions run by the loader and by\n"
           "                         the kernel, exactly\n"
           "  -h, --help             print this text and exit\n"
           "\n"
           "A SIZE is a number of bytes, or one followed by K, k or KiB (times 1024) or\n"
           "M, m or MiB (times 1048576).\n"
           "\n"
           "Both budgets are checked once per block, as the emulator runs code in blocks\n"
           "(straight-line code up to a branch and its delay slot, or shorter): a block\n"
           "that would take the count past the budget does not run, and the run stops\n"
           "before it. So a run stops after at most N instructions, short of N by less\n"
           "than one block: budgets of 1 and 2 both stop before a first block of three.\n"
           "\n"
           "Exit status:\n"
           "  0   the kernel was entered (the outcome line says how the kernel went on)\n"
           "  1   the image halted (branched to itself) before entering the kernel\n"
           "  2   the image ran out of its budget without entering the kernel or halting\n"
           "  3   the image faulted (a CPU exception or an access to missing memory)\n"
           "  64  usage error\n"
           "  65  the image cannot be loaded (malformed ELF, or outside RAM)\n"
           "  66  the image cannot be read (missing, or neither a file nor a pipe)\n"
           "  70  the emulator failed (it could not be set up, or libunicorn refused)\n";
}

// A type of its own lets main tell a bad command line from other runtime errors; the text becomes
// the message printed above the hint to try --help.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Wraps command_line::parse_number, turning its empty result into a usage_error that names the
// option. `limit` is inclusive, and `size` also picks the word used in the message.
uint64_t parse_number(const std::string& option, const std::string& text, uint64_t limit, bool size = false) {
    const auto value = command_line::parse_number(text, size);
    if (!value) throw usage_error(option + ": \"" + text + "\" is not a " + (size ? "size" : "number"));
    // Callers narrow the result with static_cast, so this check is what keeps those casts
    // lossless. For --ram 4096M the value is 4294967296, one more than 0xffffffff: it is refused
    // here instead of being cut to 0.
    if (*value > limit) throw usage_error(option + ": " + text + " is larger than " + std::to_string(limit));
    return *value;
}

// `chosen` starts with the board's own defaults, so an option that isn't given leaves its default
// in place. `raw_address` is optional because 0 is a number the user can give; an empty `image`
// means that none has been seen yet.
struct options {
    board::settings chosen;
    std::optional<uint32_t> raw_address;
    bool quiet = false;
    bool counts = false;
    bool help = false;
    std::string image;
};

// Goes through the words once, left to right. An option given twice keeps its last value, while a
// second image is an error. --help doesn't end the loop, so a bad option after it still throws.
options parse(int argc, char** argv) {
    options o;
    std::vector<std::string> words(argv + 1, argv + argc);
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        std::optional<std::string> attached;
        // Splits at the first '=' only: "--ram=64M" becomes the word "--ram" with "64M" attached,
        // and "--ram=" attaches an empty value. Words without the two dashes stay whole, so an
        // image name may contain '='.
        if (word.rfind("--", 0) == 0) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) {
                attached = word.substr(equals + 1);
                word = word.substr(0, equals);
            }
        }
        // Without an attached value this takes the next word and moves `i` past it, so a branch
        // may call it only once. The next word is taken whatever it looks like: in "--raw
        // --quiet", "--quiet" is the text parsed as the address.
        auto value = [&]() -> std::string {
            if (attached) return *attached;
            if (i + 1 >= words.size()) throw usage_error(word + " needs a value");
            return words[++i];
        };
        auto flag = [&] {
            if (attached) throw usage_error(word + " takes no value");
        };
        constexpr uint64_t k32 = 0xffffffffu;
        if (word == "--help" || word == "-h") {
            flag();
            o.help = true;
        } else if (word == "--quiet") {
            flag();
            o.quiet = true;
        } else if (word == "--counts") {
            flag();
            o.counts = true;
        } else if (word == "--raw") {
            o.raw_address = static_cast<uint32_t>(parse_number(word, value(), k32));
        } else if (word == "--ram") {
            o.chosen.ram_bytes = static_cast<uint32_t>(parse_number(word, value(), k32, true));
        } else if (word == "--fill") {
            o.chosen.ram_fill = static_cast<uint8_t>(parse_number(word, value(), 0xff));
        } else if (word.size() == 4 && word.rfind("--a", 0) == 0 && word[3] >= '0' && word[3] <= '3') {
            // The condition admits just --a0 to --a3, so the digit is a valid index into the four
            // arguments: "--a2" sets arguments[2].
            o.chosen.arguments[static_cast<size_t>(word[3] - '0')] = static_cast<uint32_t>(parse_number(word, value(), k32));
        } else if (word == "--status") {
            o.chosen.status = static_cast<uint32_t>(parse_number(word, value(), k32));
        } else if (word == "--config") {
            o.chosen.config = static_cast<uint32_t>(parse_number(word, value(), k32));
        } else if (word == "--loader-budget") {
            o.chosen.loader_budget = parse_number(word, value(), UINT64_MAX);
        } else if (word == "--kernel-budget") {
            o.chosen.kernel_budget = parse_number(word, value(), UINT64_MAX);
        } else if (word.size() > 1 && word[0] == '-') {
            // A lone "-" has size 1, passes this test and is taken as the image name.
            throw usage_error("unknown option " + word);
        } else if (!o.image.empty()) {
            throw usage_error("more than one image: " + o.image + " and " + word);
        } else {
            o.image = word;
        }
    }
    // Checked after the loop because the image may stand anywhere among the options, and --help
    // needs none.
    if (!o.help && o.image.empty()) throw usage_error("no image given");
    return o;
}

// A kernel that faults or runs out of its budget after the jump still gives 0, because the outcome
// stays kernel_entered.
int exit_status(const board::trace& t) {
    switch (t.end) {
        case board::outcome::kernel_entered: return kExitKernelEntered;
        case board::outcome::halted: return kExitHalted;
        case board::outcome::out_of_budget: return kExitOutOfBudget;
        case board::outcome::fault: return kExitFault;
    }
    // Reached only if `end` holds a value outside the enumerators.
    return kExitFault;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    try {
        o = parse(argc, argv);
    } catch (const usage_error& e) {
        std::cerr << "boot-board: " << e.what() << "\nTry boot-board --help.\n";
        return kExitUsage;
    }
    if (o.help) {
        std::cout << help_text();
        return 0;
    }

    std::vector<uint8_t> bytes;
    try {
        bytes = command_line::read_input_file(o.image);
    } catch (const command_line::unreadable_input& e) {
        std::cerr << "boot-board: " << e.what() << "\n";
        return kExitUnreadable;
    }

    // The echo callback holds this by reference, so it must outlive the board's run. With --quiet
    // it stays false.
    bool line_open = false;  // the console's last byte was not a line end
    if (!o.quiet) {
        // Flushes at line ends only, which shows a long boot line by line without a flush for each
        // byte.
        o.chosen.console_echo = [&line_open](char byte) {
            std::fputc(byte, stdout);
            line_open = byte != '\n' && byte != '\r';
            if (!line_open) std::fflush(stdout);
        };
    }

    board::trace result;
    try {
        board::machine board(o.chosen);
        try {
            // --raw wins even if the file is an ELF. Otherwise the size test comes first so that
            // memcmp doesn't read past a shorter file. The magic is written as two literals
            // because 'E' is a hex digit and would be read as part of the \x7f escape.
            if (o.raw_address) {
                board.load_raw(bytes, *o.raw_address);
            } else if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0) {
                board.load_elf(bytes);
            } else {
                // Caught by the handler just below, so it ends in kExitBadImage like a load
                // failure.
                throw std::runtime_error("not an ELF executable (give --raw ADDRESS for a raw image)");
            }
        } catch (const std::runtime_error& e) {
            std::cerr << "boot-board: " << o.image << ": " << e.what() << "\n";
            return kExitBadImage;
        }
        // Runs outside the inner try: a runtime_error from here is the emulator's failure (70),
        // not a bad image (65).
        result = board.run();
    } catch (const std::invalid_argument& e) {
        // Must come before the std::exception handler, which would also match. The inner handler
        // lets this type through, as invalid_argument is a logic_error and not a runtime_error.
        std::cerr << "boot-board: " << e.what() << "\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "boot-board: " << e.what() << "\n";
        return kExitSoftware;
    }

    // Ends a console line left unfinished, so that the outcome starts on a line of its own.
    if (line_open) std::fputc('\n', stdout);
    std::printf("%s\n", board::describe(result).c_str());
    if (o.counts) {
        // The casts match %llu, since the type behind uint64_t differs between platforms.
        std::printf("loader instructions: %llu\nkernel instructions: %llu\n",
                    static_cast<unsigned long long>(result.loader_instructions),
                    static_cast<unsigned long long>(result.kernel_instructions));
    }
    std::fflush(stdout);
    return exit_status(result);
}
