// loader-bench: what a boot of the reference kernel costs on the emulated
// board, phase by phase and per build of the decoder; how the image step's
// encoder compares with lzma_alone and xz; how fast the board emulates; and
// how much later a real Linux kernel speaks on QEMU's Malta board through the
// loader than from its own ELF file. Tables in Markdown on standard output,
// progress on standard error.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/boot_phases.hpp"
#include "bench/peers.hpp"
#include "bench/reference_kernel.hpp"
#include "bench/table.hpp"
#include "image/image_step.hpp"
#include "image/lzma_alone.hpp"
#ifdef MALTA_DIR
#include "malta/qemu_malta.hpp"
#endif

namespace {

using namespace bench;
using clock_type = std::chrono::steady_clock;

// The figures in this text, such as the kernel's size, the three rounds and the 512 KiB of a quick
// pass, are typed by hand. They have to follow the defaults in options and parse_options, and the
// exit codes those of main.
const char kHelp[] =
    "Usage: loader-bench [options]\n"
    "\n"
    "Makes the reference kernel (the cross toolchain's MIPS libraries, concatenated by a\n"
    "fixed rule and cut to 15922389 bytes) in the work directory and prints, as Markdown\n"
    "tables: the kernel's files and SHA-256; the instructions of each phase of its boot on\n"
    "the emulated board; the decoder built at -Os, -O2 and -O3; the image step against\n"
    "lzma_alone and xz, alternating, over several rounds; the board's own speed; on\n"
    "QEMU's Malta board, the time to Linux's banner through the loader against the\n"
    "kernel's own ELF file, alternating (when built with LOADER_MALTA).\n"
    "\n"
    "Options:\n"
    "  --smoke              a quick pass: the kernel's first 512 KiB, one round, peers\n"
    "                       skipped when not installed, no Malta boots unless asked\n"
    "                       for with --only (what CTest runs)\n"
    "  --only LIST          only these sections, comma-separated: kernel, phases,\n"
    "                       variants, encoders, board, malta (default: all of them)\n"
    "  --rounds N           rounds of the encoder and Malta comparisons (default 3)\n"
    "  --kernel-bytes N     cut the reference kernel at N bytes instead\n"
    "  --search SETTINGS    time the encoder with these match-search settings against\n"
    "                       lzma_alone (compression alone); repeatable. SETTINGS is 9e\n"
    "                       (liblzma's preset as it is), default (the image step's) or\n"
    "                       knobs over 9e: mode=normal|fast, mf=hc3|hc4|bt2|bt3|bt4,\n"
    "                       nice=N, depth=N, e.g. nice=128,depth=0\n"
    "  --grid               --search with every setting of the grid in bench/README.md\n"
    "  --work-dir DIR       where the kernel and the peers' outputs go\n"
    "                       (default: the build's bench directory)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 all ran and every boot was as expected, 1 a boot or a peer went\n"
    "wrong, 2 usage error, 3 failure.\n";

// The grid that --grid runs, in this order.
const char* const kGridSettings[] = {
    "9e",
    "nice=273,depth=0",
    "nice=273,depth=48",
    "nice=192,depth=0",
    "nice=192,depth=32",
    "nice=160,depth=32",
    "nice=128,depth=0",
    "nice=128,depth=44",
    "nice=128,depth=40",
    "nice=128,depth=36",
    "nice=128,depth=32",
    "nice=128,depth=28",
    "nice=112,depth=0",
    "nice=112,depth=32",
    "nice=112,depth=28",
    "nice=104,depth=32",
    "nice=96,depth=0",
    "nice=64,depth=0",
    "mf=bt3,nice=128,depth=0",
    "mf=bt2,nice=128,depth=0",
    "mf=hc4,nice=128,depth=0",
    "mode=fast,nice=273,depth=0",
    "mode=fast,mf=hc4,nice=273,depth=48",
};

// Separates a wrong command line from other failures. main catches it around parse_options alone
// and exits with 2; thrown later, it would be caught as a std::exception and give 3.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The sections, in the order they run; malta only in a build that has the
// Malta boot.
#ifdef MALTA_DIR
const std::vector<std::string> kSections = {"kernel", "phases", "variants", "encoders", "board", "malta"};
#else
const std::vector<std::string> kSections = {"kernel", "phases", "variants", "encoders", "board"};
#endif

std::string section_list() {
    std::string out;
    for (const std::string& s : kSections) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The initial values are the defaults for a full run; parse_options overrides them and then
// applies the quick-pass rules. The searches are kept as typed and parsed again where they are
// used.
struct options {
    bool smoke = false;
    std::vector<std::string> sections = kSections;
    int rounds = 3;
    uint32_t kernel_bytes = kReferenceKernelBytes;
    std::vector<std::string> searches;
    std::string work_dir = LOADER_BENCH_WORK_DIR;
    std::string command_line;

    // Sections are asked for by membership only, so the order or repetition of names in --only
    // changes nothing: "board,kernel" still prints the kernel first.
    bool wants(const char* section) const {
        return std::find(sections.begin(), sections.end(), section) != sections.end();
    }
    // Every section but the Malta boots works on the reference kernel.
    bool needs_reference_kernel() const {
        // A search compresses the reference kernel too, so it needs one whatever the sections are.
        // When this is false, the kernel in the context stays empty and no file is written for it.
        return !searches.empty() || wants("kernel") || wants("phases") || wants("variants") || wants("encoders") ||
               wants("board");
    }
};

// Goes to standard error, so redirecting standard output yields clean Markdown, and is flushed so
// that a message shows before the long step it announces.
void progress(const std::string& text) {
    std::fprintf(stderr, "[loader-bench] %s\n", text.c_str());
    std::fflush(stderr);
}

// The steady clock does not jump when the system time is set, which would otherwise distort a
// measurement in progress.
double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Takes a copy because it sorts, and the callers' lists must keep the order of the rounds. {3, 1,
// 2} gives 2, {4, 1, 2, 3} gives 2.5, and an empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The test for an empty list is needed because min_element would return end(), which must not be
// dereferenced.
double fastest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// lzma_alone's time over another's, one ratio per pair of runs made next to
// each other: their median, and their range.
std::string pair_ratios(const std::vector<double>& ratios) {
    // An empty list leaves the table cell blank, where median would have put a 0 that looks
    // measured.
    if (ratios.empty()) {
        return "";
    }
    // The iterators stay valid across the call to median, which sorts a copy. Ratios of 1.9, 2.1
    // and 2.0 come out as "2.00 (1.90 to 2.10)".
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return fixed(median(ratios), 2) + " (" + fixed(*low, 2) + " to " + fixed(*high, 2) + ")";
}

// Lists the times in the order they were measured, so an entry can be matched to its round.
std::string seconds_list(const std::vector<double>& values) {
    std::string out;
    for (double v : values) {
        out += (out.empty() ? "" : ", ") + fixed(v, 2);
    }
    return out;
}

std::string rounds_text(int rounds) { return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds"); }

// Reads the load afresh at every call, so a note next to a measurement shows how busy the host was
// at that moment.
std::string load_note() { return "load average " + fixed(load_average(), 2); }

// Everything that goes to standard output also goes to results.md in the
// work directory.
class report {
public:
    // Opening the file truncates it: results.md holds the latest run only, and an earlier one in
    // the same work directory is replaced.
    explicit report(const std::string& path) : file_(path) {}
    // Both outputs are flushed after each piece of text, so the sections already finished survive
    // when a later one throws.
    void operator()(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        file_ << text;
        file_.flush();
    }

private:
    std::ofstream file_;
};

// --- Match-search settings ---------------------------------------------------

lzma_alone::match_search parse_search(const std::string& text) {
    if (text == "default") {
        return lzma_alone::default_match_search();
    }
    // Left as constructed, this stands for preset 9e with nothing overridden. The knobs below each
    // fill in one optional field.
    lzma_alone::match_search s;
    if (text == "9e") {
        return s;
    }
    std::istringstream knobs(text);
    std::string knob;
    // Splits at commas and applies the knobs from left to right, so a knob given twice takes its
    // last value: "nice=64,nice=128" means 128.
    while (std::getline(knobs, knob, ',')) {
        const size_t eq = knob.find('=');
        // Without an '=', find returns npos: the key is then the whole knob and the value empty. A
        // bare "nice" fails in number(), and a bare "fast" reaches the last branch.
        const std::string key = knob.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : knob.substr(eq + 1);
        auto number = [&]() -> uint32_t {
            char* end = nullptr;
            const unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // The test for an empty value is separate because strtoul then leaves end at the
            // terminating zero, which looks like a full parse. "12x" stops at the x. A value of
            // "-1" wraps to a huge number and fails the upper limit, as does an overflow, for
            // which strtoul returns its maximum.
            if (value.empty() || *end != '\0' || n > 100000) {
                throw usage_error("--search: " + key + " takes a number, not '" + value + "'");
            }
            return static_cast<uint32_t>(n);
        };
        using finder = lzma_alone::match_search::finder;
        // The keys are the spellings that --search accepts. describe_search has its own table for
        // the way back, so a new finder needs an entry in both.
        const std::map<std::string, finder> finders = {
            {"hc3", finder::hc3}, {"hc4", finder::hc4}, {"bt2", finder::bt2}, {"bt3", finder::bt3}, {"bt4", finder::bt4}};
        if (key == "mode" && (value == "normal" || value == "fast")) {
            // Sets the field for "normal" as well, to false. An explicit mode=normal is thus
            // distinct from no mode at all, and describe_search prints it.
            s.fast_mode = value == "fast";
        } else if (key == "mf" && finders.count(value) != 0) {
            // The branch is entered only for a value that is in the map, so at() cannot throw
            // here.
            s.match_finder = finders.at(value);
        } else if (key == "nice") {
            s.nice_length = number();
        } else if (key == "depth") {
            s.depth = number();
        } else {
            throw usage_error("--search: cannot use '" + knob + "' (mode=normal|fast, mf=hc3|hc4|bt2|bt3|bt4, nice=N, "
                              "depth=N, or 9e or default alone)");
        }
    }
    return s;
}

// The settings as --search takes them; 9e when nothing is overridden.
std::string describe_search(const lzma_alone::match_search& s) {
    // Indexed by the enumerator's value, so the names must stand in the order of
    // lzma_alone::match_search::finder, counted from zero.
    static const char* const finder_names[] = {"hc3", "hc4", "bt2", "bt3", "bt4"};
    std::string out;
    auto add = [&](const std::string& knob) { out += (out.empty() ? "" : ",") + knob; };
    // The condition asks whether the optional is set and the inner test what it holds. Knobs come
    // out in a fixed order whatever was typed: "depth=0,nice=128" is described as
    // "nice=128,depth=0".
    if (s.fast_mode) add(std::string("mode=") + (*s.fast_mode ? "fast" : "normal"));
    if (s.match_finder) add(std::string("mf=") + finder_names[static_cast<int>(*s.match_finder)]);
    if (s.nice_length) add("nice=" + std::to_string(*s.nice_length));
    if (s.depth) add("depth=" + std::to_string(*s.depth));
    return out.empty() ? "9e" : out;
}

// --- Options ------------------------------------------------------------------

options parse_options(int argc, char** argv) {
    options o;
    // Runs before getopt_long, which may move arguments around in argv. The program's own path is
    // replaced by its plain name, so the heading of the results does not depend on where the
    // binary lies.
    for (int i = 0; i < argc; ++i) {
        o.command_line += (i == 0 ? std::string("loader-bench") : " " + std::string(argv[i]));
    }
    // Numbering from 256 keeps the long options clear of every character code, so none can be
    // mistaken for 'h', ':' or '?'.
    enum { kSmoke = 256, kOnly, kRounds, kKernelBytes, kSearch, kGrid, kWorkDir };
    const option long_options[] = {
        {"smoke", no_argument, nullptr, kSmoke},
        {"only", required_argument, nullptr, kOnly},
        {"rounds", required_argument, nullptr, kRounds},
        {"kernel-bytes", required_argument, nullptr, kKernelBytes},
        {"search", required_argument, nullptr, kSearch},
        {"grid", no_argument, nullptr, kGrid},
        {"work-dir", required_argument, nullptr, kWorkDir},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // These flags record what the user set. The defaults that depend on other options are applied
    // after the loop, which makes "--smoke --rounds 5" and "--rounds 5 --smoke" the same.
    bool rounds_given = false;
    bool bytes_given = false;
    bool only_given = false;
    auto number = [](const char* option, const char* text, unsigned long low, unsigned long high) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(text, &end, 10);
        // Both bounds are inclusive. An overflowing number becomes strtoul's maximum and so
        // exceeds high, which keeps the narrowing casts at the callers within range.
        if (*text == '\0' || *end != '\0' || n < low || n > high) {
            throw usage_error(std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                              std::to_string(high) + ", not '" + text + "'");
        }
        return n;
    };
    int c = 0;
    // Silences getopt's own messages in favour of the exceptions below. The colon at the start of
    // ":h" makes it return ':' for a missing value, which could otherwise not be told from an
    // unknown option.
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":h", long_options, nullptr)) != -1) {
        switch (c) {
            case kSmoke: o.smoke = true; break;
            case kOnly: {
                // The default list is dropped first, so --only names exactly what runs; a second
                // --only replaces the first instead of adding to it.
                o.sections.clear();
                std::istringstream list(optarg);
                std::string section;
                while (std::getline(list, section, ',')) {
                    if (std::find(kSections.begin(), kSections.end(), section) == kSections.end()) {
                        // A build with the Malta boot has "malta" in kSections and does not get
                        // here with it, so the extra hint shows only in a build without.
                        throw usage_error("--only: no section '" + section + "' (" + section_list() +
                                          (section == "malta" ? "; this build has LOADER_MALTA=OFF" : "") + ")");
                    }
                    o.sections.push_back(section);
                }
                only_given = true;
                break;
            }
            case kRounds: o.rounds = static_cast<int>(number("--rounds", optarg, 1, 100)); rounds_given = true; break;
            case kKernelBytes:
                // The kernel can be cut shorter but not made longer. The lower limit of 1 keeps
                // the later divisions by its size away from zero.
                o.kernel_bytes = static_cast<uint32_t>(number("--kernel-bytes", optarg, 1, kReferenceKernelBytes));
                bytes_given = true;
                break;
            // Called for its check alone, with the result discarded: a setting that cannot be used
            // stops the program here, before the kernel is made and rounds are run. The text is
            // what gets stored.
            case kSearch: parse_search(optarg); o.searches.push_back(optarg); break;
            // Appends to the list, so --grid can be combined with --search settings before or
            // after it, in the order given.
            case kGrid: o.searches.insert(o.searches.end(), std::begin(kGridSettings), std::end(kGridSettings)); break;
            case kWorkDir: o.work_dir = optarg; break;
            // Exits from within the loop, so options after --help are not looked at and nothing is
            // created in the work directory.
            case 'h': std::fputs(kHelp, stdout); std::exit(0);
            case ':': throw usage_error(std::string("option ") + argv[optind - 1] + " needs a value");
            default: throw usage_error(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // getopt_long moves arguments that are not options to the end of argv; if it stops short of
    // argc, there are some, and the program takes none.
    if (optind != argc) {
        throw usage_error(std::string("unexpected argument ") + argv[optind]);
    }
    if (o.smoke) {
        // A quick pass changes only what was left open: "--smoke --rounds 3" keeps three rounds on
        // the shortened kernel.
        if (!rounds_given) o.rounds = 1;
        if (!bytes_given) o.kernel_bytes = 512u << 10;
        // The Malta boots need the kernel that CTest's malta fixture builds.
        if (!only_given) o.sections.erase(std::remove(o.sections.begin(), o.sections.end(), "malta"), o.sections.end());
    }
    // A search run is about the encoder alone unless sections are asked for.
    if (!o.searches.empty() && !only_given) {
        // Comes after the quick-pass rules and replaces their list. Since this keeps only the
        // kernel section, --search together with --only encoders is the way to get both tables in
        // one run.
        o.sections = {"kernel"};
    }
    return o;
}

// --- The sections -------------------------------------------------------------

struct context {
    // Options and report are held by reference and must outlive the context; main declares both
    // before it. The report could not be copied in any case, as it owns an output file stream.
    const options& chosen;
    report& out;
    reference_kernel kernel;
    std::string kernel_path;
    int troubles = 0;  // boots not as expected, peers that failed
};

struct boot_row {
    std::string what;
    boot_result result;
};

void print_kernel(context& c) {
    const auto& k = c.kernel;
    std::string text = "## Reference kernel\n\n";
    // The sentence uses the first two entries of reference_directories(), so that list must have
    // at least two, in the order the rule reads them.
    text += "The rule: in " + reference_directories()[0] + ", then in " + reference_directories()[1] +
            ", the regular files (not symbolic links) named lib\\*.a or lib\\*.so\\* that are MIPS big-endian "
            "libraries (ar archives, or 32-bit big-endian MIPS ELF files), in byte-wise order of their names, "
            "concatenated whole and cut at " + grouped(c.chosen.kernel_bytes) + " bytes.\n\n";
    table files({"#", "file", "bytes", "taken"}, "rlrr");
    int n = 0;
    for (const reference_part& p : k.parts) {
        // The two sizes differ for a file that the cut falls into, of which only the front goes
        // into the kernel.
        files.add({std::to_string(++n), p.path, grouped(p.file_bytes), grouped(p.bytes_taken)});
    }
    text += files.markdown() + "\n";
    text += "- files picked: " + std::to_string(k.parts.size()) + ", " + grouped(k.bytes_available) +
            " bytes in all (more than the " + grouped(kReferenceKernelBytes) + " needed: nothing added)\n";
    text += "- kernel: " + grouped(k.bytes.size()) + " bytes, written to " + c.kernel_path + "\n";
    text += "- SHA-256: `" + k.sha256 + "`\n\n";
    c.out(text);
}

// The phases of one counted boot.
void print_phases(context& c, const boot_result& b, const image_step::summary& facts) {
    // Converted to double once, so that the ratios below are not integer divisions: 5 instructions
    // over 2 bytes must give 2.5, not 2.
    const double total = static_cast<double>(b.loader_instructions);
    const double kernel = static_cast<double>(b.kernel_bytes);
    std::string text = "## Boot phases\n\n";
    text += "The shipped loader (" LOADER_BENCH_SHIPPED_DECODER " decoder) booting the reference kernel on the "
            "emulated board, from the entry to the jump into the kernel. Stream " +
            grouped(facts.stream_bytes) + " bytes, image " + grouped(facts.place.image_bytes) + " bytes; " +
            grouped(b.copy_lines) + " lines maintained over the copy, " + grouped(b.kernel_lines) +
            " over the kernel; " + grouped(b.console_bytes) + " console bytes.\n\n";
    table t({"phase", "routines", "instructions", "per output byte", "share of the boot"}, "llrrr");
    // The loop number is cast to the enum, so kPhaseCount has to equal the number of phases, and
    // the table's rows follow the order in which they are declared.
    for (int i = 0; i < kPhaseCount; ++i) {
        const auto p = static_cast<phase>(i);
        const double n = static_cast<double>(b.phase_instructions[i]);
        t.add({phase_name(p), phase_members(p), grouped(b.phase_instructions[i]), fixed(n / kernel, 4),
               percent(n / total, 3)});
    }
    const uint64_t decoding = b.phase_instructions[static_cast<int>(phase::decoding)];
    // Found by subtraction, so it includes phase::other and whatever ran outside the known
    // symbols, not just the named phases.
    const uint64_t rest = b.loader_instructions - decoding;
    // The share is written as a constant because boot() assigns every counted or uncounted
    // instruction to some phase, so the rows above add up to this total.
    t.add({"**the whole boot**", "", grouped(b.loader_instructions), fixed(total / kernel, 4), "100.000 %"});
    text += t.markdown() + "\n";
    const double rest_share = static_cast<double>(rest) / total;
    text += "- decoding: " + fixed(static_cast<double>(decoding) / kernel, 2) + " instructions per output byte, " +
            percent(static_cast<double>(decoding) / total, 2) + " of the boot\n";
    // The goal is judged on the exact share, not the printed one: 0.019996 shows as 2.00 % and
    // still counts as met.
    text += "- everything but decoding: " + grouped(rest) + " instructions, " + percent(rest_share, 2) +
            " of the boot (goal: under 2 %: " + (rest_share < 0.02 ? "met" : "missed") + ")\n\n";

    // Works on a copy, as the boot's result is const here and its list stays in address order.
    std::vector<routine> ran;
    for (const routine& r : b.routines) {
        if (r.instructions != 0) ran.push_back(r);
    }
    // The stable sort leaves routines with equal counts in the address order that routines_of gave
    // them, so the table comes out the same from run to run.
    std::stable_sort(ran.begin(), ran.end(),
                     [](const routine& a, const routine& x) { return a.instructions > x.instructions; });
    table detail({"routine", "phase", "code bytes", "instructions", "share of the boot"}, "llrrr");
    for (const routine& r : ran) {
        detail.add({r.name, phase_name(r.group), grouped(r.bytes), grouped(r.instructions),
                    percent(static_cast<double>(r.instructions) / total, 3)});
    }
    text += "Every routine that ran:\n\n" + detail.markdown() + "\n";
    c.out(text);
}

// One decoder build and its boot. The level is the compiler flag itself: it names the object file
// and is compared with the flag of the shipped build. loader_bytes is the offset of the stream in
// the image, which is what stands in front of it.
struct variant_row {
    std::string level;
    std::string object;
    uint32_t loader_bytes = 0;
    uint32_t decoder_bytes = 0;
    boot_result result;
};

void print_variants(context& c, const std::vector<variant_row>& rows) {
    if (rows.empty()) {
        return;
    }
    // The smallest size has to be known before the rule can be applied, since the 4 KiB allowance
    // is counted from it; hence two passes over the rows.
    uint32_t smallest = rows.front().loader_bytes;
    for (const auto& r : rows) smallest = std::min(smallest, r.loader_bytes);
    // Fewest decoding instructions per byte among those within 4 KiB of the smallest.
    const variant_row* pick = nullptr;
    // Reads the decoding phase, which is filled in only by a boot with counting; the kernel's size
    // is at least 1, so the division holds.
    auto per_byte = [](const variant_row& r) {
        return static_cast<double>(r.result.phase_instructions[static_cast<int>(phase::decoding)]) /
               r.result.kernel_bytes;
    };
    for (const auto& r : rows) {
        // With loaders of 20,000, 23,000 and 25,000 bytes, the first two may win and the third is
        // out however fast it is. The difference cannot wrap, as smallest is the minimum. A tie
        // keeps the earlier row, and the smallest loader itself qualifies, so pick is set after
        // the loop.
        if (r.loader_bytes - smallest <= 4096 && (pick == nullptr || per_byte(r) < per_byte(*pick))) pick = &r;
    }
    std::string text = "## Decoder builds\n\n";
    text += "LzmaDec.c with 32-bit counters, -march=74kc -mno-dsp, at each optimisation; the rest of the loader at "
            "-Os. The same stream booted with each loader object.\n\n";
    table t({"decoder", "object", "decoding instructions per output byte", "whole boot", "decoder code bytes",
             "loader bytes in front of the stream", "over the smallest"},
            "llrrrrr");
    for (const auto& r : rows) {
        t.add({r.level + (r.level == LOADER_BENCH_SHIPPED_DECODER ? " (shipped)" : ""), r.object,
               fixed(per_byte(r), 3), grouped(r.result.loader_instructions), grouped(r.decoder_bytes),
               grouped(r.loader_bytes), "+" + grouped(r.loader_bytes - smallest)});
    }
    text += t.markdown() + "\n";
    text += "- the rule: the fewest instructions per byte, unless that costs more than 4 KiB (4,096 bytes) of code "
            "over the smallest loader\n";
    // Compares the winner with the flag this build was configured with, so the line reports a
    // mismatch without changing the exit status.
    text += "- the rule picks: " + pick->level + "; the build ships " LOADER_BENCH_SHIPPED_DECODER +
            (pick->level == LOADER_BENCH_SHIPPED_DECODER ? " (as it should)" : " (the default should change)") +
            "\n\n";
    c.out(text);
}

void print_board(context& c, const std::vector<boot_row>& boots) {
    if (boots.empty()) {
        return;
    }
    std::string text = "## The emulated board's speed\n\n";
    table t({"boot", "instructions", "run s", "million instructions per second", "loading s"}, "lrrrr");
    for (const auto& b : boots) {
        // Speed uses the run's time alone; loading the executable has its own column. 300,000,000
        // instructions in 6 s give 50.0.
        t.add({b.what, grouped(b.result.loader_instructions), fixed(b.result.run_seconds, 2),
               fixed(static_cast<double>(b.result.loader_instructions) / b.result.run_seconds / 1e6, 1),
               fixed(b.result.load_seconds, 3)});
    }
    text += t.markdown() + "\n";
    c.out(text);
}

// A boot that went wrong is counted and reported but does not stop the run: the tables are still
// printed, and main turns the count into exit status 1.
void check_boot(context& c, const std::string& what, const boot_result& b) {
    if (!b.as_expected) {
        ++c.troubles;
        progress(what + ": " + b.problem);
    }
}

// An empty loader_object leaves the request's own default in place, which selects the shipped
// loader. The kind says whether the input is a kernel still to be compressed or a finished stream.
image_step::result build_image(const std::vector<uint8_t>& input, image_step::request::input_kind kind,
                               const std::string& loader_object = {}) {
    image_step::request r;
    r.kind = kind;
    r.input_name = "reference kernel";
    r.input = input;
    if (!loader_object.empty()) {
        r.tools.loader_object = loader_object;
    }
    return image_step::build(r);
}

// Phases, decoder builds and the board's speed: the boots.
void run_boots(context& c) {
    const options& o = c.chosen;
    if (!o.wants("phases") && !o.wants("variants") && !o.wants("board")) {
        return;
    }
    progress("compressing the reference kernel with the image step (" + load_note() + ")");
    // Compressed once for all the boots below. The result is kept whole because its executable,
    // link and facts are used by different sections.
    const image_step::result shipped = build_image(c.kernel.bytes, image_step::request::input_kind::kernel);
    std::vector<boot_row> boots;

    if (o.wants("phases") || o.wants("board")) {
        progress("booting the shipped loader, counting every routine");
        // One counted boot serves two sections: print_phases takes its counts and the board table
        // its speed with every routine as a region.
        boot_result counted = boot(shipped.executable, shipped.link, c.kernel.bytes, true);
        check_boot(c, "shipped loader", counted);
        if (o.wants("phases")) {
            print_phases(c, counted, shipped.facts);
        }
        boots.push_back({"shipped loader (" LOADER_BENCH_SHIPPED_DECODER "), every routine counted", counted});
    }
    if (o.wants("board")) {
        progress("booting the shipped loader as the tests do, without counting (" + load_note() + ")");
        // With counting off the phase counts are zero, so this result goes to the board's table
        // only, where it shows what the counting costs in speed.
        boot_result plain = boot(shipped.executable, shipped.link, c.kernel.bytes, false);
        check_boot(c, "shipped loader, plain", plain);
        boots.push_back({"shipped loader (" LOADER_BENCH_SHIPPED_DECODER "), no counting", plain});
    }
    if (o.wants("variants")) {
        // Cuts the compressed stream out of the shipped image: it starts at stream_offset and runs
        // to the end, so an image of 5,020,000 bytes with offset 20,000 leaves 5,000,000. Reusing
        // it saves a compression per level and gives each build the same bytes to decode.
        const std::vector<uint8_t> stream(shipped.link.image.begin() + shipped.link.stream_offset,
                                          shipped.link.image.end());
        std::vector<variant_row> rows;
        for (const char* level : {"-Os", "-O2", "-O3"}) {
            variant_row row;
            row.level = level;
            // Gives names such as "loader-O2.o", which must match the object files in
            // LOADER_BENCH_TARGET_DIR.
            row.object = std::string("loader") + level + ".o";
            progress("booting the loader with the decoder at " + row.level + " (" + load_note() + ")");
            const std::string path = std::string(LOADER_BENCH_TARGET_DIR) + "/" + row.object;
            const image_step::result built = build_image(stream, image_step::request::input_kind::stream, path);
            row.loader_bytes = built.link.stream_offset;
            // Uses this build's own link, since the decoder's size is the very thing that differs
            // between levels.
            row.decoder_bytes = decoder_code_bytes(built.link.loader);
            // Counting has to be on even when only the variants are asked for, because
            // print_variants compares the decoding phase.
            row.result = boot(built.executable, built.link, c.kernel.bytes, true);
            check_boot(c, row.object, row.result);
            // The result is copied here before the row is moved away in the next line; the other
            // way round, it would copy from an emptied object.
            boots.push_back({row.object + ", every routine counted", row.result});
            rows.push_back(std::move(row));
        }
        print_variants(c, rows);
    }
    // Comes last so that the table also holds the variants' boots when both sections run.
    if (o.wants("board")) {
        print_board(c, boots);
    }
}

// A program to compare with. The command is for the table's reader; what runs is arguments. An
// empty stdout_path is for a program that writes its file itself, and output_path is the file
// whose size is taken in either case.
struct peer {
    std::string name;
    std::string command;  // as a reader would type it
    std::vector<std::string> arguments;
    std::string stdout_path;
    std::string output_path;
};

std::vector<peer> find_peers(context& c) {
    std::vector<peer> peers;
    const std::string& kernel = c.kernel_path;
    // A full run throws when a program is missing, since the comparison would lack a column; a
    // quick pass notes it and goes on with whichever peers there are.
    if (const auto lzma_alone = find_program("lzma_alone")) {
        const std::string out = c.chosen.work_dir + "/lzma_alone.lzma";
        // The switches give the same lc 1, lp 2 and pb 2 as the image step, and -d23 a dictionary
        // of 2^23 bytes, 8 MiB.
        peers.push_back({"lzma_alone", "lzma_alone e KERNEL OUT -lc1 -lp2 -pb2 -d23",
                         {*lzma_alone, "e", kernel, out, "-lc1", "-lp2", "-pb2", "-d23"}, "", out});
    } else if (!c.chosen.smoke) {
        throw std::runtime_error("lzma_alone is not installed (Debian's lzma-alone; setup.sh installs it)");
    } else {
        progress("lzma_alone not installed: skipped");
    }
    if (const auto xz = find_program("xz")) {
        // xz writes to standard output here, so the file that catches it is also the file that is
        // measured.
        const std::string out = c.chosen.work_dir + "/xz.lzma";
        peers.push_back({"xz", "xz --format=lzma --lzma1=preset=9e,lc=1,lp=2,pb=2 --stdout KERNEL > OUT",
                         {*xz, "--format=lzma", "--lzma1=preset=9e,lc=1,lp=2,pb=2", "--stdout", kernel}, out, out});
    } else if (!c.chosen.smoke) {
        throw std::runtime_error("xz is not installed (Debian's xz-utils; setup.sh installs it)");
    } else {
        progress("xz not installed: skipped");
    }
    return peers;
}

// Entry i of wall and of cpu belong to the same run. bytes is overwritten by each run, so it holds
// the size of the latest.
struct timing {
    std::vector<double> wall;
    std::vector<double> cpu;
    uint64_t bytes = 0;
};

// A failed run adds nothing to the timing, only to the troubles, so the lists can end up shorter
// than the number of rounds; callers check the length before pairing entries.
bool run_peer(context& c, const peer& p, timing& t) {
    // Removes the last round's output first. Otherwise a peer that wrote nothing yet returned 0
    // would be credited with the old file; now file_bytes comes back negative and the run counts
    // as failed.
    std::remove(p.output_path.c_str());
    const program_run run = run_program(p.arguments, p.stdout_path);
    const int64_t bytes = file_bytes(p.output_path);
    if (run.status != 0 || bytes < 0) {
        ++c.troubles;
        progress(p.name + " failed with status " + std::to_string(run.status));
        return false;
    }
    t.wall.push_back(run.wall_seconds);
    t.cpu.push_back(run.cpu_seconds);
    t.bytes = static_cast<uint64_t>(bytes);
    return true;
}

// std::clock covers this process, not the programs it starts. That suits the image step, which
// runs in-process; the peers' CPU time comes from run_program.
double process_cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void run_encoders(context& c) {
    if (!c.chosen.wants("encoders")) {
        return;
    }
    // Looked up before the first round, so a missing program ends the run before any time is spent
    // on measuring.
    const std::vector<peer> peers = find_peers(c);
    timing ours;
    std::vector<timing> theirs(peers.size());
    const double load_before = load_average();
    // The image step and the peers take turns within a round, so a slow spell of the host tends to
    // hit neighbouring runs alike and mostly cancels out in their ratio.
    for (int round = 1; round <= c.chosen.rounds; ++round) {
        std::string line = "encoders, round " + std::to_string(round) + " of " + std::to_string(c.chosen.rounds) + ":";
        progress(line + " the image step (" + load_note() + ")");
        // Both clocks start after the progress message and are read right after the build, so
        // neither output nor load readings are in the figures.
        const double cpu_start = process_cpu_seconds();
        const auto start = clock_type::now();
        const image_step::result built = build_image(c.kernel.bytes, image_step::request::input_kind::kernel);
        ours.wall.push_back(seconds_since(start));
        ours.cpu.push_back(process_cpu_seconds() - cpu_start);
        ours.bytes = built.facts.stream_bytes;
        line += " image step " + fixed(ours.wall.back(), 2) + " s";
        for (size_t i = 0; i < peers.size(); ++i) {
            progress(line + "; " + peers[i].name + " (" + load_note() + ")");
            // Only a successful run has a new last entry; after a failure back() would be a
            // previous round's time, or there would be none at all.
            if (run_peer(c, peers[i], theirs[i])) {
                line += ", " + peers[i].name + " " + fixed(theirs[i].wall.back(), 2) + " s";
            }
        }
        progress(line);
    }
    const double load_after = load_average();

    const timing* alone = nullptr;
    for (size_t i = 0; i < peers.size(); ++i) {
        // Points into theirs, which has had its final size since before the rounds, so the pointer
        // stays good. It stays null when lzma_alone is absent or no run of it succeeded, and the
        // columns against it are then blank.
        if (peers[i].name == "lzma_alone" && !theirs[i].wall.empty()) alone = &theirs[i];
    }
    // Each round's lzma_alone time over the same round's time of the others.
    auto pairs = [&](const timing& x) {
        std::vector<double> ratios;
        // Entry r means the same round in both lists only while neither has lost a run. When the
        // lengths differ, no ratios are formed.
        if (alone != nullptr && alone->wall.size() == x.wall.size()) {
            for (size_t r = 0; r < x.wall.size(); ++r) ratios.push_back(alone->wall[r] / x.wall[r]);
        }
        return ratios;
    };
    std::string text = "## The image step against lzma_alone and xz\n\n";
    const std::string settings = describe_search(lzma_alone::default_match_search());
    text += "The reference kernel, " + rounds_text(c.chosen.rounds) +
            ", each running the image step, then each peer in turn. The image step is image_step::build in the "
            "benchmark's own process: compression with the encoder's settings (liblzma's preset 9e" +
            (settings == "9e" ? std::string(" as it is") : " with " + settings) +
            "; lc 1, lp 2, pb 2, 8 MiB dictionary), two links of the loader, the executable. Stream bytes include "
            "the 13-byte header; for the peers, the size of their output file. The speed-up is lzma_alone's time "
            "over the other's in the same round: the median of the rounds, and their range. Load average " +
            fixed(load_before, 2) + " before, " + fixed(load_after, 2) + " after.\n\n";
    table t({"encoder", "command", "stream bytes", "size / lzma_alone's", "wall s, median", "wall s, each round",
             "lzma_alone's wall / this", "CPU s, median"},
            "llrrrrrr");
    auto add = [&](const std::string& name, const std::string& command, const timing& x) {
        t.add({name, command, grouped(x.bytes),
               alone != nullptr ? fixed(static_cast<double>(x.bytes) / alone->bytes, 5) : "",
               fixed(median(x.wall), 2), seconds_list(x.wall), pair_ratios(pairs(x)), fixed(median(x.cpu), 2)});
    };
    add("image step", "loader-image KERNEL -o OUT (in-process)", ours);
    for (size_t i = 0; i < peers.size(); ++i) {
        // A peer without one successful run gets no row, rather than one with zero times.
        if (!theirs[i].wall.empty()) add(peers[i].name, peers[i].command, theirs[i]);
    }
    text += t.markdown() + "\n";
    if (alone != nullptr) {
        // As with the speed below, the exact value is judged: 1.001004 prints as 1.00100 but
        // misses the goal.
        const double size_ratio = static_cast<double>(ours.bytes) / alone->bytes;
        const double speed = median(pairs(ours));
        text += "- size: " + grouped(ours.bytes) + " against lzma_alone's " + grouped(alone->bytes) + ", ratio " +
                fixed(size_ratio, 5) + " (goal: at most 1.00100: " + (size_ratio <= 1.001 ? "met" : "missed") + ")\n";
        // The three figures can differ. With lzma_alone at 10, 20 and 30 s and the image step at
        // 5, 5 and 10 s, the round ratios are 2, 4 and 3, so their median is 3; the medians give
        // 20 / 5 = 4 and the fastest rounds 10 / 5 = 2. The goal uses the first.
        text += "- speed: lzma_alone takes " + fixed(speed, 2) + " times as long as the image step, the median of "
                "the rounds (goal: at least 1.80: " + (speed >= 1.8 ? "met" : "missed") + "); medians of the times " +
                fixed(median(alone->wall) / median(ours.wall), 2) + ", fastest rounds " +
                fixed(fastest(alone->wall) / fastest(ours.wall), 2) + "\n\n";
    }
    c.out(text);
}

void run_searches(context& c) {
    if (c.chosen.searches.empty()) {
        return;
    }
    // Unlike in find_peers, lzma_alone is optional here: without it the settings are still timed,
    // and the columns that need it stay blank.
    const auto lzma_alone_path = find_program("lzma_alone");
    std::vector<peer> reference;
    if (lzma_alone_path) {
        const std::string out = c.chosen.work_dir + "/lzma_alone.lzma";
        reference.push_back({"lzma_alone", "", {*lzma_alone_path, "e", c.kernel_path, out, "-lc1", "-lp2", "-pb2",
                                                "-d23"}, "", out});
    }
    // lzma_alone runs before every few settings, and each setting is paired
    // with the lzma_alone run just before it; the order of the settings turns
    // by one each round, so that none is always measured late.
    constexpr size_t kSettingsPerReference = 4;
    // At least 1 because of the early return above, which the remainder by n below depends on.
    const size_t n = c.chosen.searches.size();
    std::vector<timing> times(n);
    std::vector<std::vector<double>> ratios(n);
    timing alone;
    const double load_before = load_average();
    for (int round = 1; round <= c.chosen.rounds; ++round) {
        const std::string name = "settings, round " + std::to_string(round) + " of " + std::to_string(c.chosen.rounds);
        // Starts anew each round, and k = 0 runs lzma_alone first, so no setting is paired with a
        // time from the round before.
        double reference_seconds = 0;
        for (size_t k = 0; k < n; ++k) {
            // With 23 settings, lzma_alone runs before positions 0, 4, 8, 12, 16 and 20, six times
            // a round, so its own list has more entries than there are rounds.
            if (!reference.empty() && k % kSettingsPerReference == 0) {
                progress(name + ": lzma_alone (" + load_note() + ")");
                // A failed run yields 0, and the settings up to the next reference get no ratio
                // instead of one against an outdated time.
                reference_seconds = run_peer(c, reference.front(), alone) ? alone.wall.back() : 0;
            }
            // k is the position in the round and i the setting measured there. With five settings,
            // round 2 runs 1, 2, 3, 4, 0. Results are stored under i, so the table keeps the order
            // given.
            const size_t i = (k + static_cast<size_t>(round - 1)) % n;
            lzma_alone::encoder_options e;
            // The text has already passed parse_options, so it is known to parse at this point.
            e.search = parse_search(c.chosen.searches[i]);
            progress(name + ": " + describe_search(e.search) + " (" + load_note() + ")");
            const auto start = clock_type::now();
            const std::vector<uint8_t> stream = lzma_alone::compress(c.kernel.bytes, e);
            // The wall time is read straight after the compression; the stream is kept only for
            // its size.
            times[i].wall.push_back(seconds_since(start));
            times[i].bytes = stream.size();
            if (reference_seconds > 0) {
                ratios[i].push_back(reference_seconds / times[i].wall.back());
            }
        }
    }
    const double load_after = load_average();
    const bool with_alone = !alone.wall.empty();
    std::string text = "## Encoder settings\n\n";
    text += "Compression alone (lzma_alone::compress, no links), lc 1, lp 2, pb 2, 8 MiB dictionary, each setting "
            "a change of liblzma's preset 9e; " + rounds_text(c.chosen.rounds) + ". lzma_alone runs before every " +
            std::to_string(kSettingsPerReference) +
            " settings; the speed-up is its time over the time of a setting run right after it: the median of the "
            "rounds, and their range. Load average " + fixed(load_before, 2) + " before, " + fixed(load_after, 2) +
            " after.\n\n";
    table t({"settings", "stream bytes", "size / lzma_alone's", "wall s, median", "wall s, each round",
             "lzma_alone's wall / this", "both goals", "reproduce"},
            "lrrrrrll");
    if (with_alone) {
        // lzma_alone is its own yardstick, so both ratios are constants.
        t.add({"lzma_alone -lc1 -lp2 -pb2 -d23", grouped(alone.bytes), "1.00000", fixed(median(alone.wall), 2),
               seconds_list(alone.wall), "1.00", "", "(in every --search run)"});
    }
    for (size_t i = 0; i < n; ++i) {
        // Parsing and describing again gives the normalised spelling, which --search accepts. The
        // last column is therefore a command that can be typed as it stands.
        const std::string settings = describe_search(parse_search(c.chosen.searches[i]));
        std::string size_ratio, goals;
        if (with_alone) {
            const double r = static_cast<double>(times[i].bytes) / alone.bytes;
            const double x = median(ratios[i]);
            size_ratio = fixed(r, 5);
            // Size is tested first, then speed. A size ratio of 1.0005 at 1.6 times the speed is
            // "too slow", 1.0020 at 2.0 times is "too large", and 1.0020 at 1.6 times is
            // "neither".
            goals = r <= 1.001 && x >= 1.8 ? "met" : r <= 1.001 ? "too slow" : x >= 1.8 ? "too large" : "neither";
        }
        t.add({settings, grouped(times[i].bytes), size_ratio, fixed(median(times[i].wall), 2),
               seconds_list(times[i].wall), pair_ratios(ratios[i]), goals, "loader-bench --search " + settings});
    }
    text += t.markdown() + "\n";
    c.out(text);
}

// Linux on QEMU's Malta board, through the loader and from its own ELF file.
void run_malta(context& c) {
    // In a build without MALTA_DIR nothing follows this test, and the section cannot be chosen
    // there because kSections does not offer it.
    if (!c.chosen.wants("malta")) {
        return;
    }
#ifdef MALTA_DIR
    // Inside this function the name hides bench::boot, the emulated board's boot, which is not
    // used here.
    struct boot {
        std::string name;
        std::string file;
        std::vector<double> to_banner;  // QEMU's start to Linux's first line, each round
        std::vector<double> to_end;     // to QEMU's own end after the panic
    };
    // The positions matter: 0 is the loader and 1 the kernel's own file, and the ratios and
    // differences below are taken as the first against the second.
    std::vector<boot> boots = {{"through the loader", MALTA_DIR "/loader.elf", {}, {}},
                               {"the kernel's own ELF", MALTA_DIR "/vmlinux", {}, {}}};
    const std::string banner = malta::kLinuxBanner;
    const std::string dir = c.chosen.work_dir + "/malta";
    // The return value is not looked at, because the directory is usually there from an earlier
    // run.
    mkdir(dir.c_str(), 0755);
    std::vector<double> ratios, end_ratios;  // through the loader over from the own ELF, each round
    const double load_before = load_average();
    for (int round = 1; round <= c.chosen.rounds; ++round) {
        // Indexed by the boot, not by the turn it ran in, so the ratio has the same direction in
        // every round.
        double seconds[2] = {0, 0};
        double end_seconds[2] = {0, 0};
        // The order turns each round, so that neither is always second.
        for (int k = 0; k < 2; ++k) {
            // Round 1 runs 0 then 1, round 2 runs 1 then 0, and so on in alternation.
            const int i = (k + round - 1) % 2;
            boot& b = boots[static_cast<size_t>(i)];
            progress("malta, round " + std::to_string(round) + " of " + std::to_string(c.chosen.rounds) + ": " +
                     b.name + " (" + load_note() + ")");
            malta::run_settings s;
            s.qemu = MALTA_QEMU;
            s.kernel = b.file;
            s.directory = dir;
            s.ram_mib = MALTA_RAM_MIB;
            // The time of this one mark comes back as mark_seconds[0], which is the figure
            // compared between the two boots.
            s.marks = {{malta::port::ttys0, banner}};
            const malta::run_result r = malta::run(s);
            // Three things make the boot count: QEMU stopped on its own, the banner was seen, and
            // the serial text has the root-fs panic. Testing the mark here is also what allows it
            // to be dereferenced below.
            if (!r.ended_by_itself || !r.mark_seconds[0] ||
                r.ttys0.find(malta::kRootFsPanic) == std::string::npos) {
                ++c.troubles;
                progress(b.name + ": not the boot to the root-fs panic that was expected\n" + malta::describe(r));
                // Gives up the whole section without a table, since a round with one boot missing
                // has no ratio. The trouble is counted, so the exit status still tells.
                return;
            }
            seconds[i] = *r.mark_seconds[0];
            end_seconds[i] = r.seconds;
            b.to_banner.push_back(*r.mark_seconds[0]);
            b.to_end.push_back(r.seconds);
        }
        // Formed after both boots of the round, whichever came first.
        ratios.push_back(seconds[0] / seconds[1]);
        end_ratios.push_back(end_seconds[0] / end_seconds[1]);
    }
    const double load_after = load_average();

    std::string text = "## QEMU's Malta board: Linux through the loader\n\n";
    text += "Linux 6.1 for Malta (Debian's linux-source-6.1, malta_defconfig, big-endian, linked at 0x80060000), "
            "booted by qemu-system-mips -M malta -cpu 74Kf -m " + std::to_string(MALTA_RAM_MIB) +
            " to its root-fs panic, " + rounds_text(c.chosen.rounds) +
            ", the two boots alternating. The time runs from QEMU's start to Linux's first line on ttyS0 "
            "(\"" + banner + "\"). QEMU is no 74Kc: it translates MIPS code for this host and times nothing as a "
            "board would, so the figures say what the loader costs against the kernel's own start in this "
            "emulator, not on a board. Load average " + fixed(load_before, 2) + " before, " + fixed(load_after, 2) +
            " after.\n\n";
    table t({"boot", "file", "bytes", "to the banner, s, median", "each round", "to QEMU's end, s, median"},
            "llrrrr");
    for (const boot& b : boots) {
        t.add({b.name, b.file, grouped(static_cast<uint64_t>(file_bytes(b.file))), fixed(median(b.to_banner), 2),
               seconds_list(b.to_banner), fixed(median(b.to_end), 2)});
    }
    text += t.markdown() + "\n";
    // Banners at 6.0 s through the loader and 4.0 s without give a ratio of 1.50 and a difference
    // of 2.00 s. The ratio pairs the boots of a round, while the difference is between the two
    // medians.
    text += "- through the loader, the banner comes " + pair_ratios(ratios) + " times as late as from the "
            "kernel's own ELF (the median of the rounds' ratios, and their range), " +
            fixed(median(boots[0].to_banner) - median(boots[1].to_banner), 2) + " s later in the medians\n";
    text += "- the whole boot to the panic takes " + pair_ratios(end_ratios) + " times as long, " +
            fixed(median(boots[0].to_end) - median(boots[1].to_end), 2) + " s more in the medians\n\n";
    c.out(text);
#endif
}

}  // namespace

// Parses the options in a try block of its own, so that only a usage error leads to status 2, then
// makes the kernel and runs the sections in a fixed order. Each section function returns at once
// when it was not asked for.
int main(int argc, char** argv) {
    options o;
    try {
        o = parse_options(argc, argv);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "loader-bench: %s\nTry 'loader-bench --help'.\n", e.what());
        return 2;
    }
    try {
        // Has to come before the report, which opens its file in this directory. mkdir creates one
        // level only, so the parent must exist; a directory that is already there is left as it
        // is.
        mkdir(o.work_dir.c_str(), 0755);
        report out(o.work_dir + "/results.md");
        context c{o, out, {}, {}, 0};
        const auto start = clock_type::now();
        out("# loader-bench\n\n`" + o.command_line + "`: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
            " processors, " + load_note() + " at the start.\n\n");

        if (o.needs_reference_kernel()) {
            progress("making the reference kernel");
            c.kernel = make_reference_kernel(o.kernel_bytes);
            // A shortened kernel gets its length into the file name, so a quick pass does not
            // overwrite the full kernel in the same work directory.
            c.kernel_path = o.work_dir + (o.kernel_bytes == kReferenceKernelBytes
                                              ? std::string("/reference-kernel.bin")
                                              : "/reference-kernel-first-" + std::to_string(o.kernel_bytes) + ".bin");
            // The kernel is written out because the peers are separate programs that read it from
            // a path; the image step and the boots use the bytes in memory.
            std::ofstream file(c.kernel_path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(c.kernel.bytes.data()),
                       static_cast<std::streamsize>(c.kernel.bytes.size()));
            // A stream keeps its error state, so this one test also catches a failed open or
            // write. Without it the peers could be timed on a truncated kernel.
            if (!file.flush()) {
                throw std::runtime_error("cannot write " + c.kernel_path);
            }
            progress("reference kernel: " + std::to_string(c.kernel.bytes.size()) + " bytes, SHA-256 " +
                     c.kernel.sha256);
        }
        if (o.wants("kernel")) {
            print_kernel(c);
        }
        run_boots(c);
        run_encoders(c);
        run_searches(c);
        run_malta(c);
        out("Finished in " + fixed(seconds_since(start), 1) + " s, " + load_note() + " at the end.\n");
        // Looked at only after the tables are out, so a run with troubles still leaves its results
        // behind and differs in the exit status.
        if (c.troubles != 0) {
            std::fprintf(stderr, "loader-bench: %d boots or peer runs went wrong\n", c.troubles);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "loader-bench: %s\n", e.what());
        return 3;
    }
}
