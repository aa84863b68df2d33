// loader-image: turns a kernel image into the bootable executable.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "image/command_line.hpp"
#include "image/image_step.hpp"

namespace {

// Parses the command line into one request, has the image step build the executable from it in
// memory, and writes that to the output path. It runs in two phases, each with its own try block.
// The first only parses and checks, and ends in status 2 on a usage error; the second reads the
// input, builds and writes, and tells a refused input (1) from any other failure (3). The output
// is touched last, so a run that fails while reading or building leaves an existing executable as
// it was. The encoder reports back through a callback to a progress line on stderr, which is wiped
// before anything else is printed.
enum exit_status { kBuilt = 0, kRefused = 1, kUsage = 2, kFailed = 3 };

// KSEG0, through which the loader runs, reaches the low 512 MiB.
constexpr uint32_t kLargestRamBytes = 512u << 20;

// The figures here are typed by hand and must follow the code: the defaults come from
// encoder_options and kDefaultRamBytes, the statuses from exit_status. 24772608 is the room
// between the two addresses named above it, 0x81800000 - 0x80060000 = 0x17a0000.
const char kHelp[] =
    "Usage: loader-image [options] KERNEL -o EXECUTABLE\n"
    "       loader-image [options] --stream STREAM -o EXECUTABLE\n"
    "\n"
    "Compresses a kernel image (opaque bytes, entered at its first byte at 0x80060000)\n"
    "into an LZMA-alone stream, links the loader for it at its run address 0x81800000\n"
    "and writes the ELF executable that the boot firmware loads at 0x80060000.\n"
    "With --stream the input is a ready LZMA-alone stream, used as it is.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE      the executable to write (replaced only when all went well)\n"
    "  -s, --stream           the input is an LZMA-alone stream, not a kernel image\n"
    "      --lc N             literal context bits (default 1)\n"
    "      --lp N             literal position bits (default 2)\n"
    "      --pb N             position bits (default 2); lc + lp <= 4, pb <= 4\n"
    "      --dictionary SIZE  dictionary size (default 8M)\n"
    "                         (--lc, --lp, --pb and --dictionary: for a kernel image\n"
    "                         only; a ready stream's header gives its own)\n"
    "      --ram SIZE         the board's RAM from physical 0, at most 512M (default\n"
    "                         128M); the decoder's counters must end in it\n"
    "      --linker FILE      the MIPS linker (default: the build's)\n"
    "      --loader-object FILE\n"
    "                         the loader's relocatable object (default: the build's)\n"
    "      --linker-script FILE\n"
    "                         the loader's linker script (default: the build's)\n"
    "  -q, --quiet            no progress line and no summary\n"
    "  -h, --help             this text\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. A SIZE is a number of bytes,\n"
    "or one followed by K, k or KiB (times 1024) or M, m or MiB (times 1048576).\n"
    "\n"
    "Refused before anything is written: an empty kernel, or one longer than 24772608\n"
    "bytes (it must end at or below the run address), an image that would not lie\n"
    "wholly below the run address when loaded, a properties byte of 225 or more, a\n"
    "size field that is 0, all ones, larger than 24772608 or has a non-zero upper\n"
    "half, counters that end beyond the board's RAM, and a stream that the loader's\n"
    "decoder, run here, does not decode to exactly the size its header gives (it\n"
    "would halt at boot with a data error, or start a kernel cut short at an end\n"
    "marker).\n"
    "\n"
    "The input is read whole; it must be a file or a pipe (a directory or a device\n"
    "is refused).\n"
    "\n"
    "Exit status: 0 written, 1 input refused, 2 usage error (an output that is the\n"
    "input, the loader object, the linker script or the linker, by any path or\n"
    "link, among them), 3 failure (reading, compressing, linking or writing).\n";

// Thrown while the command line is parsed and checked, and caught by the first try block in main,
// which adds the hint about --help. Being a type of its own keeps a usage error apart from the
// runtime_errors of the build.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number, or with `size` a size, no larger than `largest`.
uint32_t parse_bounded(const char* option, const char* text, uint64_t largest, bool size = false) {
    // The value stays 64 bits wide until it has been compared, so a number too large for 32 bits
    // is rejected and not cut down. With a limit of 8, "9" throws; as a size, "8M" gives 8388608.
    // The cast below loses nothing as long as callers pass a limit of at most UINT32_MAX.
    const auto value = command_line::parse_number(text, size);
    if (!value || *value > largest) {
        throw usage_error(std::string(option) + " takes a " + (size ? "size" : "number") + " up to " +
                          std::to_string(largest) + ", not '" + text + "'");
    }
    return static_cast<uint32_t>(*value);
}

// Writes next to the destination and renames over it, so that a failure
// never leaves a half-written executable behind.
void write_output(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary file shares the destination's directory, and so its file system, which rename
    // needs. mkstemp replaces the six X's in this string, so from then on it holds the real name
    // for unlink and rename.
    std::string temporary = path + ".partial-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throw std::runtime_error("cannot write next to " + path + ": " + std::strerror(errno));
    }
    // Always throws, so the code after a call to it does not run. errno is saved first because
    // close and unlink may overwrite it. Use it only while fd is open, since it closes fd itself.
    auto fail = [&](const std::string& what) {
        const int saved = errno;
        close(fd);
        unlink(temporary.c_str());
        throw std::runtime_error(what + " " + path + ": " + std::strerror(saved));
    };
    // mkstemp creates the file with mode 0600, and rename would carry that over to the executable.
    // The umask can be read only by setting it, hence the two calls; a mask of 022 then gives
    // 0644, as for a file created the ordinary way.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        fail("cannot set the mode of");
    }
    // write may take fewer bytes than asked, so the loop goes on from the count reached. A call
    // interrupted by a signal before it wrote anything is simply repeated.
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write");
        }
        written += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file whose contents were never stored.
    if (fsync(fd) != 0) {
        fail("cannot write");
    }
    if (close(fd) != 0) {
        unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    // The descriptor is already closed here, so this failure does its own clean-up: going through
    // fail would close fd a second time.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(saved));
    }
}

