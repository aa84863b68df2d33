// The emulated board itself, tried with tiny MIPS programs (board/test_programs,
// each linked at 0x80060000 with its instructions at known offsets) and with
// the demo kernel. Each test asserts on the trace that a run returns.
#include "board/board.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/uart_registers.hpp"

namespace {

using board::kKernelAddress;
using board::kRunAddress;
using kind = board::port_access::kind;

// Reads the file in binary. A path that cannot be opened throws with the path in the text, so a
// missing test program shows up as itself and not as a strange run of an empty image.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open");
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// BOARD_TEST_PROGRAMS is a directory that the build passes in as a string macro. The .bin is the
// bare image, which holds no address of its own, so the caller must give load_raw one.
std::vector<uint8_t> program(const std::string& name) {
    return read_file(std::string(BOARD_TEST_PROGRAMS) + "/" + name + ".bin");
}
// The same program as an ELF file, which carries its own addresses and entry point and therefore
// goes to load_elf.
std::vector<uint8_t> program_elf(const std::string& name) {
    return read_file(std::string(BOARD_TEST_PROGRAMS) + "/" + name + ".elf");
}
std::vector<uint8_t> demo_kernel() { return read_file(DEMO_KERNEL_BIN); }

// Eight lower-case digits behind 0x, the form in which the board's fault messages give addresses.
// The text takes 10 characters and a terminator, so the 16-byte buffer cannot be overrun.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// What a failing assertion shows: how the run ended and what it printed.
std::string shown(const board::trace& t) {
    return board::describe(t) + "\nconsole: \"" + t.console + "\"";
}

// The test programs "console", "halts" and "faults" take a0 as the number of the variant to run,
// and "busy_loop" takes it as its count of rounds. All other settings keep their defaults.
board::settings with_a0(uint32_t a0) {
    board::settings s;
    s.arguments[0] = a0;
    return s;
}

// Runs a raw program placed at the kernel address.
board::trace run_program(const std::string& name, const board::settings& s = {}) {
    // The machine lives only for this call, so its RAM is gone when the trace is returned. Tests
    // that look at memory afterwards with read() build their own machine instead.
    board::machine m(s);
    m.load_raw(program(name), kKernelAddress);
    return m.run();
}

// Puts a big-endian word together: 10 00 ff ff becomes 0x1000ffff. The casts to uint32_t come
// before the shifts because a plain byte would be promoted to int, where a first byte of 0x80 or
// more does not fit after a shift by 24. There is no bounds check, so four bytes must exist from
// `offset` on.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 | uint32_t{bytes[offset + 2]} << 8 |
           bytes[offset + 3];
}

// The address of a program's halt (its only `b .`), for programs placed at
// the kernel address.
uint32_t halt_address(const std::vector<uint8_t>& image) {
    // Writing the bound as offset + 4 <= size keeps word_at inside the image: an odd tail of one
    // to three bytes is not looked at, and an image below four bytes gives no round at all.
    for (size_t offset = 0; offset + 4 <= image.size(); offset += 4) {
        // 0x1000ffff is beq zero, zero with an offset of -1 word. The offset counts from the delay
        // slot, so the branch lands on itself. The first match wins, and its byte offset is added
        // to the load address: a match at offset 0x218 gives 0x80060218.
        if (word_at(image, offset) == 0x1000ffffu) return kKernelAddress + static_cast<uint32_t>(offset);
    }
    // Without this a program that has no such branch would yield some made-up address, and the
    // test using it would fail far from the cause.
    throw std::runtime_error("no b . in the program");
}

constexpr uint32_t kLsr = uart_registers::kLineStatusOffset;
constexpr uint32_t kThr = uart_registers::kTransmitHoldingOffset;
// The interrupt enable register is number 1 of the UART, so its offset is one register spacing; it
// follows uart_registers when the spacing changes.
constexpr uint32_t kIer = 1 * uart_registers::kSpacing;

// Compares the fields that the expected rows state, one by one, so that expect_port can report a
// mismatch with its position.
bool same(const board::port_access& a, const board::port_access& b) {
    return a.what == b.what && a.offset == b.offset && a.size == b.size && a.value == b.value;
}

// The port traffic of a program that polls once before each byte: a line status word read answered
// with 0x60, then the byte written as a word. "ok\n\r" therefore gives eight accesses. A second
// poll for one byte would make the lists differ.
std::vector<board::port_access> polled_bytes(const std::string& text) {
    std::vector<board::port_access> accesses;
    // Taken as unsigned char so that a character of 0x80 or above would be expected as 128 to 255
    // and not as a sign-extended word.
    for (unsigned char c : text) {
        accesses.push_back({kind::read_line_status, kLsr, 4, 0x60});
        accesses.push_back({kind::write_transmit, kThr, 4, c});
    }
    return accesses;
}

// Order counts: access i is held against expected access i. The `row` text goes in front of each
// message, as several table rows share this function.
void expect_port(const std::vector<board::port_access>& actual, const std::vector<board::port_access>& expected,
                 const std::string& row) {
    // The sizes must agree before the loop indexes both lists. A failing ASSERT leaves this
    // function but not the test that called it, so the caller goes on to its next row.
    ASSERT_EQ(actual.size(), expected.size()) << row;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(same(actual[i], expected[i]))
            << row << ": access " << i << " is kind " << static_cast<int>(actual[i].what) << " offset "
            << actual[i].offset << " size " << actual[i].size << " value " << actual[i].value;
    }
}

// --- The port ----------------------------------------------------------------

TEST(BoardPort, AccessSequenceAndConsole) {
    struct row {
        const char* name;
        uint32_t variant;
        std::string console;
        std::vector<board::port_access> port;
    };
    // The second variant begins like the first, with one polled byte; the accesses added below
    // must stay in the order in which the program makes them.
    std::vector<board::port_access> odd = polled_bytes("o");
    odd.push_back({kind::other_read, kLsr + 3, 1, 0});   // a byte read of the line status
    odd.push_back({kind::other_read, kThr, 4, 0});       // the receive buffer, read as a word
    odd.push_back({kind::other_write, kIer, 4, 0});      // the interrupt enable register
    // The console text expected for this row stays "o": a byte store to the transmit register is
    // recorded as other_write and sends no character, although it carries 'x'.
    odd.push_back({kind::other_write, kThr + 3, 1, 'x'});  // a byte write to the transmit register
    const row rows[] = {
        {"polled word accesses only", 0, "ok\n\r", polled_bytes("ok\n\r")},
        {"accesses of other registers and sizes", 1, "o", odd},
    };
    for (const row& r : rows) {
        const board::trace t = run_program("console", with_a0(r.variant));
        EXPECT_EQ(t.end, board::outcome::halted) << r.name << ": " << shown(t);
        EXPECT_EQ(t.console, r.console) << r.name;
        expect_port(t.port, r.port, r.name);
    }
}

