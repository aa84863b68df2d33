// A real Linux kernel started through the loader on QEMU's Malta board: Linux
// 6.1 from Debian's source, Malta's defconfig made big-endian and linked at
// 0x80060000 (malta/build_kernel.sh), carried by the loader built for Malta's
// CBUS UART (malta/CMakeLists.txt). QEMU's own boot code enters the loader as
// a firmware would; the loader speaks on the CBUS UART and Linux on ttyS0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/elf32.hpp"
#include "image/executable.hpp"
#include "image/loader_link.hpp"
#include "image/lzma_alone.hpp"
#include "malta/qemu_malta.hpp"
#include "startup/memory_map.hpp"
#include "support/boot_images.hpp"
#include "unpack/stream_header.hpp"

namespace {

using bytes = std::vector<uint8_t>;
using boot_images::on_the_line;

const std::string kMaltaDir = MALTA_DIR;
const std::string kKernelImage = kMaltaDir + "/vmlinux.bin";
const std::string kExecutable = kMaltaDir + "/loader.elf";

// Limits on QEMU's wall time, far above what a boot takes here (about 6 s
// to the panic, under 2 s to the halt), so that a loaded machine does not
// fail them.
constexpr double kBootLimitSeconds = 180;
constexpr double kHaltLimitSeconds = 90;
// How long a halted loader is watched before QEMU is stopped.
constexpr double kHaltWatchSeconds = 3;
// How long QEMU may take to appear after its starter forked, and to go after
// its starter was killed.
constexpr double kQemuAppearSeconds = 60;
constexpr double kQemuGoSeconds = 30;

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path + ": cannot open (the malta fixture makes it)");
    }
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) {
        throw std::runtime_error(path + ": cannot write");
    }
}

loader_link::tools malta_tools() {
    loader_link::tools t = loader_link::default_tools();
    t.loader_object = MALTA_LOADER_OBJECT;
    return t;
}

// The Malta loader linked alone: its texts, and the stream's offset in any
// image made with it.
const loader_link::linked& malta_loader() {
    static const loader_link::linked linked = loader_link::link({}, malta_tools());
    return linked;
}

std::string greeting() {
    return on_the_line("\n\nVestrel kernel loader for AR7XXX/AR9XXX\n" + boot_images::notice_of(malta_loader()));
}

// A directory of its own for each run's port files.
std::string run_directory(const std::string& name) {
    const std::string dir = kMaltaDir + "/runs/" + name;
    mkdir((kMaltaDir + "/runs").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    return dir;
}

malta::run_settings settings_for(const std::string& kernel, const std::string& name) {
    malta::run_settings s;
    s.qemu = MALTA_QEMU;
    s.kernel = kernel;
    s.directory = run_directory(name);
    s.ram_mib = MALTA_RAM_MIB;
    return s;
}

// a0-a3 as QEMU's log shows them.
std::string registers(const std::array<uint32_t, 4>& a) {
    char text[64];
    std::snprintf(text, sizeof text, "a0=%08x a1=%08x a2=%08x a3=%08x", a[0], a[1], a[2], a[3]);
    return text;
}

// The kernel's executable with its stream cut in half, written into `dir`:
// the header still promises the whole kernel, so decoding runs out of input.
// The image step refuses such a stream, so the loader is linked with it
// directly.
std::string damaged_executable(const std::string& dir) {
    const elf32::file good(read_file(kExecutable));
    if (good.segments().size() != 1) {
        throw std::runtime_error(kExecutable + ": " + std::to_string(good.segments().size()) +
                                 " segments, not one");
    }
    const elf32::program_header& segment = good.segments()[0];
    const bytes image(good.bytes().begin() + segment.offset, good.bytes().begin() + segment.offset + segment.filesz);
    const uint32_t stream_at = malta_loader().stream_offset;
    if (stream_at + stream_header::kBytes >= image.size()) {
        throw std::runtime_error(kExecutable + ": no stream after the loader's " + std::to_string(stream_at) +
                                 " bytes");
    }
    bytes stream(image.begin() + stream_at, image.end());
    const auto header = lzma_alone::read_header(stream);
    if (!header || header->properties != 0x6du || header->size != read_file(kKernelImage).size()) {
        throw std::runtime_error(kExecutable + ": no stream header for " + kKernelImage + " at image offset " +
                                 std::to_string(stream_at));
    }
    stream.resize(stream_header::kBytes + (stream.size() - stream_header::kBytes) / 2);
    const std::string path = dir + "/damaged.elf";
    write_file(path, executable::make(loader_link::link(stream, malta_tools()).image));
    return path;
}

// A process as /proc/PID/stat shows it: its name, state, parent and start
// time (which tells it from a later process with the same number).
struct process {
    std::string name;
    char state;
    pid_t parent;
    unsigned long long start_ticks;
};

std::optional<process> process_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    process p{stat.substr(open + 1, close - open - 1), '?', 0, 0};
    std::istringstream fields(stat.substr(close + 1));
    std::string skipped;
    fields >> p.state >> p.parent;
    for (int field = 5; field < 22; ++field) {  // pgrp up to itrealvalue
        fields >> skipped;
    }
    fields >> p.start_ticks;
    return fields ? std::optional<process>(p) : std::nullopt;
}

// A child of `parent` whose name begins with `name`.
std::optional<pid_t> child_named(pid_t parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string number = entry.path().filename();
        if (number.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(number));
        const std::optional<process> p = process_of(pid);
        if (p && p->parent == parent && p->name.rfind(name, 0) == 0) {
            return pid;
        }
    }
    return std::nullopt;
}