// The output is written over whatever it names, so it must not name a file
// that the tool reads: the input, the loader object, the linker script, or
// the linker when it is given by its path (a bare name is looked up in
// PATH). equivalent() sees through other spellings, hard links and symbolic
// links; an output that does not exist yet is none of them.
void check_output_is_no_input(const std::string& output, const image_step::request& r) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists(output, error)) {
        return;
    }
    // A linker given without a slash becomes an empty string, which the loop skips: comparing the
    // bare name would test a file in the current directory, not the one found through PATH.
    const std::pair<const char*, std::string> read[] = {
        {"the input", r.input_name},
        {"the loader object", r.tools.loader_object},
        {"the linker script", r.tools.linker_script},
        {"the linker", r.tools.linker.find('/') != std::string::npos ? r.tools.linker : std::string()},
    };
    for (const auto& [what, path] : read) {
        if (!path.empty() && fs::equivalent(output, path, error) && !error) {
            throw usage_error("the output " + output + " is " + what + " " + path +
                              " (the same file), which writing it would replace");
        }
    }
}

// Keeps one line on stderr up to date by returning to its start with \r. The state matters: last_
// holds the percentage last printed, and -1 means that nothing was printed yet, so 0 % still
// shows.
class progress_line {
public:
    explicit progress_line(bool shown) : shown_(shown) {}
    void operator()(uint64_t consumed, uint64_t total) {
        if (!shown_ || total == 0) {
            return;
        }
        // The division rounds down, so 100 appears only once everything is consumed: 1048576 of
        // 15900000 bytes gives 6. Calls that do not change the percentage print nothing.
        const int percent = static_cast<int>(100 * consumed / total);
        if (percent != last_) {
            last_ = percent;
            std::fprintf(stderr, "\rcompressing %3d %% of %llu bytes", percent, static_cast<unsigned long long>(total));
            std::fflush(stderr);
        }
    }
    // Blanks the line with 60 spaces, enough for its longest text: 27 characters plus at most 20
    // digits. Prints nothing if no progress was shown, and may be called twice, as happens when
    // write_output throws after the first call.
    void finish() {
        if (shown_ && last_ >= 0) {
            std::fprintf(stderr, "\r%60s\r", "");
        }
    }

private:
    bool shown_;
    int last_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    image_step::request request;
    std::string output;
    bool quiet = false;
    std::vector<std::string> encoder_options;  // those given, which a ready stream cannot take
    // Keeps each name once, in the order first given, so a repeated --lc is named once in the
    // message below; its last value is the one that counts.
    auto given_for_a_kernel = [&encoder_options](const std::string& name) {
        if (std::find(encoder_options.begin(), encoder_options.end(), name) == encoder_options.end()) {
            encoder_options.push_back(name);
        }
    };

