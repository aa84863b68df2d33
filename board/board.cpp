// The emulated board on libunicorn.
//
// Speed matters: a full boot runs hundreds of millions of instructions, so no
// hook fires per instruction. One block hook counts instructions (a block's
// size / 4) and spots the three ends of a run: the jump into the kernel, a
// halt and an exhausted budget. Code hooks sit only on the addresses of the
// loader's own cache, sync, mtc0 and mfc0 instructions, found by scanning the
// loaded image, and on the snapshot addresses. The port is an MMIO page.
//
// What libunicorn does not model, the board does in those hooks: it records
// cache and sync instructions (which execute as no-ops), observes every
// coprocessor-0 write, and answers `mfc0 rt, Config` with its own Config
// value, since libunicorn reads and writes only Status and Config3.
#include "board/board.hpp"

#include <unicorn/unicorn.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "console/uart_registers.hpp"

namespace board {

namespace {

constexpr uint32_t kPhysicalMask = 0x1fffffffu;  // KSEG0 and KSEG1 map the low 512 MiB
constexpr uint32_t kSegmentBytes = 0x20000000u;
constexpr uint32_t kPageBytes = 0x1000u;
constexpr uint32_t kScanLimit = 64u << 10;
// The loader's console texts follow its code; the first of them ends the
// scan for hookable instructions, so text bytes are never taken for code.
constexpr std::string_view kEndOfLoaderCode = "fatal error in lp_Print!";
constexpr uint32_t kNeverReached = 0xffffffffu;  // uc_emu_start's "until": never an instruction address

constexpr uint32_t kConfigRegister = 16;

// --- Instruction fields (MIPS32 release 2) ---------------------------------

uint32_t opcode(uint32_t word) { return word >> 26; }
uint32_t rs(uint32_t word) { return (word >> 21) & 31; }
uint32_t rt(uint32_t word) { return (word >> 16) & 31; }
uint32_t rd(uint32_t word) { return (word >> 11) & 31; }
uint32_t funct(uint32_t word) { return word & 63; }
int32_t immediate(uint32_t word) { return static_cast<int16_t>(word & 0xffff); }

constexpr uint32_t kOpSpecial = 0x00, kOpRegimm = 0x01, kOpJ = 0x02, kOpBeq = 0x04, kOpAddi = 0x08,
                   kOpCop0 = 0x10, kOpCache = 0x2f;
constexpr uint32_t kCop0Mf = 0x00, kCop0Mt = 0x04;
constexpr uint32_t kFunctJr = 0x08, kFunctJalr = 0x09, kFunctSync = 0x0f, kFunctAdd = 0x20, kFunctSub = 0x22;

bool is_mtc0(uint32_t w) { return opcode(w) == kOpCop0 && rs(w) == kCop0Mt && (w & 0x7f8) == 0; }
bool is_mfc0(uint32_t w) { return opcode(w) == kOpCop0 && rs(w) == kCop0Mf && (w & 0x7f8) == 0; }
bool is_cache(uint32_t w) { return opcode(w) == kOpCache; }
bool is_sync(uint32_t w) { return opcode(w) == kOpSpecial && funct(w) == kFunctSync && (w & 0x03fff800) == 0; }
uint32_t cp0_select(uint32_t w) { return w & 7; }

// A branch to itself that cannot fall through: `b .` (beq r, r, -1) or `j .`.
bool is_halt(uint32_t word, uint32_t pc) {
    if (opcode(word) == kOpBeq && rs(word) == rt(word) && (word & 0xffff) == 0xffff) return true;
    if (opcode(word) == kOpJ) return (((pc + 4) & 0xf0000000u) | ((word & 0x03ffffffu) << 2)) == pc;
    return false;
}

// The loads and stores, with the bytes they move. lwl/lwr/swl/swr move up to
// four bytes and may be unaligned.
struct memory_instruction {
    bool load;
    bool store;
    uint32_t bytes;
    bool any_alignment;
};

memory_instruction classify_memory(uint32_t word) {
    switch (opcode(word)) {
        case 0x20: case 0x24: return {true, false, 1, true};   // lb, lbu
        case 0x21: case 0x25: return {true, false, 2, false};  // lh, lhu
        case 0x22: case 0x26: return {true, false, 4, true};   // lwl, lwr
        case 0x23: case 0x30: case 0x31: case 0x32: return {true, false, 4, false};  // lw, ll, lwc1, lwc2
        case 0x35: case 0x36: return {true, false, 8, false};  // ldc1, ldc2
        case 0x28: return {false, true, 1, true};              // sb
        case 0x29: return {false, true, 2, false};             // sh
        case 0x2a: case 0x2e: return {false, true, 4, true};   // swl, swr
        case 0x2b: case 0x38: case 0x39: case 0x3a: return {false, true, 4, false};  // sw, sc, swc1, swc2
        case 0x3d: case 0x3e: return {false, true, 8, false};  // sdc1, sdc2
        default: return {false, false, 0, false};
    }
}

bool is_trap(uint32_t w) {
    if (opcode(w) == kOpSpecial) return funct(w) >= 0x30 && funct(w) <= 0x36 && funct(w) != 0x35;
    if (opcode(w) == kOpRegimm) return rt(w) >= 0x08 && rt(w) <= 0x0e && rt(w) != 0x0d;
    return false;
}

bool overflows(uint32_t w, const std::array<uint32_t, 32>& gpr) {
    int64_t a = static_cast<int32_t>(gpr[rs(w)]);
    int64_t r;
    if (opcode(w) == kOpAddi) {
        r = a + immediate(w);
    } else if (opcode(w) == kOpSpecial && (funct(w) == kFunctAdd || funct(w) == kFunctSub) && (w & 0x7c0) == 0) {
        int64_t b = static_cast<int32_t>(gpr[rt(w)]);
        r = funct(w) == kFunctAdd ? a + b : a - b;
    } else {
        return false;
    }
    return r > INT32_MAX || r < INT32_MIN;
}

// libunicorn's exception numbers for MIPS (QEMU's), named for messages.
const char* exception_name(uint32_t number) {
    switch (number) {
        case 8: return "interrupt";
        case 12: return "address error on load or fetch";
        case 13: return "address error on store";
        case 15: return "bus error on fetch";
        case 17: return "syscall";
        case 18: return "breakpoint";
        case 19: return "coprocessor unusable";
        case 20: return "reserved instruction";
        case 21: return "integer overflow";
        case 22: return "trap";
        case 23: return "floating-point exception";
        case 25: return "TLB modified";
        case 26: return "TLB miss on load or fetch";
        case 27: return "TLB miss on store";
        case 28: return "bus error on load or store";
        default: return "exception";
    }
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

uint32_t big_endian_word(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint16_t big_endian_half(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
}

// Counts of executed instructions per region, with overlapping regions and
// blocks that straddle a boundary counted exactly: the address space is cut
// at every region boundary into spans, each with the regions that cover it.
class region_counter {
public:
    explicit region_counter(const std::vector<region>& regions) {
        std::vector<uint32_t> cuts;
        for (const region& r : regions) {
            cuts.push_back(r.start);
            cuts.push_back(r.end);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            span p{cuts[i], cuts[i + 1], {}};
            for (size_t k = 0; k < regions.size(); ++k) {
                if (regions[k].start <= p.start && p.end <= regions[k].end) p.regions.push_back(k);
            }
            if (!p.regions.empty()) spans_.push_back(std::move(p));
        }
    }

    bool empty() const { return spans_.empty(); }

    // Adds `sign` for every instruction address start + 4k in [start, end).
    void add(uint32_t start, uint64_t end, int64_t sign, std::vector<uint64_t>& counts) const {
        auto it = std::upper_bound(spans_.begin(), spans_.end(), start,
                                   [](uint32_t address, const span& p) { return address < p.end; });
        for (; it != spans_.end() && it->start < end; ++it) {
            const uint64_t low = std::max<uint64_t>(it->start, start);
            const uint64_t high = std::min<uint64_t>(it->end, end);
            if (low >= high) continue;
            const uint64_t n = (high - start + 3) / 4 - (low - start + 3) / 4;
            for (size_t k : it->regions) counts[k] += static_cast<uint64_t>(sign * static_cast<int64_t>(n));
        }
    }

private:
    struct span {
        uint32_t start;
        uint32_t end;
        std::vector<size_t> regions;
    };
    std::vector<span> spans_;
};

}  // namespace

struct machine::state {
    settings chosen;
    uc_engine* uc = nullptr;
    uint8_t* ram = nullptr;
    uint32_t uart_page = 0;   // physical address of the first MMIO page of the port
    uint32_t uart_pages = 0;  // its length in bytes

    bool loaded = false;
    bool ran = false;
    uint32_t entry = 0;
    std::vector<uint32_t> hooked;  // addresses of the loader's cache, sync, mtc0 and mfc0

    // The run.
    enum class phase { loader, kernel, over };
    phase now = phase::loader;
    bool reached_run_address = false;
    bool decided = false;  // the outcome is known; the run is being stopped
    uint32_t config = 0;
    uint32_t block_start = 0;
    uint64_t block_end = 0;
    uint32_t stores_in_block = 0;
    region_counter regions{{}};
    std::vector<bool> snapshot_taken;
    std::vector<uc_hook> hooks;
    trace result;

    ~state() {
        if (uc) uc_close(uc);
        if (ram) munmap(ram, chosen.ram_bytes);
    }

    // --- Memory --------------------------------------------------------------

    // The RAM byte behind a KSEG0 or KSEG1 address range, or null.
    uint8_t* ram_at(uint32_t address, uint32_t length) const {
        if (address < kKseg0 || address >= kKseg1 + kSegmentBytes) return nullptr;
        const uint32_t physical = address & kPhysicalMask;
        if (physical > chosen.ram_bytes || length > chosen.ram_bytes - physical) return nullptr;
        return ram + physical;
    }

    bool word_at(uint32_t address, uint32_t& word) const {
        const uint8_t* p = ram_at(address, 4);
        if (!p) return false;
        word = big_endian_word(p);
        return true;
    }

    // Where an image of `length` bytes may be placed at a KSEG0 address, or a
    // reason why not.
    std::string refuse_placement(uint32_t address, uint64_t length) const {
        if (address < kKseg0 || address >= kKseg1)
            return hex32(address) + " is not a KSEG0 address";
        const uint64_t physical = address - kKseg0;
        if (physical + length > chosen.ram_bytes) {
            return "[" + hex32(address) + ", " + hex32(static_cast<uint32_t>(address + length)) +
                   ") does not fit in RAM, which ends at " + hex32(kKseg0 + chosen.ram_bytes);
        }
        return {};
    }

    // Remembers the addresses of the loader's hookable instructions in an
    // image placed at `address`: at the load address, where start-up runs,
    // and at the same offset above the run address, where the rest runs.
    void scan(const uint8_t* image, uint32_t length, uint32_t address) {
        const uint8_t* end = image + length;
        const uint8_t* text = std::search(image, end, kEndOfLoaderCode.begin(), kEndOfLoaderCode.end());
        uint32_t limit = text != end ? static_cast<uint32_t>(text - image) : std::min(length, kScanLimit);
        for (uint32_t offset = 0; offset + 4 <= limit; offset += 4) {
            const uint32_t w = big_endian_word(image + offset);
            if (!(is_cache(w) || is_sync(w) || is_mtc0(w) || is_mfc0(w))) continue;
            hooked.push_back(address + offset);
            if (address != kRunAddress) hooked.push_back(kRunAddress + offset);
        }
    }

    // --- Registers -----------------------------------------------------------

    uint32_t reg(int id) const {
        uint32_t value = 0;
        uc_reg_read(uc, id, &value);
        return value;
    }
    uint32_t gpr(uint32_t n) const { return reg(UC_MIPS_REG_0 + static_cast<int>(n)); }
    void set_gpr(uint32_t n, uint32_t value) {
        if (n != 0) uc_reg_write(uc, UC_MIPS_REG_0 + static_cast<int>(n), &value);
    }
    std::array<uint32_t, 32> gprs() const {
        std::array<uint32_t, 32> values{};
        int ids[32];
        void* pointers[32];
        for (int i = 0; i < 32; ++i) {
            ids[i] = UC_MIPS_REG_0 + i;
            pointers[i] = &values[static_cast<size_t>(i)];
        }
        uc_reg_read_batch(uc, ids, pointers, 32);
        return values;
    }

    // --- Ends of a run -------------------------------------------------------

    void stop() {
        decided = true;
        uc_emu_stop(uc);
    }

    void note_loader_end() {
        result.status = reg(UC_MIPS_REG_CP0_STATUS);
        result.config = config;
    }

    // Counts [start, end) as executed (sign +1) or takes it back (-1).
    void count(uint32_t start, uint64_t end, int64_t sign) {
        if (end <= start) return;
        const int64_t n = sign * static_cast<int64_t>((end - start + 3) / 4);
        if (now == phase::loader) {
            result.loader_instructions += static_cast<uint64_t>(n);
            if (!regions.empty()) regions.add(start, end, sign, result.region_instructions);
        } else {
            result.kernel_instructions += static_cast<uint64_t>(n);
        }
    }

    // The block being executed stops at `pc` (not executed itself): the
    // block hook counted the block whole, so its rest is taken back. A pc
    // outside the block, or a misaligned one (a jump's target), cuts nothing.
    void cut_block_at(uint32_t pc) {
        if (pc % 4 != 0 || pc < block_start || pc >= block_end) return;
        count(pc, block_end, -1);
        block_end = pc;
    }

    void enter_kernel(uint32_t pc) {
        result.kernel_entry = pc;
        for (uint32_t i = 0; i < 4; ++i) result.kernel_arguments[i] = gpr(4 + i);
        result.console_at_kernel_entry = result.console.size();
        note_loader_end();
    }

    void on_block(uint32_t pc, uint32_t size) {
        if (decided) return;
        const uint64_t end = uint64_t{pc} + size;
        if (now == phase::loader) {
            if (pc == kKernelAddress && reached_run_address) {
                result.end = outcome::kernel_entered;
                enter_kernel(pc);
                if (chosen.kernel_budget == 0) {
                    result.stop_pc = pc;
                    now = phase::over;
                    stop();
                    return;
                }
                now = phase::kernel;
            } else {
                if (pc >= kRunAddress && pc < kKseg1) reached_run_address = true;
                uint32_t word = 0;
                if (word_at(pc, word) && is_halt(word, pc)) {
                    cut_block_at(pc);  // the halt's first pass may close the block before
                    take_snapshots_at(pc);
                    result.end = outcome::halted;
                    result.halt_pc = result.stop_pc = pc;
                    note_loader_end();
                    stop();
                    return;
                }
                if (result.loader_instructions + size / 4 > chosen.loader_budget) {
                    result.end = outcome::out_of_budget;
                    result.stop_pc = pc;
                    note_loader_end();
                    stop();
                    return;
                }
            }
        }
        if (now == phase::kernel) {
            uint32_t word = 0;
            if (word_at(pc, word) && is_halt(word, pc)) {
                cut_block_at(pc);
                take_snapshots_at(pc);
                result.kernel_halted = true;
                result.halt_pc = result.stop_pc = pc;
                stop();
                return;
            }
            if (result.kernel_instructions + size / 4 > chosen.kernel_budget) {
                result.stop_pc = pc;
                stop();
                return;
            }
        }
        block_start = pc;
        block_end = end;
        stores_in_block = 0;
        count(pc, end, +1);
    }

    // One of the loader's cache, sync, mtc0 or mfc0 instructions, about to
    // execute. The word is decoded again here: a hook may sit on an address
    // whose scanned bytes were data, or that the loader has since rewritten.
    void on_loader_instruction(uint32_t pc) {
        if (now != phase::loader || decided) return;
        uint32_t w = 0;
        if (!word_at(pc, w)) return;
        if (is_cache(w)) {
            const uint32_t address = gpr(rs(w)) + static_cast<uint32_t>(immediate(w));
            result.cache.push_back({cache_event::kind::cache, rt(w), address, pc});
        } else if (is_sync(w)) {
            result.cache.push_back({cache_event::kind::sync, 0, 0, pc});
        } else if (is_mtc0(w)) {
            const uint32_t value = gpr(rt(w));
            result.cp0_writes.push_back({rd(w), cp0_select(w), value, pc});
            if (rd(w) == kConfigRegister && cp0_select(w) == 0) config = value;
        } else if (is_mfc0(w) && rd(w) == kConfigRegister && cp0_select(w) == 0) {
            // Answer with the board's Config and go on after the instruction,
            // which counts as executed. Start-up never puts it in a delay slot.
            set_gpr(rt(w), config);
            cut_block_at(pc + 4);
            uint32_t next = pc + 4;
            uc_reg_write(uc, UC_MIPS_REG_PC, &next);
        }
    }

    // The run stops before the halt executes again, so its code hooks would
    // not fire: snapshots asked for at the halt are taken here.
    void take_snapshots_at(uint32_t pc) {
        for (size_t i = 0; i < chosen.snapshots.size(); ++i) {
            if (chosen.snapshots[i].pc == pc) on_snapshot(pc, i);
        }
    }

    void on_snapshot(uint32_t pc, size_t index) {
        if (snapshot_taken[index] || decided) return;
        snapshot_taken[index] = true;
        const snapshot_request& request = chosen.snapshots[index];
        snapshot taken{pc, gprs(), {}};
        if (request.memory_bytes) {
            const uint8_t* p = ram_at(request.memory_start, request.memory_bytes);
            taken.memory.assign(p, p + request.memory_bytes);
        }
        result.snapshots.push_back(std::move(taken));
    }

    // --- The port --------------------------------------------------------------

    uint64_t on_port_read(uint64_t page_offset, unsigned size) {
        const uint32_t offset = static_cast<uint32_t>(uart_page + page_offset - uart_registers::kPhysicalBase);
        port_access access{port_access::kind::other_read, offset, size, 0};
        if (offset == uart_registers::kLineStatusOffset && size == 4) {
            access.what = port_access::kind::read_line_status;
            access.value = 0x60;  // transmit holding register and transmitter empty
        }
        result.port.push_back(access);
        return access.value;
    }

    void on_port_write(uint64_t page_offset, unsigned size, uint64_t value) {
        const uint32_t offset = static_cast<uint32_t>(uart_page + page_offset - uart_registers::kPhysicalBase);
        const uint32_t word = static_cast<uint32_t>(value);
        port_access access{port_access::kind::other_write, offset, size, word};
        if (offset == uart_registers::kTransmitHoldingOffset && size == 4) {
            access.what = port_access::kind::write_transmit;
            const char byte = static_cast<char>(word & 0xff);
            result.console.push_back(byte);
            if (chosen.console_echo) chosen.console_echo(byte);
        }
        result.port.push_back(access);
    }

    // --- Stores ----------------------------------------------------------------

    // The store that wrote `address`: the memory hook's pc is only the block's
    // start, so the block's stores are walked in program order; the n-th call
    // of the hook in a block is its n-th store, checked against its address.
    uint32_t store_pc(uint32_t address) {
        const uint32_t ordinal = stores_in_block++;
        uint32_t nth = 0, first_match = 0;
        bool matched = false;
        for (uint64_t pc = block_start; pc < block_end; pc += 4) {
            uint32_t w = 0;
            if (!word_at(static_cast<uint32_t>(pc), w) || !classify_memory(w).store) continue;
            const uint32_t ea = gpr(rs(w)) + static_cast<uint32_t>(immediate(w));
            const bool same_word = (ea & ~3u) == (address & ~3u);
            if (nth++ == ordinal && same_word) return static_cast<uint32_t>(pc);
            if (same_word && !matched) {
                matched = true;
                first_match = static_cast<uint32_t>(pc);
            }
        }
        return matched ? first_match : block_start;
    }

    void on_store(uint32_t address, uint32_t size) {
        if (now != phase::loader || decided) return;
        const uint32_t pc = store_pc(address);
        if (ram_at(address, size)) result.stores.push_back({address, size, pc});
    }

    // --- Faults ----------------------------------------------------------------

    // The faulting instruction of the current block. libunicorn reports
    // neither its pc (0 in the exception hook) nor more than the block's start
    // in memory hooks, so it is found from the block: an exception raised
    // while translating (break, syscall, reserved or unusable instruction, a
    // misaligned fetch) ends the block, so it is the block's last instruction;
    // for the others the first instruction that would fault with the current
    // registers is taken.
    uint32_t faulting_pc(uint32_t exception, bool have_address, uint32_t address, bool load, bool store) {
        const auto regs = gprs();
        const bool error_level = (reg(UC_MIPS_REG_CP0_STATUS) & 4) != 0;
        for (uint64_t at = block_start; at < block_end; at += 4) {
            const uint32_t pc = static_cast<uint32_t>(at);
            uint32_t w = 0;
            if (!word_at(pc, w)) break;
            const memory_instruction m = classify_memory(w);
            const uint32_t ea = regs[rs(w)] + static_cast<uint32_t>(immediate(w));
            const bool kind = (load && m.load) || (store && m.store);
            if (have_address) {
                if (kind && (ea & ~3u) == (address & ~3u)) return pc;
                continue;
            }
            switch (exception) {
                case 12: case 13:
                    if (kind && !m.any_alignment && ea % m.bytes != 0) return pc;
                    break;
                case 25: case 26: case 27: {
                    const bool mapped = ea >= 0xc0000000u || (ea < kKseg0 && !error_level);
                    if (kind && mapped) return pc;
                    break;
                }
                case 21:
                    if (overflows(w, regs)) return pc;
                    break;
                case 22:
                    if (is_trap(w)) return pc;
                    break;
                default:
                    break;
            }
        }
        // A misaligned fetch: the block ends in a register jump to the address.
        uint32_t jump = 0;
        if ((exception == 12) && block_end >= uint64_t{block_start} + 8 &&
            word_at(static_cast<uint32_t>(block_end - 8), jump) && opcode(jump) == kOpSpecial &&
            (funct(jump) == kFunctJr || funct(jump) == kFunctJalr) && (regs[rs(jump)] & 3) != 0)
            return regs[rs(jump)];
        return block_end > block_start ? static_cast<uint32_t>(block_end - 4) : block_start;
    }

    void fault(const std::string& what, uint32_t pc) {
        if (now == phase::loader) {
            cut_block_at(pc);
            result.end = outcome::fault;
            note_loader_end();
            result.fault_message = what;
        } else {
            cut_block_at(pc);
            result.kernel_faulted = true;
            result.fault_message = "in the kernel: " + what;
        }
        result.stop_pc = pc;
        now = phase::over;
        stop();
    }

    void on_exception(uint32_t number) {
        if (decided) return;
        const bool load = number == 12 || number == 26;
        const bool store = number == 13 || number == 25 || number == 27;
        const uint32_t pc = faulting_pc(number, false, 0, load, store);
        fault("exception " + std::to_string(number) + " (" + exception_name(number) + ") at pc " + hex32(pc), pc);
    }

    void on_unmapped(uc_mem_type type, uint32_t address, int size) {
        if (decided) return;
        if (type == UC_MEM_FETCH_UNMAPPED) {
            fault("instruction fetch from unmapped address " + hex32(address), address);
            return;
        }
        const bool load = type == UC_MEM_READ_UNMAPPED;
        const uint32_t pc = faulting_pc(0, true, address, load, !load);
        fault(std::string(load ? "read of " : "write of ") + std::to_string(size) + " bytes at unmapped address " +
                  hex32(address) + " at pc " + hex32(pc),
              pc);
    }

    // --- libunicorn's callbacks ------------------------------------------------

    static state& of(void* user) { return *static_cast<state*>(user); }
    static void block_hook(uc_engine*, uint64_t address, uint32_t size, void* user) {
        of(user).on_block(static_cast<uint32_t>(address), size);
    }
    static void loader_instruction_hook(uc_engine*, uint64_t address, uint32_t, void* user) {
        of(user).on_loader_instruction(static_cast<uint32_t>(address));
    }
    static uint64_t port_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
        return of(user).on_port_read(offset, size);
    }
    static void port_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
        of(user).on_port_write(offset, size, value);
    }
    static void store_hook(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
        of(user).on_store(static_cast<uint32_t>(address), static_cast<uint32_t>(size));
    }
    static void exception_hook(uc_engine*, uint32_t number, void* user) { of(user).on_exception(number); }
    static bool unmapped_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
        of(user).on_unmapped(type, static_cast<uint32_t>(address), size);
        return false;
    }
    struct snapshot_hook_data {
        state* board;
        size_t index;
    };
    static void snapshot_hook(uc_engine*, uint64_t address, uint32_t, void* user) {
        auto* data = static_cast<snapshot_hook_data*>(user);
        data->board->on_snapshot(static_cast<uint32_t>(address), data->index);
    }
};

