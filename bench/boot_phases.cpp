/*
 * Turns the linked loader's symbol table into address ranges with a phase each, hands them to the
 * emulated board as counting regions, runs one boot and adds the counts up per phase. Ranges and
 * regions share one order, so the board's counters are read back by index, and what no range
 * claims is found by subtraction from the board's total. Afterwards the way the run ended, the
 * console text and the kernel in the board's memory are compared with what is expected, and the
 * first mismatch becomes the result's problem text.
 */
#include "bench/boot_phases.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "board/board.hpp"
#include "startup/memory_map.hpp"

namespace bench {

namespace {

// Taken from a run address, this gives the load address of the same byte. Unsigned arithmetic
// wraps consistently, so the result is right whichever of the two addresses is higher.
constexpr uint32_t kLoadOffset = memory_map::kRunAddress - memory_map::kLoadAddress;
// An ELF symbol keeps its type in the low four bits of its info byte; 2 is a function.
constexpr uint8_t kSymbolFunction = 2;

// "void console_printf<unsigned int>(char const*, unsigned int)" and
// "(anonymous namespace)::halt_after_message()" become "console_printf" and
// "halt_after_message"; a C name stays as it is, clone suffixes and all.
std::string plain_name(const std::string& symbol) {
    int status = 0;
    // Given no buffer, the demangler allocates its result with malloc, hence std::free as the
    // deleter. A plain C name makes it set a nonzero status, and the symbol is then returned
    // unchanged.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status != 0 || !demangled) {
        return symbol;
    }
    std::string name = demangled.get();
    name = name.substr(0, name.find('('));
    if (!name.empty() && name.back() == '>') {
        int depth = 0;
        size_t i = name.size();
        // Walks back from the last '>' to its matching '<', so nested template arguments go as
        // one: "void console_printf<unsigned int>" is cut to "void console_printf". With no match,
        // i wraps past zero to the largest value and substr keeps the whole name.
        while (i-- > 0) {
            depth += name[i] == '>' ? 1 : name[i] == '<' ? -1 : 0;
            if (depth == 0) {
                break;
            }
        }
        name = name.substr(0, i);
    }
    // What stands before the last space or colon is return type and scope. The template arguments
    // must be gone by now, since they can hold spaces and colons themselves.
    const size_t last = name.find_last_of(" :");
    return last == std::string::npos ? name : name.substr(last + 1);
}

// The name, or the name with a compiler's clone suffix (".part.0", ".isra.0").
bool is(const std::string& name, const char* routine) {
    const std::string r = routine;
    // rfind from position 0 tests for a prefix. The dot in it keeps longer names apart:
    // "decode_stream.part.0" matches decode_stream, "decode_stream_end" does not.
    return name == r || name.rfind(r + ".", 0) == 0;
}

// Works on the output of plain_name. A routine that no list names falls to phase::other without an
// error, so renaming one in the loader moves its instructions there until the list here follows.
phase group_of(const std::string& name) {
    for (const char* r : {"next_stream_byte", "read_stream_header", "accept_stream_properties", "LzmaProps_Decode",
                          "set_up_decoder"}) {
        if (is(name, r)) return phase::header;
    }
    if (is(name, "lzma_decode") || is(name, "decode_stream") || is(name, "memcpy") || name.rfind("LzmaDec", 0) == 0) {
        return phase::decoding;
    }
    if (is(name, "flush_cache_range")) return phase::kernel_maintenance;
    for (const char* r : {"console_printf", "lp_Print", "format_number", "console_write", "uart_put_byte",
                          "uart_read_line_status", "uart_write_transmit", "fatal_overlong_piece"}) {
        if (is(name, r)) return phase::console;
    }
    if (is(name, "boot_kernel") || is(name, "halt_after_message")) return phase::boot_kernel;
    return phase::other;
}

uint32_t required_symbol(const elf32::file& loader, const char* name) {
    const auto value = loader.symbol_value(name);
    if (!value) {
        throw std::runtime_error(std::string("the linked loader has no symbol ") + name +
                                 " (start-up's steps are found by its labels)");
    }
    return *value;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can point at a phase without a
// name.
const char* phase_name(phase p) {
    switch (p) {
        case phase::startup_copy: return "start-up: the copy";
        case phase::startup_maintenance: return "start-up: cache maintenance over the copy";
        case phase::startup_rest: return "start-up: the rest";
        case phase::header: return "the header";
        case phase::decoding: return "the decoding";
        case phase::kernel_maintenance: return "cache maintenance over the kernel";
        case phase::console: return "the console";
        case phase::boot_kernel: return "boot_kernel itself";
        case phase::other: break;
    }
    return "everything else";
}

// These texts are kept by hand beside the lists in group_of; moving a routine to another phase
// means changing both.
const char* phase_members(phase p) {
    switch (p) {
        case phase::startup_copy: return "copy_image up to maintain_copy (one word a step)";
        case phase::startup_maintenance: return "maintain_copy up to zero_data_area (one line a step, then sync)";
        case phase::startup_rest: return "CP0 set-up, position test, zeroing, stack, jump";
        case phase::header:
            return "next_stream_byte, read_stream_header, accept_stream_properties, LzmaProps_Decode, set_up_decoder";
        case phase::decoding: return "lzma_decode, decode_stream, LzmaDec_*, memcpy";
        case phase::kernel_maintenance: return "flush_cache_range";
        case phase::console:
            return "console_printf, lp_Print, format_number, console_write, uart_put_byte, the port accessors";
        case phase::boot_kernel: return "boot_kernel, halt_after_message";
        case phase::other: break;
    }
    return "jump_to_kernel, halt, code outside every symbol";
}

std::vector<routine> routines_of(const elf32::file& loader) {
    const uint32_t startup = required_symbol(loader, "startup");
    const uint32_t copy = required_symbol(loader, "copy_image");
    const uint32_t maintain = required_symbol(loader, "maintain_copy");
    const uint32_t zero = required_symbol(loader, "zero_data_area");
    uint32_t startup_end = 0;
    std::vector<routine> routines;
    for (const elf32::symbol& s : loader.symbols()) {
        // A symbol of size zero would make an empty region, so it is left out along with data and
        // labels.
        if ((s.info & 0xf) != kSymbolFunction || s.size == 0) {
            continue;
        }
        if (s.name == "startup") {
            // The whole of startup is not listed itself; the four pieces below take its place. If
            // no sized function of that name turns up, the end stays 0 and the order check fails.
            startup_end = s.value + s.size;
            continue;
        }
        const std::string name = plain_name(s.name);
        routines.push_back({name, group_of(name), s.value, s.size});
    }
    // The piece sizes are unsigned differences of neighbouring labels; out of order, one would
    // wrap to almost 4 GiB.
    if (!(startup < copy && copy < maintain && maintain < zero && zero < startup_end)) {
        throw std::runtime_error("start-up's labels copy_image, maintain_copy and zero_data_area are not in order");
    }
    // Start-up runs where the firmware loaded it.
    auto loaded = [](uint32_t run) { return run - kLoadOffset; };
    // Only the start addresses are moved; the sizes are the same at both places. With labels at
    // offsets 0, 0x40, 0x60 and 0x90 and the end at 0xc0, the pieces take 0x40, 0x20, 0x30 and
    // 0x30 bytes, the first and last both counted as startup_rest.
    routines.push_back({"startup (to copy_image)", phase::startup_rest, loaded(startup), copy - startup});
    routines.push_back({"startup: copy_image", phase::startup_copy, loaded(copy), maintain - copy});
    routines.push_back({"startup: maintain_copy", phase::startup_maintenance, loaded(maintain), zero - maintain});
    routines.push_back({"startup: zero_data_area", phase::startup_rest, loaded(zero), startup_end - zero});
    std::sort(routines.begin(), routines.end(),
              [](const routine& a, const routine& b) { return a.address < b.address; });
    return routines;
}

uint32_t decoder_code_bytes(const elf32::file& loader) {
    uint32_t bytes = 0;
    for (const elf32::symbol& s : loader.symbols()) {
        // Matches the symbol as linked, without demangling. The prefix is wider than group_of's
        // "LzmaDec": LzmaProps_Decode counts here although its phase is the header, and memcpy
        // does not.
        if ((s.info & 0xf) == kSymbolFunction && s.name.rfind("Lzma", 0) == 0) {
            bytes += s.size;
        }
    }
    return bytes;
}

boot_result boot(const std::vector<uint8_t>& executable, const loader_link::linked& linked,
                 const std::vector<uint8_t>& kernel, bool count_routines) {
    boot_result r;
    r.kernel_bytes = static_cast<uint32_t>(kernel.size());
    board::settings settings;
    settings.kernel_budget = 0;  // stop at the jump: the reference kernel is no program
    if (count_routines) {
        // Without counting the list stays empty, so the loop after the run does nothing and the
        // phase counts remain zero.
        r.routines = routines_of(linked.loader);
        for (const routine& x : r.routines) {
            settings.regions.push_back({x.name, x.address, x.address + x.bytes});
        }
    }
    board::machine machine(settings);
    const auto load_start = std::chrono::steady_clock::now();
    machine.load_elf(executable);
    r.load_seconds = seconds_since(load_start);
    const auto run_start = std::chrono::steady_clock::now();
    const board::trace t = machine.run();
    r.run_seconds = seconds_since(run_start);

    r.loader_instructions = t.loader_instructions;
    r.console_bytes = t.console.size();
    uint64_t counted = 0;
    for (size_t i = 0; i < r.routines.size(); ++i) {
        r.routines[i].instructions = t.region_instructions[i];
        r.phase_instructions[static_cast<int>(r.routines[i].group)] += t.region_instructions[i];
        counted += t.region_instructions[i];
    }
    if (count_routines) {
        // Instructions outside every range join those of unlisted routines: of 1,000 executed with
        // 940 counted, 60 are added here. The phases then sum to the loader's total, which the
        // tables rely on.
        r.phase_instructions[static_cast<int>(phase::other)] += t.loader_instructions - counted;
    }
    for (const board::cache_event& e : t.cache) {
        // Events of other kinds or operations are passed over. The program counter tells the two
        // users apart: below the run address it is start-up, still running where it was loaded.
        if (e.what == board::cache_event::kind::cache && e.operation == 0x15) {
            (e.pc < memory_map::kRunAddress ? r.copy_lines : r.kernel_lines) += 1;
        }
    }

    const std::string ending = "Starting kernel at 80060000...\n\r\n\r";
    // The console and memory are judged only once the kernel was entered at its address. The
    // length test comes before the compare because the subtraction there would wrap on a console
    // shorter than the ending.
    if (t.end != board::outcome::kernel_entered || t.kernel_entry != memory_map::kKernelAddress) {
        r.problem = "the boot did not reach the kernel: " + board::describe(t);
    } else if (t.console.find("Decompressing kernel... done!\n\r") == std::string::npos ||
               t.console.size() < ending.size() ||
               t.console.compare(t.console.size() - ending.size(), ending.size(), ending) != 0) {
        r.problem = "unexpected console: " + t.console;
    } else if (machine.read(memory_map::kKernelAddress, r.kernel_bytes) != kernel) {
        r.problem = "the decoded kernel differs from the reference kernel";
    }
    r.as_expected = r.problem.empty();
    return r;
}

}  // namespace bench