TEST(BoardPort, EchoSeesEveryConsoleByteAsItIsSent) {
    board::settings s;
    std::string echoed;
    // The callback holds `echoed` by reference, so the string has to outlive the run. It is filled
    // while run_program is working and compared once that has returned.
    s.console_echo = [&echoed](char c) { echoed.push_back(c); };
    const board::trace t = run_program("console", s);
    EXPECT_EQ(echoed, "ok\n\r");
    EXPECT_EQ(t.console, echoed);
}

// --- Cache, sync and coprocessor 0 ---------------------------------------------

TEST(BoardCache, CacheAndSyncRecordedWithAddresses) {
    using ck = board::cache_event::kind;
    struct row {
        ck what;
        uint32_t operation, address, pc;
    };
    // The two operation codes are CACHE_HIT_WRITEBACK_INVALIDATE_D (0x15) and
    // CACHE_HIT_INVALIDATE_I (0x10) of cpu_defs.h. The address is the base register plus the
    // sign-extended 16-bit offset: with base 0x80100000, an offset of -0x8000 gives 0x800f8000 and
    // 0x7fe0 gives 0x80107fe0. A sync has neither operation nor address, so both are expected as
    // 0.
    const row expected[] = {
        {ck::cache, 0x15, 0x80100000, 0x80060004},
        {ck::cache, 0x10, 0x80100000, 0x80060008},
        {ck::cache, 0x15, 0x80100020, 0x8006000c},
        {ck::cache, 0x10, 0x800fffe0, 0x80060010},  // negative offset
        {ck::sync, 0, 0, 0x80060014},
        {ck::cache, 0x15, 0x80107fe0, 0x80060018},  // largest positive offset
        {ck::cache, 0x10, 0x800f8000, 0x8006001c},  // most negative offset
        {ck::cache, 0x15, 0x80100040, 0x80060024},  // the base as it stands then
    };
    const board::trace t = run_program("cache_sync");
    ASSERT_EQ(t.end, board::outcome::halted) << shown(t);
    // An ASSERT, because the loop below indexes t.cache by the expected table; with fewer events
    // it would read past the end.
    ASSERT_EQ(t.cache.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const std::string at = "event " + std::to_string(i);
        EXPECT_EQ(t.cache[i].what, expected[i].what) << at;
        EXPECT_EQ(t.cache[i].operation, expected[i].operation) << at;
        EXPECT_EQ(t.cache[i].address, expected[i].address) << at;
        EXPECT_EQ(t.cache[i].pc, expected[i].pc) << at;
    }
}

TEST(BoardCp0, WritesRecordedAndConfigAnsweredByTheBoard) {
    // What the board is set to hold in the two registers before the program's first instruction.
    struct row {
        uint32_t status, config;
    };
    // The starting values differ widely so that the first reads can be told apart, while the
    // values after the program's writes must come out the same in each row.
    const row rows[] = {
        {0x00400004, 0x80000082},  // the board's defaults: as after a reset, KSEG0 uncached
        {0x00400017, 0x80000083},
        {0x10000000, 0x00000000},
    };
    for (const row& r : rows) {
        board::settings s;
        s.status = r.status;
        s.config = r.config;
        // Built here and not through run_program, since the words that the program leaves in RAM
        // are read back after the run.
        board::machine m(s);
        m.load_raw(program("cp0"), kKernelAddress);
        const board::trace t = m.run();
        char name[64];
        std::snprintf(name, sizeof name, "Status %08x Config %08x", r.status, r.config);
        ASSERT_EQ(t.end, board::outcome::halted) << name << ": " << shown(t);

        // The program stores four words from 0x80001000 on: Config and Status as first read, then
        // both again after its writes. The reads at offsets 0, 4, 8 and 12 below follow that
        // layout.
        const std::vector<uint8_t> seen = m.read(0x80001000, 16);
        EXPECT_EQ(word_at(seen, 0), r.config) << name << ": Config as the program first read it";
        EXPECT_EQ(word_at(seen, 4), r.status) << name << ": Status as the program first read it";
        EXPECT_EQ(word_at(seen, 8), 0x80000083u) << name << ": Config read back after the write";
        EXPECT_EQ(word_at(seen, 12), 0x10400000u) << name << ": Status read back after the write";

        // Register, select, value and pc of each mtc0, in program order: Config, WatchLo, WatchHi,
        // Cause, Status, Compare, then register 16 again with select 2. The table is the same for
        // each starting value, so the program writes fixed words: a Config that starts as 0 is
        // still written as 0x80000083.
        const board::cp0_write expected[] = {
            {16, 0, 0x80000083, 0x80060010}, {18, 0, 0, 0x80060018}, {19, 0, 0, 0x8006001c},
            {13, 0, 0, 0x80060020},          {12, 0, 0x10400000, 0x80060028}, {11, 0, 0x1234, 0x80060038},
            {16, 2, 0x1234, 0x8006003c},
        };
        // Guards the indexing below, and also shows that no mtc0 was recorded twice or left out.
        ASSERT_EQ(t.cp0_writes.size(), std::size(expected)) << name;
        for (size_t i = 0; i < std::size(expected); ++i) {
            const std::string at = std::string(name) + ": write " + std::to_string(i);
            EXPECT_EQ(t.cp0_writes[i].reg, expected[i].reg) << at;
            EXPECT_EQ(t.cp0_writes[i].select, expected[i].select) << at;
            EXPECT_EQ(t.cp0_writes[i].value, expected[i].value) << at;
            EXPECT_EQ(t.cp0_writes[i].pc, expected[i].pc) << at;
        }
        EXPECT_EQ(t.config, 0x80000083u) << name << ": the Config2 write leaves Config alone";
        EXPECT_EQ(t.status, 0x10400000u) << name;
    }
}

// --- Ends of a run ---------------------------------------------------------------