// Whether the process `pid` that started at `start_ticks` still runs (a
// zombie does not: it has ended and waits for its reaper).
bool still_runs(pid_t pid, unsigned long long start_ticks) {
    const std::optional<process> p = process_of(pid);
    return p && p->start_ticks == start_ticks && p->state != 'Z' && p->state != 'X';
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(MaltaBoot, LinuxRunsToItsRootFsPanicThroughTheLoader) {
    malta::run_settings s = settings_for(kExecutable, "linux");
    s.trace_entries = true;
    s.limit_seconds = kBootLimitSeconds;
    const malta::run_result r = malta::run(s);
    const std::string shown = malta::describe(r);

    // With panic=-1 and -no-reboot, the panic ends QEMU.
    ASSERT_TRUE(r.ended_by_itself) << "QEMU did not end within " << kBootLimitSeconds << " s\n" << shown;
    EXPECT_EQ(r.exit_status, 0) << shown;

    // The loader's console: its success path byte for byte, LF CR included,
    // and nothing else (Linux does not use the CBUS UART).
    EXPECT_EQ(r.cbus, boot_images::successful_console(malta_loader())) << shown;

    // Linux's console: its banner, the command line that QEMU handed over
    // through a0 and a1 (argc, argv), and the panic that ends a boot without
    // a root file system.
    const std::string banner = std::string(malta::kLinuxBanner) + " 6.1.";
    for (const std::string& text : {banner, std::string("Kernel command line: console=ttyS0 panic=-1"),
                                    std::string(malta::kRootFsPanic)}) {
        EXPECT_NE(r.ttys0.find(text), std::string::npos) << "\"" << text << "\" not on ttyS0\n" << shown;
    }
    EXPECT_LT(r.ttys0.find(malta::kLinuxBanner), r.ttys0.find(malta::kRootFsPanic)) << shown;

    // 0x80060000 was entered twice: by QEMU's boot code, which hands the
    // loader a0-a3 as a firmware would (a3: the RAM size), and by the
    // loader's jump into the kernel, with the same four words.
    // (An entry that QEMU logged twice counts once: malta::entries_in_log.)
    std::string traced;
    for (const auto& entry : r.entries) {
        traced += registers(entry) + "\n";
    }
    ASSERT_EQ(r.entries.size(), 2u) << "entries of 0x80060000 traced:\n" << traced << shown;
    EXPECT_EQ(r.entries[0][3], uint32_t{MALTA_RAM_MIB} << 20) << "a3 at the loader's entry: the RAM size";
    EXPECT_EQ(registers(r.entries[1]), registers(r.entries[0]))
        << "a0-a3 at the kernel's entry differ from those at the loader's";
}

TEST(MaltaBoot, DamagedStreamHaltsBeforeLinuxSpeaks) {
    const std::string dir = run_directory("damaged");
    malta::run_settings s = settings_for(damaged_executable(dir), "damaged");
    // The halt is seen by its text alone, so that a console whose line
    // endings are wrong fails at once below, on the exact comparison.
    s.marks = {{malta::port::cbus, "System halted!"}};
    s.stop_after_mark = 0;
    s.linger_seconds = kHaltWatchSeconds;
    s.limit_seconds = kHaltLimitSeconds;
    const malta::run_result r = malta::run(s);
    const std::string shown = malta::describe(r);

    ASSERT_TRUE(r.mark_seconds[0].has_value()) << "no halt within " << kHaltLimitSeconds << " s\n" << shown;
    EXPECT_FALSE(r.ended_by_itself) << "QEMU ended by itself after the halt\n" << shown;
    EXPECT_EQ(r.cbus, greeting() + on_the_line("Decompressing kernel... failed, data error!\n\nSystem halted!\n"))
        << shown;
    EXPECT_EQ(r.ttys0, "") << "Linux spoke after the loader halted\n" << shown;
}

TEST(MaltaBoot, QemuEndsWithTheProcessThatStartedIt) {
    // A starter process runs QEMU on the damaged kernel, whose loader halts
    // and spins for ever, and is killed while QEMU runs: QEMU must go too.
    const std::string dir = run_directory("orphan");
    malta::run_settings s = settings_for(damaged_executable(dir), "orphan");
    s.limit_seconds = 600;
    const pid_t test = getpid();
    const pid_t starter = fork();
    ASSERT_GE(starter, 0) << "fork failed";
    if (starter == 0) {
        // Nor may the starter outlive the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test) {
            _exit(1);
        }
        try {
            malta::run(s);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "starter: %s\n", e.what());
        }
        _exit(0);
    }
    // Whatever fails below, the starter does not stay.
    struct reaper {
        pid_t pid;
        ~reaper() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } starter_reaper{starter};

    const auto forked = std::chrono::steady_clock::now();
    std::optional<pid_t> qemu;
    while (!(qemu = child_named(starter, "qemu-system"))) {
        ASSERT_EQ(waitpid(starter, nullptr, WNOHANG), 0) << "the starter ended before QEMU was seen";
        ASSERT_LT(seconds_since(forked), kQemuAppearSeconds) << "no QEMU below the starter";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::optional<process> started = process_of(*qemu);
    ASSERT_TRUE(started.has_value()) << "QEMU (pid " << *qemu << ") ended by itself";

    starter_reaper.pid = 0;
    ASSERT_EQ(kill(starter, SIGKILL), 0);
    ASSERT_EQ(waitpid(starter, nullptr, 0), starter);
    const auto killed = std::chrono::steady_clock::now();
    bool runs = true;
    while ((runs = still_runs(*qemu, started->start_ticks)) && seconds_since(killed) < kQemuGoSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (runs) {
        kill(*qemu, SIGKILL);
    }
    EXPECT_FALSE(runs) << "QEMU (pid " << *qemu << ") still ran " << kQemuGoSeconds
                       << " s after the process that started it was killed";
}

}  // namespace