uint32_t largest_ram_bytes() {
    return std::min(kSegmentBytes, uart_registers::kPhysicalBase & ~(kPageBytes - 1));
}

machine::machine(const settings& chosen) : state_(std::make_unique<state>()) {
    state& s = *state_;
    s.chosen = chosen;
    const uint32_t ram = chosen.ram_bytes;
    if (ram == 0 || ram % kPageBytes != 0)
        throw std::invalid_argument("RAM of " + std::to_string(ram) + " bytes: must be a non-zero multiple of 4 KiB");
    s.uart_page = uart_registers::kPhysicalBase & ~(kPageBytes - 1);
    const uint32_t port_end = uart_registers::kPhysicalBase + uart_registers::kRegisterCount * uart_registers::kSpacing;
    s.uart_pages = (port_end - s.uart_page + kPageBytes - 1) & ~(kPageBytes - 1);
    if (ram > largest_ram_bytes())
        throw std::invalid_argument("RAM of " + std::to_string(ram) + " bytes: more than the " +
                                    std::to_string(largest_ram_bytes()) + " that end " +
                                    (s.uart_page < kSegmentBytes
                                         ? "below the console port at " + hex32(uart_registers::kPhysicalBase)
                                         : std::string("at the end of KSEG0's 512 MiB")));
    for (const region& r : chosen.regions) {
        if (r.end < r.start) throw std::invalid_argument("region " + r.name + " ends before it starts");
    }
    void* memory = mmap(nullptr, ram, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("cannot allocate " + std::to_string(ram) + " bytes of RAM");
    s.ram = static_cast<uint8_t*>(memory);
    if (chosen.ram_fill != 0) std::memset(s.ram, chosen.ram_fill, ram);
    for (const snapshot_request& r : chosen.snapshots) {
        if (r.memory_bytes && !s.ram_at(r.memory_start, r.memory_bytes))
            throw std::invalid_argument("snapshot at " + hex32(r.pc) + ": memory range at " + hex32(r.memory_start) +
                                        " is not in RAM");
    }

    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &s.uc), "open");
    check(uc_ctl_set_cpu_model(s.uc, UC_CPU_MIPS32_74KF), "CPU model 74Kf");
    check(uc_mem_map_ptr(s.uc, 0, ram, UC_PROT_ALL, s.ram), "map RAM");
    check(uc_mmio_map(s.uc, s.uart_page, s.uart_pages, state::port_read, &s, state::port_write, &s), "map the console port");
}