TEST(BoardEnd, HaltDetection) {
    // `variant` picks the code through a0, and `halt_pc` is the address of the branch that ends
    // the run.
    struct row {
        const char* name;
        uint32_t variant;
        uint32_t halt_pc;
        uint64_t instructions;  // six of the dispatch, then the variant's own
    };
    // The halting branch is not counted: variant 0 reaches its halt after the dispatch with a
    // count of 6. Variant 4 adds one instruction and three rounds of three, 6 + 1 + 9 = 16.
    // Variants 3 and 4 guard against halting too early, on a self-branch that is not taken and on
    // an ordinary backward loop.
    const row rows[] = {
        {"b . at a block's start", 0, 0x80060100, 6},
        {"beq r, r after two instructions", 1, 0x80060208, 6 + 2},
        {"j .", 2, 0x80060300, 6},
        {"beq r, zero to itself, not taken, then b .", 3, 0x8006040c, 6 + 3},
        {"a loop of three rounds, then b .", 4, 0x80060510, 6 + 1 + 3 * 3},
    };
    for (const row& r : rows) {
        const board::trace t = run_program("halts", with_a0(r.variant));
        EXPECT_EQ(t.end, board::outcome::halted) << r.name << ": " << shown(t);
        EXPECT_EQ(t.halt_pc, r.halt_pc) << r.name;
        // A halt sets both addresses, so stop_pc tells where the loader ended whatever the outcome
        // was.
        EXPECT_EQ(t.stop_pc, r.halt_pc) << r.name;
        EXPECT_EQ(t.loader_instructions, r.instructions) << r.name;
        EXPECT_FALSE(t.kernel_halted) << r.name;
    }
}

TEST(BoardEnd, KernelEntry) {
    const std::vector<uint8_t> demo = demo_kernel();
    const std::array<uint32_t, 4> arguments{0x01234567, 0x89abcdef, 0xdeadbeef, 0x00c0ffee};
    // `a3_at_jump` is kept apart from the arguments because the copying path changes a3 on its
    // way. `kernel_budget` limits the instructions run after the jump; 0 stops the run at the jump
    // itself.
    struct row {
        const char* name;
        uint32_t load_address;
        bool with_demo_kernel;
        uint64_t kernel_budget;
        uint32_t a3_at_jump;
        uint64_t loader_instructions;
        bool kernel_halted;
        uint32_t halt_pc;
        std::vector<uint32_t> cache_pcs;  // where the sync and the cache instruction were recorded
    };
    // From the load address: 7 instructions up to the copy, 64 rounds of 6,
    // 5 to the jump; then 18 at the run address. From the run address: 6 + 6.
    const uint32_t sync_where_loaded = 0x80060034, cache_at_run_address = 0x8180006c;
    // The copying path runs 7 + 384 + 5 + 18 = 414 instructions, the direct one 12. The inverted
    // a3, ~0x00c0ffee = 0xff3f0011, proves that the trace holds the registers as they stand at the
    // jump and not a copy of the settings. The sync belongs to the copying path, so the last row
    // expects the cache instruction alone.
    const row rows[] = {
        {"copied to the run address, kernel halts at once", kKernelAddress, false, 1000, ~arguments[3],
         7 + 64 * 6 + 5 + 18, true, kKernelAddress, {sync_where_loaded, cache_at_run_address}},
        {"copied to the run address, stopped at the jump", kKernelAddress, false, 0, ~arguments[3],
         7 + 64 * 6 + 5 + 18, false, 0, {sync_where_loaded, cache_at_run_address}},
        {"loaded at the run address, demo kernel", kRunAddress, true, 100000, arguments[3], 6 + 6, true,
         halt_address(demo), {cache_at_run_address}},
    };
    for (const row& r : rows) {
        board::settings s;
        s.arguments = arguments;
        s.kernel_budget = r.kernel_budget;
        board::machine m(s);
        // run() is given no start address. In each test that loads two images, enter_kernel is
        // loaded second and is the one in which the run begins, so keep the order of these calls.
        if (r.with_demo_kernel) m.load_raw(demo, kKernelAddress);
        m.load_raw(program("enter_kernel"), r.load_address);
        const board::trace t = m.run();
        // Reaching the kernel decides the outcome: `end` stays kernel_entered whether the kernel
        // then halts or is cut off by its budget. The flags checked below tell which of these
        // happened.
        ASSERT_EQ(t.end, board::outcome::kernel_entered) << r.name << ": " << shown(t);
        EXPECT_EQ(t.kernel_entry, kKernelAddress) << r.name;
        EXPECT_EQ(t.kernel_arguments[0], arguments[0]) << r.name;
        EXPECT_EQ(t.kernel_arguments[1], arguments[1]) << r.name;
        EXPECT_EQ(t.kernel_arguments[2], arguments[2]) << r.name;
        EXPECT_EQ(t.kernel_arguments[3], r.a3_at_jump) << r.name << ": a3 as it stands at the jump";
        EXPECT_EQ(t.loader_instructions, r.loader_instructions) << r.name;
        EXPECT_EQ(t.kernel_halted, r.kernel_halted) << r.name;
        EXPECT_FALSE(t.kernel_faulted) << r.name;
        EXPECT_EQ(t.halt_pc, r.halt_pc) << r.name;
        // The offset in the console text at which the kernel's own output begins. It is 0 because
        // enter_kernel prints nothing before it jumps.
        EXPECT_EQ(t.console_at_kernel_entry, 0u) << r.name;
        if (r.kernel_budget == 0) {
            EXPECT_EQ(t.kernel_instructions, 0u) << r.name;
        }
        std::vector<uint32_t> cache_pcs;
        for (const board::cache_event& e : t.cache) cache_pcs.push_back(e.pc);
        // Compared as a whole list, so an event recorded from the kernel's code would also fail
        // here.
        EXPECT_EQ(cache_pcs, r.cache_pcs) << r.name;
    }
}

