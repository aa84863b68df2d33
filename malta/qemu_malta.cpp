#include "malta/qemu_malta.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace malta {

namespace {

using clock_type = std::chrono::steady_clock;

// This is also the resolution of the measured times: a mark or an exit is noticed up to one
// interval, plus the time to reread the files, after it happened.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr double kTermGraceSeconds = 5;  // after SIGTERM, before SIGKILL

std::string ttys0_file(const run_settings& s) { return s.directory + "/ttyS0.txt"; }
std::string cbus_file(const run_settings& s) { return s.directory + "/cbus.txt"; }
std::string qemu_output_file(const run_settings& s) { return s.directory + "/qemu.txt"; }
std::string entries_file(const run_settings& s) { return s.directory + "/entries.txt"; }

// A file that does not exist yet reads as an empty string, so watching can begin before QEMU has
// created its port files.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Where QEMU's start failed in the child, as the child reports it.
enum class start_step : int { death_signal, input, output, exec };

struct start_failure {
    start_step step;
    int error;
};

// Starts the program of `argv` with standard input from /dev/null and
// standard output and error into `output_file`. The child asks for SIGKILL
// when its parent goes, so that QEMU does not outlive a test that was killed
// (by SIGKILL too) and spin on a halted loader for ever. The kernel sends it
// when the *thread* that forked ends, not the process: run() forks and waits
// in the caller's thread, which therefore lives as long as QEMU is wanted.
pid_t start_program(const std::vector<std::string>& words, const std::string& output_file) {
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<char*> argv;
    for (const std::string& w : words) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);
    const char* const program = words.at(0).c_str();
    const char* const output = output_file.c_str();
    // The child writes what failed here; a successful exec closes it unwritten.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("cannot start ") + program + ": pipe: " + std::strerror(errno));
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        throw std::runtime_error(std::string("cannot start ") + program + ": fork: " + std::strerror(error));
    }
    if (pid == 0) {
        auto fail = [&](start_step step) {
            const start_failure failure{step, errno};
            ssize_t written = write(report[1], &failure, sizeof failure);
            (void)written;
            _exit(127);
        };
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            fail(start_step::death_signal);
        }
        // The parent may have ended before the request was made.
        if (getppid() != parent) {
            _exit(127);
        }
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, STDIN_FILENO) < 0) {
            fail(start_step::input);
        }
        const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
            fail(start_step::output);
        }
        execve(program, argv.data(), environ);
        fail(start_step::exec);
    }
    close(report[1]);
    start_failure failure{};
    ssize_t got = 0;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == 0) {
        return pid;
    }
    waitpid(pid, nullptr, 0);
    std::string what = "cannot start " + std::string(program) + ": ";
    if (got != static_cast<ssize_t>(sizeof failure)) {
        throw std::runtime_error(what + "its process ended before the program ran");
    }
    switch (failure.step) {
        case start_step::death_signal: what += "prctl(PR_SET_PDEATHSIG): "; break;
        case start_step::input: what += "/dev/null: "; break;
        case start_step::output: what += output_file + ": "; break;
        case start_step::exec: break;
    }
    throw std::runtime_error(what + std::strerror(failure.error));
}

// Ends QEMU: SIGTERM first, which it answers by closing its files, then
// SIGKILL when it does not go.
int stop(pid_t pid) {
    kill(pid, SIGTERM);
    const auto start = clock_type::now();
    int status = 0;
    // waitpid returns 0 while the child still runs; any other result ends the wait.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (seconds_since(start) > kTermGraceSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return status;
}

std::string tail(const std::string& text, size_t bytes) {
    return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

}  // namespace

std::vector<std::string> command(const run_settings& s) {
    // QEMU gives -serial options to the ports by position: the null one fills the second place so
    // that the CBUS UART stays third.
    std::vector<std::string> words = {
        s.qemu, "-M", "malta", "-cpu", "74Kf", "-m", std::to_string(s.ram_mib),
        // No network card and no graphics: their option ROMs are not needed,
        // nor installed with QEMU alone.
        "-nic", "none", "-vga", "none", "-display", "none", "-monitor", "none", "-no-reboot",
        "-kernel", s.kernel, "-append", s.command_line,
        "-serial", "file:" + ttys0_file(s), "-serial", "null", "-serial", "file:" + cbus_file(s)};
    if (s.trace_entries) {
        // nochain: every block runs from QEMU's main loop, where -d cpu logs,
        // also when the jump to it would have been chained.
        words.insert(words.end(), {"-d", "cpu,nochain", "-dfilter", "0x80060000+4", "-D", entries_file(s)});
    }
    return words;
}