machine::~machine() = default;

void machine::load_elf(const std::vector<uint8_t>& file) {
    state& s = *state_;
    const uint8_t* f = file.data();
    const size_t size = file.size();
    auto refuse = [](const std::string& why) { throw std::runtime_error(why); };

    constexpr size_t kHeaderBytes = 52, kProgramHeaderBytes = 32;
    if (size < 4 || std::memcmp(f, "\x7f" "ELF", 4) != 0) refuse("not an ELF file (no ELF magic)");
    if (size < kHeaderBytes)
        refuse("ELF file of " + std::to_string(size) + " bytes, shorter than its 52-byte header");
    if (f[4] != 1) refuse("not a 32-bit ELF file (class " + std::to_string(f[4]) + ")");
    if (f[5] != 2) refuse("not a big-endian ELF file (data encoding " + std::to_string(f[5]) + ")");
    if (f[6] != 1) refuse("unknown ELF version " + std::to_string(f[6]));
    const uint16_t type = big_endian_half(f + 16), machine_kind = big_endian_half(f + 18);
    if (type != 2) refuse("not an executable ELF file (type " + std::to_string(type) + ", not 2)");
    if (machine_kind != 8) refuse("not a MIPS ELF file (machine " + std::to_string(machine_kind) + ", not 8)");
    const uint32_t entry = big_endian_word(f + 24);
    const uint32_t phoff = big_endian_word(f + 28);
    const uint16_t phentsize = big_endian_half(f + 42), phnum = big_endian_half(f + 44);
    if (phnum == 0) refuse("no program headers");
    if (phentsize != kProgramHeaderBytes)
        refuse("program header entries of " + std::to_string(phentsize) + " bytes, not 32");
    if (uint64_t{phoff} + uint64_t{phnum} * kProgramHeaderBytes > size)
        refuse("program headers (" + std::to_string(phnum) + " at offset " + std::to_string(phoff) +
               ") run past the end of the " + std::to_string(size) + "-byte file");

    struct segment {
        uint32_t offset, vaddr, filesz, memsz;
    };
    std::vector<segment> loads;
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint8_t* ph = f + phoff + i * kProgramHeaderBytes;
        if (big_endian_word(ph) != 1) continue;  // PT_LOAD only
        const segment seg{big_endian_word(ph + 4), big_endian_word(ph + 8), big_endian_word(ph + 16),
                          big_endian_word(ph + 20)};
        const std::string name = "segment " + std::to_string(i);
        if (seg.filesz > seg.memsz)
            refuse(name + ": " + std::to_string(seg.filesz) + " file bytes, more than its " +
                   std::to_string(seg.memsz) + " bytes in memory");
        if (uint64_t{seg.offset} + seg.filesz > size)
            refuse(name + ": bytes [" + std::to_string(seg.offset) + ", " +
                   std::to_string(uint64_t{seg.offset} + seg.filesz) + ") run past the end of the " +
                   std::to_string(size) + "-byte file");
        const std::string placement = s.refuse_placement(seg.vaddr, seg.memsz);
        if (!placement.empty()) refuse(name + ": " + placement);
        loads.push_back(seg);
    }
    if (loads.empty()) refuse("no loadable segment");
    const segment* entered = nullptr;
    for (const segment& seg : loads) {
        if (entry >= seg.vaddr && uint64_t{entry} + 4 <= uint64_t{seg.vaddr} + seg.filesz) entered = &seg;
    }
    if (!entered) refuse("entry " + hex32(entry) + " lies outside the file bytes of every loadable segment");
    if (entry % 4 != 0) refuse("entry " + hex32(entry) + " is not word aligned");

    for (const segment& seg : loads) {
        uint8_t* to = s.ram_at(seg.vaddr, seg.memsz);
        std::memcpy(to, f + seg.offset, seg.filesz);
        std::memset(to + seg.filesz, 0, seg.memsz - seg.filesz);
    }
    s.scan(f + entered->offset, entered->filesz, entered->vaddr);
    s.entry = entry;
    s.loaded = true;
}