TEST(BoardEnd, TheKernelsOwnInstructionsAreNotTheLoaders) {
    // Programs that the board hooks (they were loaded), run as the kernel:
    // their cache, sync and mtc0 instructions are not recorded, and the board
    // no longer answers mfc0 Config.
    struct row {
        const char* kernel;
        uint32_t halt_pc;
    };
    // Both halt addresses lie in the image at the kernel address, which shows that the kernel
    // really ran through to its end and that the missing records are not due to an early stop.
    const row rows[] = {{"cache_sync", 0x80060028}, {"cp0", 0x80060054}};
    for (const row& r : rows) {
        board::settings s;
        // An unlikely value for a Config register, so that finding it in the kernel's memory below
        // could only mean that the board had answered the read.
        s.config = 0x12345678;
        board::machine m(s);
        m.load_raw(program(r.kernel), kKernelAddress);
        m.load_raw(program("enter_kernel"), kRunAddress);
        const board::trace t = m.run();
        ASSERT_TRUE(t.kernel_halted) << r.kernel << ": " << shown(t);
        EXPECT_EQ(t.halt_pc, r.halt_pc) << r.kernel;
        // The one event left comes from enter_kernel at the run address; the "cache_sync" kernel
        // executes eight more of them that must not appear.
        ASSERT_EQ(t.cache.size(), 1u) << r.kernel << ": only the loader's own cache instruction";
        EXPECT_EQ(t.cache[0].pc, 0x8180006cu) << r.kernel;
        EXPECT_TRUE(t.cp0_writes.empty()) << r.kernel;
        // Only "cp0" stores what it read from Config, as its first word at 0x80001000; for the
        // other kernel that address says nothing.
        if (std::string(r.kernel) == "cp0") {
            EXPECT_NE(word_at(m.read(0x80001000, 4), 0), s.config) << "the kernel read the board's Config";
        }
    }
}

// The loader is itself entered at 0x80060000, so a jump to that address cannot mean the kernel by
// the address alone. It counts as kernel entry only once execution has been at the run address.
TEST(BoardEnd, JumpToTheLoadAddressBeforeTheRunAddressIsNoKernelEntry) {
    const board::trace t = run_program("restart");
    EXPECT_EQ(t.end, board::outcome::halted) << shown(t);
    EXPECT_EQ(t.halt_pc, 0x8006001cu);
    EXPECT_EQ(t.loader_instructions, 7u + 7u + 4u);  // two rounds back to the start, then to the halt
}

TEST(BoardEnd, DemoKernelPrintsTheArgumentsItWasHanded) {
    const std::vector<uint8_t> demo = demo_kernel();
    struct row {
        std::array<uint32_t, 4> arguments;
        const char* line;
    };
    // The rows cover leading zeros, all digits f, the top bit set and clear, and four different
    // words, so that a swapped register or a dropped digit changes the line.
    const row rows[] = {
        {{0, 0, 0, 0}, "Demo kernel: a0=00000000 a1=00000000 a2=00000000 a3=00000000\n\r"},
        {{0xffffffff, 0x80000000, 0x00000001, 0x7fffffff},
         "Demo kernel: a0=ffffffff a1=80000000 a2=00000001 a3=7fffffff\n\r"},
        {{0x01234567, 0x89abcdef, 0xdeadbeef, 0x00c0ffee},
         "Demo kernel: a0=01234567 a1=89abcdef a2=deadbeef a3=00c0ffee\n\r"},
    };
    for (const row& r : rows) {
        board::settings s;
        s.arguments = r.arguments;
        board::machine m(s);
        m.load_raw(demo, kKernelAddress);
        m.load_raw(program("enter_kernel"), kRunAddress);
        const board::trace t = m.run();
        ASSERT_EQ(t.end, board::outcome::kernel_entered) << r.line << shown(t);
        ASSERT_TRUE(t.kernel_halted) << r.line << shown(t);
        // Cuts off what was printed before the jump, leaving the kernel's own line.
        EXPECT_EQ(t.console.substr(t.console_at_kernel_entry), r.line);
        // This compares the port traffic of the whole run with the kernel's line alone, which
        // holds because enter_kernel does not touch the port.
        expect_port(t.port, polled_bytes(r.line), r.line);
    }
}

TEST(BoardEnd, Budgets) {
    struct row {
        const char* name;
        uint64_t loader_budget;
    };
    // busy_loop with a0 = 0 runs 2^32 rounds of a three-instruction block,
    // none of which branches to itself.
    const row rows[] = {{"a thousand", 1000}, {"a million", 1000000}, {"one block exactly", 3}};
    // The default a0 is used, so the loop's first decrement wraps from 0 and the program cannot
    // end by itself within any of these budgets.
    for (const row& r : rows) {
        board::settings s;
        s.loader_budget = r.loader_budget;
        const board::trace t = run_program("busy_loop", s);
        EXPECT_EQ(t.end, board::outcome::out_of_budget) << r.name << ": " << shown(t);
        // The two bounds together allow a shortfall of less than one block. With a budget of 1000
        // the run stops after 333 rounds, at 999 instructions: a further round would make 1002.
        // With a budget of 3 exactly one round fits.
        EXPECT_LE(t.loader_instructions, r.loader_budget) << r.name;
        EXPECT_GT(t.loader_instructions + 3, r.loader_budget) << r.name << ": stopped before the budget was used";
        // The run stops between blocks, at the start of the loop, and not in the middle of a
        // round.
        EXPECT_EQ(t.stop_pc, kKernelAddress) << r.name;
    }
}

TEST(BoardEnd, KernelBudgetEndsTheKernelButKeepsTheEntry) {
    board::settings s;
    // Enough to get the demo kernel into its line but not through it.
    s.kernel_budget = 100;
    board::machine m(s);
    m.load_raw(demo_kernel(), kKernelAddress);
    m.load_raw(program("enter_kernel"), kRunAddress);
    const board::trace t = m.run();
    EXPECT_EQ(t.end, board::outcome::kernel_entered) << shown(t);
    EXPECT_FALSE(t.kernel_halted);
    EXPECT_LE(t.kernel_instructions, 100u);
    // The lower bound shows that the budget was largely used. The console check after it needs
    // fewer than 24 characters, the length of the text up to the end of a0, so the kernel was cut
    // off while still printing.
    EXPECT_GT(t.kernel_instructions, 50u);
    EXPECT_LT(t.console.size(), std::string("Demo kernel: a0=00000000").size());
}