run_result run(const run_settings& s) {
    for (const std::string& file : {ttys0_file(s), cbus_file(s), entries_file(s)}) {
        std::remove(file.c_str());
    }
    const auto start = clock_type::now();
    const pid_t pid = start_program(command(s), qemu_output_file(s));

    run_result r;
    r.mark_seconds.assign(s.marks.size(), std::nullopt);
    auto watch_marks = [&] {
        if (s.marks.empty()) {
            return;
        }
        const std::string ttys0 = read_file(ttys0_file(s));
        const std::string cbus = read_file(cbus_file(s));
        for (size_t i = 0; i < s.marks.size(); ++i) {
            const std::string& text = s.marks[i].on == port::ttys0 ? ttys0 : cbus;
            if (!r.mark_seconds[i] && text.find(s.marks[i].text) != std::string::npos) {
                r.mark_seconds[i] = seconds_since(start);
            }
        }
    };
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.ended_by_itself = true;
            r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.seconds = seconds_since(start);
            watch_marks();
            break;
        }
        watch_marks();
        const double now = seconds_since(start);
        const bool lingered = s.stop_after_mark && r.mark_seconds.at(*s.stop_after_mark) &&
                              now >= *r.mark_seconds[*s.stop_after_mark] + s.linger_seconds;
        if (lingered || now >= s.limit_seconds) {
            r.seconds = now;
            stop(pid);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    r.ttys0 = read_file(ttys0_file(s));
    r.cbus = read_file(cbus_file(s));
    r.qemu_output = read_file(qemu_output_file(s));
    if (s.trace_entries) {
        r.entries = entries_in_log(read_file(entries_file(s)));
    }
    return r;
}

std::vector<std::array<uint32_t, 4>> entries_in_log(const std::string& log) {
    // The dumps, each from the start of its "pc=" line to the next one's.
    static const std::string kDumpStart = "pc=0x";
    std::vector<std::string> dumps;
    size_t at = 0;
    while (at < log.size()) {
        if (log.compare(at, kDumpStart.size(), kDumpStart) != 0) {
            throw std::runtime_error("QEMU's entry log: \"" + log.substr(at, log.find('\n', at) - at) +
                                     "\" where a register dump (\"" + kDumpStart + "...\") should begin");
        }
        size_t next = log.find("\n" + kDumpStart, at);
        next = next == std::string::npos ? log.size() : next + 1;
        std::string dump = log.substr(at, next - at);
        if (dumps.empty() || dump != dumps.back()) {
            dumps.push_back(std::move(dump));
        }
        at = next;
    }
    static const std::regex arguments(
        "\nGPR04: a0 ([0-9a-f]{8}) a1 ([0-9a-f]{8}) a2 ([0-9a-f]{8}) a3 ([0-9a-f]{8})\n");
    std::vector<std::array<uint32_t, 4>> entries;
    for (const std::string& dump : dumps) {
        std::smatch found;
        if (!std::regex_search(dump, found, arguments)) {
            throw std::runtime_error("QEMU's entry log: no a0-a3 in the register dump \"" +
                                     dump.substr(0, dump.find('\n')) + "\"");
        }
        std::array<uint32_t, 4> a{};
        for (size_t i = 0; i < 4; ++i) {
            a[i] = static_cast<uint32_t>(std::stoul(found[i + 1].str(), nullptr, 16));
        }
        entries.push_back(a);
    }
    return entries;
}

std::string describe(const run_result& r) {
    std::ostringstream out;
    out << (r.ended_by_itself ? "QEMU ended by itself, status " + std::to_string(r.exit_status)
                              : std::string("QEMU was stopped"))
        << " after " << r.seconds << " s\n";
    out << "QEMU said: \"" << tail(r.qemu_output, 2000) << "\"\n";
    out << "CBUS UART (" << r.cbus.size() << " bytes): \"" << tail(r.cbus, 1000) << "\"\n";
    out << "ttyS0 (" << r.ttys0.size() << " bytes): \"" << tail(r.ttys0, 2000) << "\"\n";
    return out.str();
}

}  // namespace malta