void machine::load_raw(const std::vector<uint8_t>& image, uint32_t address) {
    state& s = *state_;
    if (image.empty()) throw std::runtime_error("empty image");
    if (address % 4 != 0) throw std::runtime_error("load address " + hex32(address) + " is not word aligned");
    const std::string placement = s.refuse_placement(address, image.size());
    if (!placement.empty()) throw std::runtime_error("image of " + std::to_string(image.size()) + " bytes: " + placement);
    std::memcpy(s.ram_at(address, static_cast<uint32_t>(image.size())), image.data(), image.size());
    s.scan(image.data(), static_cast<uint32_t>(image.size()), address);
    s.entry = address;
    s.loaded = true;
}

trace machine::run() {
    state& s = *state_;
    if (!s.loaded) throw std::logic_error("nothing loaded to run");
    if (s.ran) throw std::logic_error("a machine runs once");
    s.ran = true;
    const settings& c = s.chosen;

    s.config = c.config;
    s.result.region_instructions.assign(c.regions.size(), 0);
    s.regions = region_counter(c.regions);
    s.snapshot_taken.assign(c.snapshots.size(), false);
    s.reached_run_address = s.entry >= kRunAddress && s.entry < kKseg1;

    auto add = [&](int type, void* callback, void* user, uint64_t begin, uint64_t end) {
        uc_hook h;
        check(uc_hook_add(s.uc, &h, type, callback, user, begin, end), "add a hook");
        s.hooks.push_back(h);
    };
    add(UC_HOOK_BLOCK, reinterpret_cast<void*>(&state::block_hook), &s, 1, 0);
    add(UC_HOOK_INTR, reinterpret_cast<void*>(&state::exception_hook), &s, 1, 0);
    add(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&state::unmapped_hook), &s, 1, 0);
    std::sort(s.hooked.begin(), s.hooked.end());
    s.hooked.erase(std::unique(s.hooked.begin(), s.hooked.end()), s.hooked.end());
    for (uint32_t address : s.hooked) add(UC_HOOK_CODE, reinterpret_cast<void*>(&state::loader_instruction_hook), &s, address, address);
    std::vector<state::snapshot_hook_data> snapshot_data;
    snapshot_data.reserve(c.snapshots.size());
    for (size_t i = 0; i < c.snapshots.size(); ++i) {
        snapshot_data.push_back({&s, i});
        add(UC_HOOK_CODE, reinterpret_cast<void*>(&state::snapshot_hook), &snapshot_data.back(), c.snapshots[i].pc,
            c.snapshots[i].pc);
    }
    // Every store, the port's included, so that a block's n-th hook call is
    // its n-th store; stores outside RAM are dropped when recorded.
    if (c.trace_stores) add(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&state::store_hook), &s, 1, 0);

    for (uint32_t n = 1; n < 32; ++n) s.set_gpr(n, n >= 4 && n < 8 ? c.arguments[n - 4] : 0);
    uint32_t status = c.status;
    check(uc_reg_write(s.uc, UC_MIPS_REG_CP0_STATUS, &status), "set Status");
    uint32_t pc = s.entry;
    check(uc_reg_write(s.uc, UC_MIPS_REG_PC, &pc), "set the entry");

    const uc_err err = uc_emu_start(s.uc, s.entry, kNeverReached, 0, 0);
    if (!s.decided) {
        // Stopped for a reason that no hook saw.
        const std::string what = std::string("emulation stopped: ") + uc_strerror(err);
        if (s.now == state::phase::loader) {
            s.result.end = outcome::fault;
            s.note_loader_end();
            s.result.fault_message = what;
        } else {
            s.result.kernel_faulted = true;
            s.result.fault_message = "in the kernel: " + what;
        }
        s.result.stop_pc = s.block_start;
    }
    for (uc_hook h : s.hooks) uc_hook_del(s.uc, h);
    s.hooks.clear();
    return std::move(s.result);
}