TEST(BoardEnd, Faults) {
    // Where the programs reach for memory that is not there: the build
    // chooses it away from the console port.
    constexpr uint32_t kUnmapped = board::kKseg0 + BOARD_UNMAPPED;
    struct row {
        uint32_t variant;
        std::string message;
        uint32_t pc;
        uint64_t instructions;  // six of the dispatch, two nops, then the variant's own before the fault
    };
    // Variant n starts at 0x80060100 + n * 0x100, and the faulting instruction is not counted:
    // variant 0 runs 6 + 2 = 8 and faults at offset 8. Variant 7 faults on the fetch, so its pc is
    // the jump's target and the message has no separate pc. Variant 12 reaches a pc that is not
    // word aligned and is reported there.
    const row rows[] = {
        {0, "exception 18 (breakpoint) at pc 0x80060108", 0x80060108, 8},
        {1, "exception 17 (syscall) at pc 0x80060208", 0x80060208, 8},
        {2, "exception 20 (reserved instruction) at pc 0x80060308", 0x80060308, 8},
        {3, "exception 12 (address error on load or fetch) at pc 0x8006040c", 0x8006040c, 9},
        {4, "exception 13 (address error on store) at pc 0x8006050c", 0x8006050c, 9},
        {5, "read of 4 bytes at unmapped address " + hex(kUnmapped + 0x10) + " at pc 0x8006060c", 0x8006060c, 9},
        {6, "write of 2 bytes at unmapped address " + hex(kUnmapped + 0x22) + " at pc 0x8006070c", 0x8006070c, 9},
        {7, "instruction fetch from unmapped address " + hex(kUnmapped), kUnmapped, 11},
        {8, "read of 4 bytes at unmapped address 0xc0000000 at pc 0x8006090c", 0x8006090c, 9},
        {9, "exception 22 (trap) at pc 0x80060a0c", 0x80060a0c, 9},
        {10, "exception 21 (integer overflow) at pc 0x80060b10", 0x80060b10, 10},
        {11, "exception 19 (coprocessor unusable) at pc 0x80060c08", 0x80060c08, 8},
        {12, "exception 12 (address error on load or fetch) at pc 0x80060d02", 0x80060d02, 12},
    };
    for (const row& r : rows) {
        const board::trace t = run_program("faults", with_a0(r.variant));
        const std::string name = "variant " + std::to_string(r.variant);
        EXPECT_EQ(t.end, board::outcome::fault) << name << ": " << shown(t);
        // The whole text is compared, so rewording a fault message on the board means changing
        // this table too.
        EXPECT_EQ(t.fault_message, r.message) << name;
        EXPECT_EQ(t.stop_pc, r.pc) << name;
        EXPECT_EQ(t.loader_instructions, r.instructions) << name;
    }
}

TEST(BoardEnd, KernelFaultKeepsTheEntry) {
    // The faults program as the kernel, entered with a0 = 0: a break.
    board::machine m(board::settings{});
    // The same program and variant as the first row of the Faults test, now entered from the
    // loader: the same pc and the same eight instructions, but counted as the kernel's.
    m.load_raw(program("faults"), kKernelAddress);
    m.load_raw(program("enter_kernel"), kRunAddress);
    const board::trace t = m.run();
    // A fault after the jump does not turn the outcome into board::outcome::fault; it is reported
    // by kernel_faulted and by the prefix "in the kernel: " in the message.
    EXPECT_EQ(t.end, board::outcome::kernel_entered) << shown(t);
    EXPECT_TRUE(t.kernel_faulted);
    EXPECT_FALSE(t.kernel_halted);
    EXPECT_EQ(t.fault_message, "in the kernel: exception 18 (breakpoint) at pc 0x80060108");
    EXPECT_EQ(t.kernel_instructions, 8u);
}

// --- Loading and RAM -----------------------------------------------------------

TEST(BoardLoad, ElfAndRawRunAlike) {
    // A separate machine for the ELF file, kept so that its RAM can be compared with the raw image
    // after the run.
    board::machine from_elf(board::settings{});
    from_elf.load_elf(program_elf("straight_line"));
    const board::trace a = from_elf.run();
    const board::trace b = run_program("straight_line");
    EXPECT_EQ(a.end, board::outcome::halted) << shown(a);
    EXPECT_EQ(a.halt_pc, b.halt_pc);
    EXPECT_EQ(a.loader_instructions, b.loader_instructions);
    // The ELF file's segment must have put the very bytes of the .bin at the kernel address; the
    // size to read is taken from the .bin.
    EXPECT_EQ(from_elf.read(kKernelAddress, static_cast<uint32_t>(program("straight_line").size())),
              program("straight_line"));
}

// A minimal ELF executable: a header, one program header per segment, then
// the segments' bytes.
struct elf_segment {
    // 1 is a segment to load; the loader of the board passes over other types.
    uint32_t type;
    uint32_t vaddr;
    std::vector<uint8_t> bytes;
    // Size in memory. Where it exceeds the bytes given, the rest is to be zeroed; a value below
    // their count makes a file that must be refused.
    uint32_t memsz;
};

// Overwrites four bytes in place, high byte first: 0x80060000 is stored as 80 06 00 00. The vector
// must already reach to at + 4, as nothing is appended.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v >> 8);
    f[at + 1] = static_cast<uint8_t>(v);
}

// Builds only what the board's ELF loader needs: there are no sections, and the header fields not
// set here stay zero. Sizes and addresses are not checked, so a test can also ask for segments
// that do not fit.
std::vector<uint8_t> make_elf(uint32_t entry, const std::vector<elf_segment>& segments) {
    // The sizes of the ELF header and of one program header in the 32-bit format. The byte offsets
    // used with put16 and put32 below are the field positions of that format.
    const size_t header = 52, ph = 32;
    // Room for all headers is made first, so that the segments' bytes can simply be appended
    // behind them.
    std::vector<uint8_t> f(header + ph * segments.size(), 0);
    // The magic, then class 1 for 32-bit, data encoding 2 for big-endian and version 1.
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 2, 1};
    std::copy(std::begin(ident), std::end(ident), f.begin());
    put16(f, 16, 2);   // executable
    put16(f, 18, 8);   // MIPS
    put32(f, 20, 1);
    put32(f, 24, entry);
    // The program header table directly follows the ELF header, so its offset equals the header's
    // size.
    put32(f, 28, header);
    put16(f, 40, header);
    put16(f, 42, ph);
    put16(f, 44, static_cast<uint16_t>(segments.size()));
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t at = header + ph * i;
        put32(f, at, segments[i].type);
        // The file's present size is where this segment's bytes will be appended at the end of the
        // round, so it must be read before that insert. With one segment it is 52 + 32 = 84; with
        // two, the first starts at 116 and the second behind the first one's bytes.
        put32(f, at + 4, static_cast<uint32_t>(f.size()));
        put32(f, at + 8, segments[i].vaddr);
        // The physical address field repeats the virtual one.
        put32(f, at + 12, segments[i].vaddr);
        put32(f, at + 16, static_cast<uint32_t>(segments[i].bytes.size()));
        put32(f, at + 20, segments[i].memsz);
        // Segment flags: readable (4) and executable (1).
        put32(f, at + 24, 5);
        f.insert(f.end(), segments[i].bytes.begin(), segments[i].bytes.end());
    }
    return f;
}

