// The loader's deepest stack use on the target, from the frame sizes that the
// MIPS compiler reports (-fstack-usage, one .su file per object, found under
// LOADER_STACK_USAGE_DIR). Nothing recurses, so the depth is the sum of the
// frames along the deepest chain of calls, plus the o32 argument area that
// start-up leaves above the first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "startup/memory_map.hpp"

namespace {

// What the console's chain may use: its 256-byte field buffer and the frames
// around it, with room to spare inside the 8 KiB stack.
constexpr uint32_t kStackBudget = 512;

struct frame {
    std::string source;    // file the function is defined in
    std::string function;  // as the compiler prints it
    uint32_t bytes;
    std::string kind;      // "static": the frame size is fixed
};

std::vector<frame> read_stack_usage() {
    // path:line:column:function<TAB>bytes<TAB>kind
    const std::regex entry(R"(^([^:]*):[0-9]+:[0-9]+:(.*)\t([0-9]+)\t(.*)$)");
    std::vector<frame> frames;
    for (const auto& file : std::filesystem::recursive_directory_iterator(LOADER_STACK_USAGE_DIR)) {
        if (file.path().extension() != ".su") {
            continue;
        }
        std::ifstream in(file.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_match(line, m, entry)) {
                frames.push_back({m[1], m[2], static_cast<uint32_t>(std::stoul(m[3])), m[4]});
            }
        }
    }
    return frames;
}

// One function of a chain: how to recognise its entry, and whether it must
// have one. A function of external linkage is always emitted; an inline or
// internal one may have been folded into its caller, whose frame then holds
// its locals.
struct callee {
    const char* name;
    const char* function;  // found in the printed name as " <function>("
    const char* source;    // or, when set, the file it is defined in
    bool always_emitted;

    bool matches(const frame& f) const {
        if (source != nullptr) {
            const std::string file = source;
            return f.source.size() >= file.size() &&
                   f.source.compare(f.source.size() - file.size(), file.size(), file) == 0;
        }
        return f.function.find(std::string(" ") + function + "(") != std::string::npos;
    }
};

const callee kBootKernel{"boot_kernel", "boot_kernel", nullptr, true};
const callee kHaltAfterMessage{"halt_after_message", "{anonymous}::halt_after_message", nullptr, false};
// A template, the only function in its header; the compiler prints the names
// of its instantiations cut short, so they are known by their file.
const callee kConsolePrintf{"console_printf", nullptr, "console/lp_print.hpp", false};
const callee kLpPrint{"lp_Print", "lp_Print", nullptr, true};
const callee kConsoleWrite{"console_write", "console_write", nullptr, true};
const callee kUartPutByte{"uart_put_byte", "uart_put_byte", nullptr, true};
const callee kReadLineStatus{"uart_read_line_status", "uart_read_line_status", nullptr, true};
const callee kWriteTransmit{"uart_write_transmit", "uart_write_transmit", nullptr, true};

struct chain {
    const char* name;
    std::vector<std::vector<callee>> steps;  // each step: the callees at that depth, the largest counts
};

TEST(TargetStack, DeepestChainsFitTheBudget) {
    const std::vector<frame> frames = read_stack_usage();
    ASSERT_FALSE(frames.empty()) << "no .su files under " << LOADER_STACK_USAGE_DIR;

    // The last step is the port access, leaf functions either way.
    const std::vector<chain> chains = {
        {"a message of the boot flow",
         {{kBootKernel}, {kConsolePrintf}, {kLpPrint}, {kConsoleWrite}, {kUartPutByte},
          {kReadLineStatus, kWriteTransmit}}},
        // Every failure ends with "\nSystem halted!\n" from a helper of its
        // own, one frame deeper. lp_Print's fatal path (one frame more again)
        // is not reached from there: the boot flow's texts hold no run or
        // field over the formatter's limit.
        {"the halt message after a failure",
         {{kBootKernel}, {kHaltAfterMessage}, {kConsolePrintf}, {kLpPrint}, {kConsoleWrite}, {kUartPutByte},
          {kReadLineStatus, kWriteTransmit}}},
    };

    for (const chain& c : chains) {
        uint32_t depth = memory_map::kStackPointerGap;
        std::string sum = std::to_string(memory_map::kStackPointerGap) + " argument area";
        for (const std::vector<callee>& step : c.steps) {
            uint32_t largest = 0;
            std::string alternatives;
            for (const callee& l : step) {
                std::optional<frame> found;
                for (const frame& f : frames) {
                    if (l.matches(f)) {
                        EXPECT_EQ(f.kind, "static") << c.name << ": " << f.function << " has a frame of varying size";
                        if (!found || f.bytes > found->bytes) {
                            found = f;
                        }
                    }
                }
                if (l.always_emitted) {
                    EXPECT_TRUE(found.has_value()) << c.name << ": no frame size reported for " << l.name;
                }
                const uint32_t bytes = found ? found->bytes : 0;
                largest = std::max(largest, bytes);
                alternatives += (alternatives.empty() ? "" : " or ") + std::to_string(bytes) + " " + l.name;
            }
            depth += largest;
            sum += " + " + (step.size() > 1 ? "(largest of " + alternatives + ")" : alternatives);
        }
        std::cout << c.name << ": " << depth << " bytes = " << sum << "\n";
        EXPECT_LE(depth, kStackBudget) << c.name << ": " << sum;
    }
}

}  // namespace