std::vector<uint8_t> machine::read(uint32_t address, uint32_t length) const {
    const uint8_t* p = state_->ram_at(address, length);
    if (!p) throw std::out_of_range("[" + hex32(address) + ", +" + std::to_string(length) + ") is not in RAM");
    return std::vector<uint8_t>(p, p + length);
}

const char* outcome_name(outcome end) {
    switch (end) {
        case outcome::kernel_entered: return "kernel entered";
        case outcome::halted: return "halted";
        case outcome::out_of_budget: return "out of budget";
        case outcome::fault: return "fault";
    }
    return "unknown";
}

namespace {

// The last line of console text in [from, to) that holds anything, printable.
std::string last_line(const std::string& console, size_t from) {
    size_t end = console.size();
    while (end > from && (console[end - 1] == '\n' || console[end - 1] == '\r')) --end;
    size_t start = end;
    while (start > from && console[start - 1] != '\n' && console[start - 1] != '\r') --start;
    std::string line;
    for (size_t i = start; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(console[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            line.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line += escaped;
        }
    }
    return line;
}

std::string after_message(const trace& t, size_t from, const char* if_none) {
    const std::string line = last_line(t.console, from);
    return line.empty() ? std::string(if_none) : "after \"" + line + "\"";
}

}  // namespace

std::string describe(const trace& t) {
    const std::string loader_count = std::to_string(t.loader_instructions) + " instructions";
    switch (t.end) {
        case outcome::kernel_entered: {
            std::string line = "kernel entered at " + hex32(t.kernel_entry) + " with a0=" + hex32(t.kernel_arguments[0]) +
                               " a1=" + hex32(t.kernel_arguments[1]) + " a2=" + hex32(t.kernel_arguments[2]) +
                               " a3=" + hex32(t.kernel_arguments[3]) + " after " + loader_count;
            const std::string kernel_count = std::to_string(t.kernel_instructions) + " instructions";
            if (t.kernel_halted) {
                line += "; the kernel halted at " + hex32(t.halt_pc) + " after " + kernel_count + ", " +
                        after_message(t, t.console_at_kernel_entry, "with no console output of its own");
            } else if (t.kernel_faulted) {
                line += "; the kernel faulted after " + kernel_count + ": " + t.fault_message;
            } else if (t.kernel_instructions > 0) {
                line += "; the kernel was still running after " + kernel_count;
            }
            return line;
        }
        case outcome::halted:
            return "halted at " + hex32(t.halt_pc) + " " + after_message(t, 0, "with no console output before it") + " (" + loader_count + ")";
        case outcome::out_of_budget:
            return "out of budget: " + loader_count + " without a jump to the kernel or a halt (stopped at " +
                   hex32(t.stop_pc) + ")";
        case outcome::fault:
            return "fault: " + t.fault_message + " (after " + loader_count + ")";
    }
    return "unknown outcome";
}

}  // namespace board