const std::vector<uint8_t> kHaltCode = {0x10, 0x00, 0xff, 0xff, 0, 0, 0, 0};  // b . ; nop

TEST(BoardLoad, ElfSegmentsPlacedWithTheirZeroedTail) {
    board::settings s;
    s.ram_bytes = 16u << 20;
    // A fill other than zero, so that bytes cleared by the loader differ from bytes that it never
    // touched.
    s.ram_fill = 0xa5;
    board::machine m(s);
    m.load_elf(make_elf(0x80060000, {{1, 0x80060000, kHaltCode, 8},
                                     {6, 0x80200000, {9, 9, 9, 9}, 4},  // not loadable: ignored
                                     {1, 0x80100000, {1, 2, 3, 4}, 16}}));
    const std::vector<uint8_t> data = m.read(0x80100000, 20);
    // Four bytes from the file, zeros up to the memory size of 16, then four bytes of the fill:
    // the zeroing stops exactly at the segment's end.
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa5, 0xa5, 0xa5, 0xa5};
    EXPECT_EQ(data, expected);
    EXPECT_EQ(m.read(0x80200000, 4), std::vector<uint8_t>(4, 0xa5));
    const board::trace t = m.run();
    EXPECT_EQ(t.end, board::outcome::halted) << shown(t);
    EXPECT_EQ(t.halt_pc, 0x80060000u);
}

TEST(BoardLoad, MalformedElfRefused) {
    // A file of 92 bytes that is valid as it stands: 84 bytes of headers and the eight of
    // kHaltCode.
    const std::vector<uint8_t> good = make_elf(0x80060000, {{1, 0x80060000, kHaltCode, 8}});
    // Returns a copy with some bytes overwritten, so that one row's damage does not reach the
    // next. The bytes must fit within the file, since std::copy does not extend it.
    auto changed = [&good](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(at));
        return f;
    };
    auto word = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    constexpr size_t ph = 52;  // the program header
    struct row {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;  // a part of the error's text
    };
    // Each row but the first changes one field of the good file. The "bytes past the end" row
    // moves the offset to 256, and 8 bytes from there end at 264, beyond the 92 there are. At
    // 0x800ffffc the segment would end at 0x80100004, four bytes past 1 MiB of RAM. Moving the
    // segment also leaves the entry outside it, yet the segment's error is expected, so segments
    // are judged before the entry.
    const row rows[] = {
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 40), "shorter than its 52-byte header"},
        {"no magic", changed(0, {'M', 'Z'}), "no ELF magic"},
        {"64-bit", changed(4, {2}), "not a 32-bit ELF file"},
        {"little-endian", changed(5, {1}), "not a big-endian ELF file"},
        {"bad version", changed(6, {0}), "unknown ELF version"},
        {"relocatable", changed(16, {0, 1}), "not an executable ELF file (type 1"},
        {"for x86", changed(18, {0, 3}), "not a MIPS ELF file (machine 3"},
        {"no program headers", changed(44, {0, 0}), "no program headers"},
        {"odd program header size", changed(42, {0, 40}), "entries of 40 bytes"},
        {"program headers past the end", changed(28, word(0x1000)), "run past the end of the"},
        {"no loadable segment", changed(ph, word(4)), "no loadable segment"},
        {"segment bytes past the end", changed(ph + 4, word(0x100)), "segment 0: bytes [256, 264) run past the end"},
        {"more file bytes than memory", changed(ph + 20, word(4)), "segment 0: 8 file bytes, more than its 4"},
        {"segment outside KSEG0", changed(ph + 8, word(0x00060000)), "segment 0: 0x00060000 is not a KSEG0 address"},
        {"segment beyond RAM", changed(ph + 8, word(0x800ffffc)), "does not fit in RAM, which ends at 0x80100000"},
        {"entry outside the segments", changed(24, word(0x80070000)), "entry 0x80070000 lies outside"},
        {"misaligned entry", changed(24, word(0x80060002)), "entry 0x80060002 is not word aligned"},
    };
    for (const row& r : rows) {
        board::settings s;
        s.ram_bytes = 1u << 20;
        s.ram_fill = 0x5a;
        board::machine m(s);
        try {
            m.load_elf(r.file);
            // Reached when load_elf did not throw. The failure is recorded and the remaining rows
            // still run.
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const std::runtime_error& e) {
            // A search for a part of the text, so the message may say more around it.
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.name << ": " << e.what();
        }
        // Most rows leave the segment's address at 0x80060000, so the fill still found there shows
        // that a file is refused before any of it is placed.
        EXPECT_EQ(m.read(0x80060000, 8), std::vector<uint8_t>(8, 0x5a)) << r.name << ": RAM written";
    }
}

TEST(BoardLoad, NothingPlacedWhenALaterSegmentIsRefused) {
    board::settings s;
    s.ram_bytes = 16u << 20;
    s.ram_fill = 0x5a;
    board::machine m(s);
    // The first segment is good and the second runs past the end of RAM. Placing segments one by
    // one as they are checked would leave the first in memory, which the read below would reveal.
    EXPECT_THROW(m.load_elf(make_elf(0x80060000, {{1, 0x80060000, kHaltCode, 8}, {1, 0x9ffff000, {1}, 0x2000}})),
                 std::runtime_error);
    EXPECT_EQ(m.read(0x80060000, 8), std::vector<uint8_t>(8, 0x5a));
}

TEST(BoardLoad, RawImageRefusals) {
    struct row {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t address;
        const char* message;
    };
    // The last row depends on the default RAM size: the eight bytes from 0x87fffffc end at
    // 0x88000004. The row at 0xa0060000 shows that an image may not be loaded through KSEG1,
    // although read() accepts such addresses.
    const row rows[] = {
        {"empty", {}, 0x80060000, "empty image"},
        {"misaligned", kHaltCode, 0x80060002, "not word aligned"},
        {"outside KSEG0", kHaltCode, 0x00060000, "not a KSEG0 address"},
        {"uncached segment", kHaltCode, 0xa0060000, "not a KSEG0 address"},
        {"past the end of RAM", kHaltCode, 0x87fffffc, "does not fit in RAM"},
    };
    for (const row& r : rows) {
        board::machine m(board::settings{});
        try {
            m.load_raw(r.image, r.address);
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.name << ": " << e.what();
        }
    }
}