    // Starting at 256 keeps these codes clear of the character values that getopt_long returns for
    // short options, and of ':' and '?'.
    enum { kLc = 256, kLp, kPb, kDictionary, kRam, kLinker, kLoaderObject, kLinkerScript };
    const option options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"stream", no_argument, nullptr, 's'},
        {"lc", required_argument, nullptr, kLc},
        {"lp", required_argument, nullptr, kLp},
        {"pb", required_argument, nullptr, kPb},
        {"dictionary", required_argument, nullptr, kDictionary},
        {"ram", required_argument, nullptr, kRam},
        {"linker", required_argument, nullptr, kLinker},
        {"loader-object", required_argument, nullptr, kLoaderObject},
        {"linker-script", required_argument, nullptr, kLinkerScript},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    try {
        int c = 0;
        // Silences getopt's own messages. The leading ':' in the option string makes a missing
        // value come back as ':', apart from the '?' of an unknown option, which falls to default.
        opterr = 0;
        while ((c = getopt_long(argc, argv, ":o:sqh", options, nullptr)) != -1) {
            switch (c) {
                case 'o': output = optarg; break;
                case 's': request.kind = image_step::request::input_kind::stream; break;
                case kLc:
                    // 8 is the format's own limit for lc. The tighter rule, lc + lp at most 4,
                    // needs both values and is checked by check_options when compress starts.
                    request.encoder.lc = parse_bounded("--lc", optarg, 8);
                    given_for_a_kernel("--lc");
                    break;
                case kLp:
                    request.encoder.lp = parse_bounded("--lp", optarg, 4);
                    given_for_a_kernel("--lp");
                    break;
                case kPb:
                    request.encoder.pb = parse_bounded("--pb", optarg, 4);
                    given_for_a_kernel("--pb");
                    break;
                case kDictionary:
                    request.encoder.dictionary_bytes = parse_bounded("--dictionary", optarg, UINT32_MAX, true);
                    given_for_a_kernel("--dictionary");
                    break;
                case kRam: request.ram_bytes = parse_bounded("--ram", optarg, kLargestRamBytes, true); break;
                case kLinker: request.tools.linker = optarg; break;
                case kLoaderObject: request.tools.loader_object = optarg; break;
                case kLinkerScript: request.tools.linker_script = optarg; break;
                case 'q': quiet = true; break;
                case 'h': std::fputs(kHelp, stdout); return kBuilt;
                case ':': throw usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
                default: throw usage_error(std::string("unknown option ") + argv[optind - 1]);
            }
        }
        // GNU getopt_long moves the operands behind the options, so the input may stand anywhere;
        // exactly one must remain. For "loader-image K -o E", optind ends at 3 and argc is 4.
        if (optind + 1 != argc) {
            throw usage_error(optind == argc ? "no input named" : "more than one input named");
        }
        if (output.empty()) {
            throw usage_error("no output named (-o EXECUTABLE)");
        }
        if (request.kind == image_step::request::input_kind::stream && !encoder_options.empty()) {
            // The stream is used as it is: its header holds lc, lp, pb and
            // the dictionary size, and an option would silently do nothing.
            std::string named = encoder_options.front();
            // Joins the names as a sentence would: three of them give "--lc, --lp and --pb".
            for (size_t i = 1; i < encoder_options.size(); ++i) {
                named += (i + 1 == encoder_options.size() ? " and " : ", ") + encoder_options[i];
            }
            throw usage_error(named + (encoder_options.size() == 1 ? " applies" : " apply") +
                              " to a kernel image only, not to a ready stream (--stream), whose header gives its own");
        }
        // Must be set before the check, which compares the output with this name too.
        request.input_name = argv[optind];
        check_output_is_no_input(output, request);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "loader-image: %s\nTry 'loader-image --help'.\n", e.what());
        return kUsage;
    }

    progress_line progress(!quiet && isatty(STDERR_FILENO));
    // Captures the progress line by reference: std::function would otherwise hold a copy with its
    // own last_, and finish would find -1 here and leave the line standing.
    request.progress = [&progress](uint64_t consumed, uint64_t total) { progress(consumed, total); };
    try {
        request.input = command_line::read_input_file(request.input_name);
        const image_step::result built = image_step::build(request);
        progress.finish();
        write_output(output, built.executable);
        if (!quiet) {
            std::fputs(image_step::describe(built.facts).c_str(), stdout);
            std::printf("written     %s\n", output.c_str());
        }
        return kBuilt;
    } catch (const image_step::refusal& e) {
        progress.finish();
        std::fprintf(stderr, "loader-image: %s\n", e.what());
        return kRefused;
    } catch (const std::exception& e) {
        progress.finish();
        std::fprintf(stderr, "loader-image: %s\n", e.what());
        return kFailed;
    }
}
