// Boots of the real MIPS image on the emulated board: the hand-off, the
// console bytes, the cache maintenance over the copy and over the kernel,
// coprocessor 0, the data area and the stack, and the two halts.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "startup/memory_map.hpp"
#include "support/boot_images.hpp"
#include "support/lzma_streams.hpp"
#include "unpack/lzma_decoder.hpp"

namespace {

using boot_images::bytes;
using boot_images::on_the_line;

// Every register gets a different value, with all zeros and all ones among them, so a swapped,
// cleared or half-saved argument shows at the kernel's entry.
constexpr std::array<uint32_t, 4> kArguments = {0xdeadbeefu, 0x00000000u, 0xffffffffu, 0x12345678u};

// What a failing boot prints: the console as it came, and the outcome.
std::string explain(const board::trace& t) { return "console:\n" + t.console + "\noutcome: " + board::describe(t); }

using cache_record = std::tuple<board::cache_event::kind, uint32_t, uint32_t>;

// Reduces each event to the fields the cache tests compare: kind, operation and address. The
// remaining field of a cache_event is left out, so two lists that differ only there count as
// equal. Order is kept, and a comparison therefore checks the sequence as well as the contents.
std::vector<cache_record> records(const std::vector<board::cache_event>& events) {
    std::vector<cache_record> out;
    for (const auto& e : events) {
        out.emplace_back(e.what, e.operation, e.address);
    }
    return out;
}

// A list of one event, so that operator+ can put it between the maintenance of the copy and that
// of the kernel.
std::vector<board::cache_event> sync_barrier() { return {{board::cache_event::kind::sync, 0, 0, 0}}; }

std::vector<board::cache_event> operator+(std::vector<board::cache_event> a, const std::vector<board::cache_event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A missing name fails the running test but does not stop it: the caller goes on with 0, so
// addresses worked out from it afterwards mean nothing.
uint32_t symbol(const loader_link::linked& linked, const char* name) {
    const auto value = linked.loader.symbol_value(name);
    EXPECT_TRUE(value.has_value()) << name;
    return value.value_or(0);
}

// The length of the part the start-up code copies and maintains: it runs from the run address up
// to the zeroed data area, which is not part of the copy.
uint32_t copy_bytes(const loader_link::linked& linked) {
    return symbol(linked, "data_area_start") - board::kRunAddress;
}

// The text has a fixed length: 13 characters of heading, four fields of 11, three spaces and the
// two line-end characters make 62, so 80 bytes hold it with its terminator. The line end is
// spelled out here as the kernel sends it and does not go through on_the_line.
std::string demo_line(const std::array<uint32_t, 4>& a) {
    char text[80];
    std::snprintf(text, sizeof text, "Demo kernel: a0=%08x a1=%08x a2=%08x a3=%08x\n\r", a[0], a[1], a[2], a[3]);
    return text;
}

// What the console shows before the loader has judged the stream. The halting tests append their
// own message to it and compare the whole console, so any extra output fails them.
std::string greeting(const loader_link::linked& linked) {
    return on_the_line("\n\nVestrel kernel loader for AR7XXX/AR9XXX\n" + boot_images::notice_of(linked));
}

class Boot : public ::testing::Test {
protected:
    // Start-up state that differs from what the loader must establish, so a step it skips shows
    // up. Each call returns a fresh object, which a test may change without affecting another.
    static board::settings unusual_settings() {
        board::settings s;
        s.arguments = kArguments;
        // With RAM full of 0xff, zeros in the data area can only come from the loader clearing it,
        // and a word still at 0xff was not cleared.
        s.ram_fill = 0xff;
        s.status = 0x00400017u;
        s.config = 0x80000082u;
        return s;
    }
};

TEST_F(Boot, NormalBootHandsOverTheKernelUnchanged) {
    // 65537 is one more than 2048 lines of 32 bytes, so the kernel's maintenance must take in a
    // 2049th line that holds a single kernel byte.
    const bytes kernel = boot_images::kernel_of(65537);
    const auto built = boot_images::from_kernel(kernel);
    const auto& linked = built.link;
    const uint32_t boot_kernel = symbol(linked, "boot_kernel");
    const uint32_t data_area = symbol(linked, "data_area_start");

    board::settings settings = unusual_settings();
    // At boot_kernel's first instruction: registers, the data area and the
    // stack's lowest word.
    settings.snapshots.push_back({boot_kernel, data_area, 36});
    // The snapshot asked for above spans 36 bytes: 32 of data area, then the 4 bytes of the
    // stack's lowest word. The checks further down split it at offset 32.
    board::machine machine(settings);
    // The load address is also where the kernel is decoded to, so the loader has to move itself to
    // the run address before it overwrites what was loaded.
    machine.load_raw(linked.image, memory_map::kLoadAddress);
    const board::trace t = machine.run();

    ASSERT_EQ(t.end, board::outcome::kernel_entered) << explain(t);
    EXPECT_EQ(t.kernel_entry, memory_map::kKernelAddress);
    EXPECT_EQ(t.kernel_arguments, kArguments);
    // console_at_kernel_entry is the console's length when the kernel was entered. It divides the
    // text into the loader's part, checked here, and the kernel's part, checked next.
    EXPECT_EQ(t.console.substr(0, t.console_at_kernel_entry), boot_images::successful_console(linked)) << explain(t);
    EXPECT_EQ(t.console.substr(t.console_at_kernel_entry), demo_line(kArguments)) << explain(t);
    EXPECT_TRUE(t.kernel_halted) << explain(t);
    EXPECT_EQ(machine.read(memory_map::kKernelAddress, static_cast<uint32_t>(kernel.size())), kernel);
    EXPECT_EQ(machine.read(memory_map::kRunAddress, static_cast<uint32_t>(linked.image.size())), linked.image)
        << "the running image is never written after the copy";

    // The copy's lines, one sync, then the kernel's exact lines and nothing after.
    const auto expected = boot_images::line_maintenance(memory_map::kRunAddress, copy_bytes(linked)) +
                          sync_barrier() +
                          boot_images::line_maintenance(memory_map::kKernelAddress, static_cast<uint32_t>(kernel.size()));
    EXPECT_EQ(records(t.cache), records(expected));

    // Has to stop the test when it fails, because the first snapshot is used right after.
    ASSERT_EQ(t.snapshots.size(), 1u) << "boot_kernel never ran";
    const auto& at_boot_kernel = t.snapshots[0];
    // Register 29 is the stack pointer. It starts 16 bytes below stack_top, which leaves room for
    // four words above it, as the o32 calling convention has a caller provide for a0 to a3.
    EXPECT_EQ(at_boot_kernel.gpr[29], symbol(linked, "initial_stack_pointer"));
    EXPECT_EQ(at_boot_kernel.gpr[29], symbol(linked, "stack_top") - 16);
    // By convention a0 to a3 are general registers 4 to 7. They must still hold their boot values
    // here, after the copy, the cache maintenance and the clearing of the data area have run.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(at_boot_kernel.gpr[4 + i], kArguments[i]) << "a" << i << " at boot_kernel";
    }
    EXPECT_EQ(bytes(at_boot_kernel.memory.begin(), at_boot_kernel.memory.begin() + 32), bytes(32, 0))
        << "data area at boot_kernel";
    // Shows that clearing stops exactly at the end of the data area. The snapshot is taken as
    // boot_kernel begins, so this says nothing about how deep the stack grows later.
    EXPECT_EQ(bytes(at_boot_kernel.memory.begin() + 32, at_boot_kernel.memory.end()), bytes(4, 0xff))
        << "the stack's lowest word is not written";

    // Only the two registers, whole words, each byte read, write, read.
    std::string pattern;
    // This loop runs over the whole trace, so the rules on access size and register bind the demo
    // kernel too. Only the order of accesses, compared below, is limited to the loader.
    for (size_t i = 0; i < t.port.size(); ++i) {
        const auto& access = t.port[i];
        EXPECT_EQ(access.size, 4u) << "access " << i;
        EXPECT_TRUE(access.what == board::port_access::kind::read_line_status ||
                    access.what == board::port_access::kind::write_transmit)
            << "access " << i << " at offset " << access.offset;
        pattern += access.what == board::port_access::kind::write_transmit ? 'W' : 'R';
    }
    // The loader's part of the trace; the demo kernel polls in its own way.
    std::string read_write_read;
    // Each console byte costs three accesses, so a loader that printed two bytes would have to
    // begin with RWRRWR.
    for (size_t i = 0; i < t.console_at_kernel_entry; ++i) {
        read_write_read += "RWR";
    }
    // If the trace is shorter than expected, substr returns what there is and the comparison
    // fails, so missing accesses are caught as well.
    EXPECT_EQ(pattern.substr(0, read_write_read.size()), read_write_read);
}

TEST_F(Boot, CoprocessorZeroAsStartUpLeavesIt) {
    struct row {
        uint32_t status_in, config_in, status_out, config_out;
    };
    // Status gains bit 28 and loses the low mode and interrupt-enable bits, while the others stay:
    // 0x0040ff13 becomes 0x1040ff00 with its interrupt mask kept. In Config the low three bits
    // become 3 whatever they were, so 0x80000080 and 0x80000087 both give 0x80000083, and the top
    // bit is kept.
    const row rows[] = {
        {0x00400017u, 0x80000082u, 0x10400000u, 0x80000083u},
        {0x00400004u, 0x80000083u, 0x10400000u, 0x80000083u},
        {0x0040ff13u, 0x80000080u, 0x1040ff00u, 0x80000083u},
        {0x10000001u, 0x80000087u, 0x10000000u, 0x80000083u},
    };
    const auto built = boot_images::from_kernel(boot_images::kernel_of(600));
    for (const row& r : rows) {
        board::settings s;
        s.status = r.status_in;
        s.config = r.config_in;
        // No budget for the kernel: the run ends at its entry, so the recorded writes are the
        // loader's alone.
        s.kernel_budget = 0;
        const board::trace t = boot_images::boot_raw(built.link.image, memory_map::kLoadAddress, s);
        ASSERT_EQ(t.end, board::outcome::kernel_entered) << explain(t);
        struct write {
            uint32_t reg, select, value;
        };
        // The writes are compared one by one, so their order counts too: the watch registers 18
        // and 19, Cause, Status, Config, Count and Compare. Only Status and Config depend on the
        // row, the rest are cleared.
        const write expected[] = {{18, 0, 0}, {19, 0, 0}, {13, 0, 0}, {12, 0, r.status_out},
                                  {16, 0, r.config_out}, {9, 0, 0}, {11, 0, 0}};
        // Catches a missing or additional write, and keeps the index in the loop below within
        // cp0_writes.
        ASSERT_EQ(t.cp0_writes.size(), std::size(expected)) << "Status in " << std::hex << r.status_in;
        for (size_t i = 0; i < std::size(expected); ++i) {
            EXPECT_EQ(t.cp0_writes[i].reg, expected[i].reg) << "write " << i;
            EXPECT_EQ(t.cp0_writes[i].select, expected[i].select) << "write " << i;
            EXPECT_EQ(t.cp0_writes[i].value, expected[i].value)
                << std::hex << "write " << i << " (register " << expected[i].reg << "), Status in " << r.status_in
                << ", Config in " << r.config_in;
        }
    }
}

TEST_F(Boot, ImageAlreadyAtTheRunAddressIsNotCopied) {
    const bytes kernel = boot_images::kernel_of(5000);
    const auto built = boot_images::from_kernel(kernel);
    board::settings settings = unusual_settings();
    // Only the 32 bytes of the data area this time. They start as 0xff or as whatever the start-up
    // code finds there, and must be zero although the copy is skipped.
    settings.snapshots.push_back({symbol(built.link, "boot_kernel"), symbol(built.link, "data_area_start"), 32});
    board::machine machine(settings);
    machine.load_raw(built.link.image, memory_map::kRunAddress);
    const board::trace t = machine.run();

    ASSERT_EQ(t.end, board::outcome::kernel_entered) << explain(t);
    EXPECT_EQ(t.kernel_arguments, kArguments);
    EXPECT_EQ(t.console.substr(0, t.console_at_kernel_entry), boot_images::successful_console(built.link));
    EXPECT_EQ(t.console.substr(t.console_at_kernel_entry), demo_line(kArguments));
    // No copy, no maintenance over it, no sync: only the kernel's lines.
    EXPECT_EQ(records(t.cache),
              records(boot_images::line_maintenance(memory_map::kKernelAddress, static_cast<uint32_t>(kernel.size()))));
    ASSERT_EQ(t.snapshots.size(), 1u);
    EXPECT_EQ(t.snapshots[0].memory, bytes(32, 0)) << "the data area is zeroed on this path too";
    EXPECT_EQ(t.snapshots[0].gpr[29], symbol(built.link, "initial_stack_pointer"));
    EXPECT_EQ(machine.read(memory_map::kKernelAddress, static_cast<uint32_t>(kernel.size())), kernel);
}

TEST_F(Boot, ImageLoadedElsewhereBelowTheRunAddressRunsTheSame) {
    const bytes kernel = boot_images::kernel_of(20000, 3);
    const auto built = boot_images::from_kernel(kernel);
    // Far enough above the kernel address 0x80060000 that the decoded kernel, which ends at
    // 0x80064e20, does not reach the loaded image. The copy still has to find its source from
    // where the code runs, not from the usual load address.
    const uint32_t elsewhere = 0x80800000u;
    board::machine machine(unusual_settings());
    machine.load_raw(built.link.image, elsewhere);
    const board::trace t = machine.run();

    ASSERT_EQ(t.end, board::outcome::kernel_entered) << explain(t);
    EXPECT_EQ(t.kernel_arguments, kArguments);
    EXPECT_EQ(machine.read(memory_map::kRunAddress, static_cast<uint32_t>(built.link.image.size())), built.link.image);
    EXPECT_EQ(machine.read(memory_map::kKernelAddress, static_cast<uint32_t>(kernel.size())), kernel);
    const auto expected = boot_images::line_maintenance(memory_map::kRunAddress, copy_bytes(built.link)) +
                          sync_barrier() +
                          boot_images::line_maintenance(memory_map::kKernelAddress, static_cast<uint32_t>(kernel.size()));
    EXPECT_EQ(records(t.cache), records(expected));
}

TEST_F(Boot, RefusedPropertiesHaltBeforeDecoding) {
    // The properties byte is (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224. So 225 is
    // the first value out of range and 255 the last a byte can hold.
    for (uint32_t properties : {225u, 255u}) {
        const bytes stream = boot_images::stream_of(properties, 600, bytes(64, 0));
        const auto linked = boot_images::link_unchecked(stream);
        board::machine machine(unusual_settings());
        machine.load_raw(linked.image, memory_map::kLoadAddress);
        const board::trace t = machine.run();

        EXPECT_EQ(t.end, board::outcome::halted) << explain(t);
        EXPECT_EQ(t.console, greeting(linked) + on_the_line("Incorrect LZMA stream properties!\n\nSystem halted!\n"))
            << "properties " << properties;
        // The kernel would be decoded over the loaded image, so an unchanged image shows that
        // decoding wrote nothing.
        EXPECT_EQ(machine.read(memory_map::kLoadAddress, static_cast<uint32_t>(linked.image.size())), linked.image)
            << "properties " << properties << ": the loaded image was written";
        EXPECT_EQ(records(t.cache),
                  records(boot_images::line_maintenance(memory_map::kRunAddress, copy_bytes(linked)) + sync_barrier()));
    }
    // The largest accepted: lc 8, lp 4, pb 4, on to decoding (of nothing: a
    // size the image step refuses, so linked without its checks).
    const auto linked = boot_images::link_unchecked(boot_images::stream_of(224, 0, bytes(5, 0)));
    // Five bytes are just what the range coder takes to start, and with a size of 0 decoding ends
    // there.
    board::settings s = unusual_settings();
    // Nothing was decoded, so the kernel address still holds the loaded image. Stopping at the
    // entry keeps it from running again.
    s.kernel_budget = 0;
    const board::trace t = boot_images::boot_raw(linked.image, memory_map::kLoadAddress, s);
    EXPECT_EQ(t.end, board::outcome::kernel_entered) << explain(t);
    EXPECT_EQ(t.console, boot_images::successful_console(linked));
}

TEST_F(Boot, DataErrorsHaltWithoutMaintenanceOrJump) {
    const bytes kernel = boot_images::kernel_of(30000, 7);
    const auto good = boot_images::from_kernel(kernel);
    const uint32_t at = good.link.stream_offset;
    const bytes stream(good.link.image.begin() + at, good.link.image.end());
    const bytes range_coded(stream.begin() + 13, stream.end());

    // A damaged byte that this decoder, run on the host, reports as a data
    // error (damage may also just change the data: there is no checksum).
    bytes damaged;
    for (size_t position = range_coded.size() / 3; position < range_coded.size() && damaged.empty(); ++position) {
        bytes candidate = range_coded;
        candidate[position] ^= 0x55;
        std::vector<uint32_t> counters(memory_map::probability_count(1, 2));
        bytes out(kernel.size());
        const struct decoder_properties p{1, 2, 2, counters.data()};
        if (lzma_decode(p, candidate.data(), static_cast<uint32_t>(candidate.size()), out.data(),
                        static_cast<uint32_t>(out.size())) == decode_result::data_error) {
            damaged = candidate;
        }
    }
    ASSERT_FALSE(damaged.empty());

    struct row {
        const char* name;
        bytes stream;
    };
    const row rows[] = {
        {"damaged", boot_images::stream_of(0x6d, kernel.size(), damaged)},
        {"cut short", bytes(stream.begin(), stream.end() - 1)},
        {"header only", bytes(stream.begin(), stream.begin() + 13)},
    };
    for (const row& r : rows) {
        // The image step decodes a given stream and refuses these; the
        // loader's own handling is seen through the unchecked link.
        EXPECT_THROW(boot_images::from_stream(r.stream), image_step::refusal) << r.name;
        const auto linked = boot_images::link_unchecked(r.stream);
        const board::trace t = boot_images::boot_raw(linked.image, memory_map::kLoadAddress, unusual_settings());
        EXPECT_EQ(t.end, board::outcome::halted) << r.name << "\n" << explain(t);
        EXPECT_EQ(t.console, greeting(linked) + on_the_line("Decompressing kernel... failed, data error!\n"
                                                            "\nSystem halted!\n"))
            << r.name;
        EXPECT_EQ(records(t.cache),
                  records(boot_images::line_maintenance(memory_map::kRunAddress, copy_bytes(linked)) +
                          sync_barrier()))
            << r.name << ": maintenance after a data error";
    }
}

TEST_F(Boot, MaintenanceCoversTheHeadersSize) {
    struct row {
        uint32_t kernel_bytes;
        uint32_t lines;
        uint32_t last_line;
    };
    const row rows[] = {{0, 0, 0}, {1, 1, 0x80060000u}, {4096, 128, 0x80060fe0u}, {4097, 129, 0x80061000u}};
    for (const row& r : rows) {
        const bytes kernel = boot_images::kernel_of(r.kernel_bytes);
        // Linked without the image step's checks, which refuse a size of 0
        // (such an executable would start itself again); the loader's own
        // handling of it stays as it is.
        const loader_link::linked link = boot_images::link_unchecked(boot_images::stream_of(
            0x6d, kernel.size(), lzma_streams::liblzma_encode(kernel, {})));
        board::settings s;
        s.kernel_budget = 0;
        const board::trace t = boot_images::boot_raw(link.image, memory_map::kLoadAddress, s);
        ASSERT_EQ(t.end, board::outcome::kernel_entered) << r.kernel_bytes << " bytes\n" << explain(t);
        EXPECT_EQ(t.console, boot_images::successful_console(link));
        const size_t copy_events = boot_images::line_maintenance(memory_map::kRunAddress, copy_bytes(link)).size() + 1;
        ASSERT_GE(t.cache.size(), copy_events) << r.kernel_bytes << " bytes: fewer cache operations than the copy's "
                                                                     "and its sync";
        const std::vector<board::cache_event> kernel_events(t.cache.begin() + copy_events, t.cache.end());
        EXPECT_EQ(kernel_events.size(), 2 * r.lines) << r.kernel_bytes << " bytes";
        EXPECT_EQ(records(kernel_events), records(boot_images::line_maintenance(memory_map::kKernelAddress, r.kernel_bytes)))
            << r.kernel_bytes << " bytes";
        if (r.lines != 0) {
            EXPECT_FALSE(kernel_events.empty()) << r.kernel_bytes << " bytes: no line maintained over the kernel";
            if (!kernel_events.empty()) {
                EXPECT_EQ(kernel_events.back().address, r.last_line) << r.kernel_bytes << " bytes";
            }
        }
    }
}

TEST_F(Boot, EndMarkerBeforeTheSizeStillMaintainsTheWholeSize) {
    const bytes data = boot_images::kernel_of(512);
    const bytes marked = lzma_streams::liblzma_encode(data, {1, 2, 2, 8u << 20, true});
    const bytes stream = boot_images::stream_of(0x6d, 4096, marked);
    // The image step refuses a kernel cut short at an end marker; the loader
    // still boots it, through the unchecked link.
    EXPECT_THROW(boot_images::from_stream(stream), image_step::refusal);
    const auto linked = boot_images::link_unchecked(stream);
    board::settings s;
    s.kernel_budget = 0;
    board::machine machine(s);
    machine.load_raw(linked.image, memory_map::kLoadAddress);
    const board::trace t = machine.run();
    ASSERT_EQ(t.end, board::outcome::kernel_entered) << explain(t);
    EXPECT_EQ(t.console, boot_images::successful_console(linked));
    const size_t copy_events = boot_images::line_maintenance(memory_map::kRunAddress, copy_bytes(linked)).size() + 1;
    ASSERT_GE(t.cache.size(), copy_events) << "fewer cache operations than the copy's and its sync";
    const std::vector<board::cache_event> kernel_events(t.cache.begin() + copy_events, t.cache.end());
    EXPECT_EQ(records(kernel_events), records(boot_images::line_maintenance(memory_map::kKernelAddress, 4096)));
    EXPECT_EQ(machine.read(memory_map::kKernelAddress, 512), data);
    // Past the marker memory keeps what it held: the loaded image.
    EXPECT_EQ(machine.read(memory_map::kKernelAddress + 512, 4096 - 512),
              bytes(linked.image.begin() + 512, linked.image.begin() + 4096));
}

TEST_F(Boot, KernelThatWouldOverwriteTheLoaderIsRefusedBeforeDecoding) {
    const uint32_t limit = memory_map::kMaxKernelBytes;
    struct row {
        uint64_t size;
        uint32_t kernel_size;
    };
    // The loader judges and prints the low 32 bits of the header's size. The last row has 3 in its
    // upper half and is reported as limit + 5, which is 24772613.
    const row rows[] = {{limit + 1ull, limit + 1}, {0xffffffffull, 0xffffffffu}, {~0ull, 0xffffffffu},
                        {0x300000000ull + limit + 5, limit + 5}};
    for (const row& r : rows) {
        const auto linked = boot_images::link_unchecked(boot_images::stream_of(0x6d, r.size, bytes(64, 0)));
        board::machine machine(unusual_settings());
        machine.load_raw(linked.image, memory_map::kLoadAddress);
        const board::trace t = machine.run();
        EXPECT_EQ(t.end, board::outcome::halted) << explain(t);
        // The limit is written out as a number and not taken from kMaxKernelBytes, so a change to
        // the memory map fails here until the text is looked at again.
        EXPECT_EQ(t.console, greeting(linked) +
                                 on_the_line("Kernel too large: " + std::to_string(r.kernel_size) +
                                             " bytes, more than the 24772608 that fit below the loader!\n"
                                             "\nSystem halted!\n"))
            << "size " << r.size;
        EXPECT_EQ(machine.read(memory_map::kLoadAddress, static_cast<uint32_t>(linked.image.size())), linked.image);
    }
}

// The other boots place the raw image in memory. Here the machine loads the linked executable
// itself, which also covers the addresses its headers give.
TEST_F(Boot, ExecutableLoadedByItsProgramHeader) {
    struct row {
        size_t kernel_bytes;
        uint32_t seed;
    };
    // A small kernel, and one of 8 MiB and a bit.
    const row rows[] = {{300000, 11}, {(8u << 20) + 12345, 13}};
    for (const row& r : rows) {
        const bytes kernel = boot_images::kernel_of(r.kernel_bytes, r.seed);
        const auto built = boot_images::from_kernel(kernel);
        board::machine machine(unusual_settings());
        machine.load_elf(built.executable);
        const board::trace t = machine.run();
        ASSERT_EQ(t.end, board::outcome::kernel_entered) << r.kernel_bytes << " bytes\n" << explain(t);
        EXPECT_EQ(t.kernel_arguments, kArguments);
        EXPECT_EQ(t.console.substr(t.console_at_kernel_entry), demo_line(kArguments));
        // Compared inside EXPECT_TRUE, so a mismatch prints the message below and not the elements
        // of two vectors that may hold over 8 million bytes.
        EXPECT_TRUE(machine.read(memory_map::kKernelAddress, static_cast<uint32_t>(kernel.size())) == kernel)
            << r.kernel_bytes << " bytes: the decoded kernel differs";
    }
}

}  // namespace