TEST(BoardRam, FilledBeforeLoading) {
    // Several fills, so that the expected bytes cannot be there by accident, as zeros might be.
    const uint8_t fills[] = {0x00, 0xa5, 0xff};
    const std::vector<uint8_t> code = program("straight_line");
    for (uint8_t fill : fills) {
        board::settings s;
        s.ram_bytes = 16u << 20;
        s.ram_fill = fill;
        board::machine m(s);
        m.load_raw(code, kKernelAddress);
        const std::string name = "fill " + std::to_string(fill);
        EXPECT_EQ(m.read(0x80000000, 64), std::vector<uint8_t>(64, fill)) << name << ": RAM's first bytes";
        EXPECT_EQ(m.read(0x80060000 + static_cast<uint32_t>(code.size()), 16), std::vector<uint8_t>(16, fill))
            << name << ": after the image";
        // Computed from ram_bytes: 16 MiB ends at 0x81000000, so this reads the sixteen bytes from
        // 0x80fffff0.
        EXPECT_EQ(m.read(0x80000000 + s.ram_bytes - 16, 16), std::vector<uint8_t>(16, fill)) << name << ": RAM's last bytes";
        EXPECT_EQ(m.read(0x80060000, static_cast<uint32_t>(code.size())), code) << name;
        // The uncached alias of the kernel address shows the same RAM bytes.
        EXPECT_EQ(m.read(0xa0060000, 4), std::vector<uint8_t>(code.begin(), code.begin() + 4)) << name << ": KSEG1";
        // Starts two bytes before the end and asks for four. A range that is partly outside RAM
        // throws as a whole and is not shortened.
        EXPECT_THROW(m.read(0x80000000 + s.ram_bytes - 2, 4), std::out_of_range) << name;
    }
}

TEST(BoardRam, SizesRefused) {
    // RAM may reach up to the console port's page, not into it.
    const uint32_t port_page = uart_registers::kPhysicalBase & ~0xfffu;
    // No RAM at all, one byte more than a 4096-byte page, one page more than the 512 MiB that
    // KSEG0 spans, and a size that would cover the console port's page.
    const uint32_t sizes[] = {0, 4097, 0x20001000, port_page + 0x1000};
    for (uint32_t bytes : sizes) {
        board::settings s;
        s.ram_bytes = bytes;
        EXPECT_THROW(board::machine m(s), std::invalid_argument) << bytes << " bytes";
    }
    board::settings up_to_the_port;
    up_to_the_port.ram_bytes = port_page;
    // The limit itself is accepted: RAM of port_page bytes has its last byte just below the port's
    // page.
    EXPECT_NO_THROW(board::machine m(up_to_the_port)) << port_page << " bytes";
    // Whichever comes first bounds RAM: the port's page or the end of the KSEG0 window at
    // 0x20000000.
    EXPECT_EQ(board::largest_ram_bytes(), std::min(port_page, 0x20000000u)) << "as boot-board's --help gives it";
}

TEST(BoardRam, StoresTraced) {
    struct row {
        uint32_t address, size, pc;
    };
    const row expected[] = {
        {0x80001000, 4, 0x8006000c}, {0x80001006, 2, 0x80060010}, {0x80001009, 1, 0x80060014},
        // the port store at 0x80060020 is not a RAM store
        {0x80001010, 4, 0x80060024},
        // swl as the emulator performs it: one byte at a time, all three from the one instruction
        {0x80001021, 1, 0x80060028}, {0x80001022, 1, 0x80060028}, {0x80001023, 1, 0x80060028},
        {0xa0001030, 4, 0x80060030},
    };
    board::settings s;
    s.trace_stores = true;
    board::machine m(s);
    m.load_raw(program("stores"), kKernelAddress);
    const board::trace t = m.run();
    ASSERT_EQ(t.end, board::outcome::halted) << shown(t);
    ASSERT_EQ(t.stores.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const std::string at = "store " + std::to_string(i);
        // The address is the one the program used: the store through KSEG1 stays 0xa0001030 and is
        // not turned into its KSEG0 equivalent.
        EXPECT_EQ(t.stores[i].address, expected[i].address) << at;
        EXPECT_EQ(t.stores[i].size, expected[i].size) << at;
        EXPECT_EQ(t.stores[i].pc, expected[i].pc) << at;
    }
    EXPECT_EQ(m.read(0x80001000, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(t.console, "D");  // the port store's low byte

    // The same program again with the default settings, where trace_stores is off.
    const board::trace quiet = run_program("stores");
    EXPECT_TRUE(quiet.stores.empty()) << "stores are traced only when asked for";
}

// --- Counting and snapshots ------------------------------------------------------

TEST(BoardCount, StraightLineExact) {
    board::settings s;
    // Set on purpose so that the snapshot of t1 can show that mfc0 got this value.
    s.config = 0x80000482;
    // Each region is a half-open range of addresses and counts the instructions whose own address
    // lies in it. Regions may overlap, and one instruction then counts in each of them.
    s.regions = {
        {"the first ten", 0x80060000, 0x80060028},
        {"the mfc0 to the branch's delay slot", 0x80060028, 0x80060058},
        {"after the branch", 0x80060080, 0x800600a0},
        {"the whole program", 0x80060000, 0x80060100},
        {"across the mfc0", 0x80060020, 0x80060030},
        {"skipped by the branch", 0x80060058, 0x80060080},
        {"bounds inside words", 0x80060001, 0x80060009},
        {"empty", 0x80060000, 0x80060000},
    };
    // In the order of s.regions. The third region spans eight words, but the halt at 0x80060094
    // leaves 5 executed; the whole program is 10 + 12 + 5 = 27. Between 0x80060001 and 0x80060009
    // only the words at ...04 and ...08 begin, hence 2.
    const uint64_t expected[] = {10, 1 + 9 + 2, 5, 27, 4, 0, 2, 0};
    // The first asks for the registers just after the mfc0 at 0x80060028. The second also asks for
    // eight bytes of memory from 0x80060000.
    s.snapshots = {{0x8006002c}, {0x80060094, 0x80060000, 8}};
    const board::trace t = run_program("straight_line", s);
    ASSERT_EQ(t.end, board::outcome::halted) << shown(t);
    EXPECT_EQ(t.loader_instructions, 27u);
    ASSERT_EQ(t.region_instructions.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(t.region_instructions[i], expected[i]) << s.regions[i].name;
    }
    ASSERT_EQ(t.snapshots.size(), 2u);
    EXPECT_EQ(t.snapshots[0].pc, 0x8006002cu);
    // Register numbers are the processor's: 8 is t0 and 9 is t1, as 4 is a0 in the loop test
    // further down.
    EXPECT_EQ(t.snapshots[0].gpr[8], 10u) << "t0 after the first ten";
    EXPECT_EQ(t.snapshots[0].gpr[9], 0x80000482u) << "t1: Config as the board answered it";
    EXPECT_EQ(t.snapshots[1].pc, 0x80060094u) << "taken at the halt";
    EXPECT_EQ(t.snapshots[1].gpr[8], 25u);
    const std::vector<uint8_t> code = program("straight_line");
    EXPECT_EQ(t.snapshots[1].memory, std::vector<uint8_t>(code.begin(), code.begin() + 8));
}

TEST(BoardCount, LoopRounds) {
    // With one round the loop's branch is never taken; the large counts show that no round is lost
    // or counted twice when the same block runs again and again.
    const uint32_t rounds[] = {1, 2, 1000, 100000};
    for (uint32_t n : rounds) {
        const board::trace t = run_program("busy_loop", with_a0(n));
        EXPECT_EQ(t.end, board::outcome::halted) << n << " rounds: " << shown(t);
        // Three instructions a round, delay slot included; the halt after the loop adds nothing.
        // The ull makes the product 64 bits wide, like the counter.
        EXPECT_EQ(t.loader_instructions, 3ull * n) << n << " rounds";
    }
}

TEST(BoardCount, SnapshotTakenOnlyTheFirstTime) {
    // Five rounds pass the branch five times. A snapshot that was renewed on each pass would end
    // with a0 at 0 and not 4.
    board::settings s = with_a0(5);
    s.snapshots = {{0x80060004}};  // the loop's branch
    const board::trace t = run_program("busy_loop", s);
    ASSERT_EQ(t.snapshots.size(), 1u);
    EXPECT_EQ(t.snapshots[0].gpr[4], 4u) << "a0 after the first decrement";
}

// --- Messages ----------------------------------------------------------------------

TEST(BoardDescribe, OneLinePerOutcome) {
    // The traces are filled by hand, without a machine. Fields that are not set keep their
    // defaults, and the expected lines depend on that: `entered` must read as neither halted nor
    // faulted.
    board::trace entered;
    entered.end = board::outcome::kernel_entered;
    entered.kernel_entry = 0x80060000;
    entered.kernel_arguments = {1, 2, 3, 0xffffffff};
    entered.loader_instructions = 42;
    board::trace kernel_halt = entered;
    kernel_halt.console = "Starting kernel at 80060000...\n\r\n\rDemo kernel: a0=1\n\r";
    // The length of the loader's part of the text above: 30 characters up to the dots and four
    // line-end characters. What describe quotes as the kernel's output is looked for from here on.
    kernel_halt.console_at_kernel_entry = 34;
    kernel_halt.kernel_halted = true;
    kernel_halt.halt_pc = 0x80060218;
    kernel_halt.kernel_instructions = 800;
    board::trace halted;
    halted.end = board::outcome::halted;
    halted.halt_pc = 0x81800120;
    halted.console = "failed, data error!\n\r\n\rSystem halted!\n\r";
    halted.loader_instructions = 7;
    // The same halt with an empty console, which takes a different wording because there is no
    // last line to quote.
    board::trace silent = halted;
    silent.console.clear();
    board::trace budget;
    budget.end = board::outcome::out_of_budget;
    budget.loader_instructions = 1000;
    budget.stop_pc = 0x81800400;
    board::trace fault;
    fault.end = board::outcome::fault;
    fault.fault_message = "exception 18 (breakpoint) at pc 0x80060108";
    fault.loader_instructions = 8;

    struct row {
        const board::trace* t;
        const char* line;
    };
    // The quoted text is the last line that has characters in it, without its line end: "System
    // halted!" and not the "data error!" before it.
    const row rows[] = {
        {&entered,
         "kernel entered at 0x80060000 with a0=0x00000001 a1=0x00000002 a2=0x00000003 a3=0xffffffff after 42 "
         "instructions"},
        {&kernel_halt,
         "kernel entered at 0x80060000 with a0=0x00000001 a1=0x00000002 a2=0x00000003 a3=0xffffffff after 42 "
         "instructions; the kernel halted at 0x80060218 after 800 instructions, after \"Demo kernel: a0=1\""},
        {&halted, "halted at 0x81800120 after \"System halted!\" (7 instructions)"},
        {&silent, "halted at 0x81800120 with no console output before it (7 instructions)"},
        {&budget,
         "out of budget: 1000 instructions without a jump to the kernel or a halt (stopped at 0x81800400)"},
        {&fault, "fault: exception 18 (breakpoint) at pc 0x80060108 (after 8 instructions)"},
    };
    for (const row& r : rows) EXPECT_EQ(board::describe(*r.t), r.line);
    EXPECT_STREQ(board::outcome_name(board::outcome::out_of_budget), "out of budget");
}

// --- Speed ---------------------------------------------------------------------------

TEST(BoardSpeed, BusyLoop) {
    // 60 million instructions, long enough for a steady figure. The default loader budget has to
    // allow that many, or the count asserted below is not reached.
    const uint32_t rounds = 20'000'000;
    const auto start = std::chrono::steady_clock::now();
    const board::trace t = run_program("busy_loop", with_a0(rounds));
    // The time covers all of run_program, so reading the file and setting up the machine are in it
    // as well as the run.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The count is the only thing asserted; the rate is reported but held to no limit, since it
    // depends on the host. Checking first keeps a run that ended early from being reported as a
    // speed.
    ASSERT_EQ(t.loader_instructions, 3ull * rounds) << shown(t);
    const double rate = static_cast<double>(t.loader_instructions) / seconds;
    std::printf("board speed: %llu instructions in %.3f s, %.1f million instructions per second\n",
                static_cast<unsigned long long>(t.loader_instructions), seconds, rate / 1e6);
    // Stores the rate in GoogleTest's report as a whole number, the fraction being cut off by the
    // cast.
    RecordProperty("instructions_per_second", std::to_string(static_cast<long long>(rate)));
}

}  // namespace
