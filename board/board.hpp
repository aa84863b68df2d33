// The emulated board: a big-endian MIPS32 release 2 CPU (libunicorn's 74Kf
// model, the 74Kc's class) with RAM at physical 0, seen through KSEG0, and the
// console 16550 at the build's port address, seen through KSEG1. It stands in
// for the real board and its boot firmware: it loads an executable by its
// program headers (or a raw image at an address), sets a0-a3, Status and
// Config, enters at the entry point and runs until the loader jumps to the
// kernel, halts, faults or runs out of its instruction budget.
//
// Everything the tests look at comes back in one trace: console bytes, every
// port access, every cache instruction and sync of the loader, every
// coprocessor-0 write, the outcome and the registers at the hand-off.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace board {

inline constexpr uint32_t kKseg0 = 0x80000000u;
inline constexpr uint32_t kKseg1 = 0xa0000000u;
inline constexpr uint32_t kRunAddress = 0x81800000u;     // where the loader runs after start-up
inline constexpr uint32_t kKernelAddress = 0x80060000u;  // where the kernel is entered

// A range of addresses whose executed instructions are counted apart, e.g.
// one routine of the loader.
struct region {
    std::string name;
    uint32_t start;  // first address
    uint32_t end;    // one past the last
};

// Registers and, optionally, a memory range captured the first time
// execution reaches `pc`, before the instruction there runs (also when `pc` is
// the halt that ends the run).
struct snapshot_request {
    uint32_t pc;
    uint32_t memory_start = 0;  // KSEG0 address
    uint32_t memory_bytes = 0;
};

// The largest RAM the board takes: a multiple of 4 KiB that ends at or below
// the console port's first page and reaches no farther than KSEG0 (512 MiB).
uint32_t largest_ram_bytes();

struct settings {
    uint32_t ram_bytes = 128u << 20;  // RAM at physical 0 (KSEG0 0x80000000): a non-zero multiple of
                                      // 4 KiB, at most largest_ram_bytes()
    uint8_t ram_fill = 0x00;          // what RAM holds before the image is loaded
    std::array<uint32_t, 4> arguments{0, 0, 0, 0};  // a0-a3 as the firmware hands them over
    uint32_t status = 0x00400004u;    // Status at entry (BEV and ERL, as after a reset)
    uint32_t config = 0x80000082u;    // Config at entry (K0 = 2, uncached)
    // Budgets are checked once per block that the emulator runs (straight-line
    // code up to a branch and its delay slot, or shorter), before it runs: a
    // block that would take the count past its budget does not run, and the
    // run stops before it. A run stops after at most that many instructions,
    // short of it by less than one block (budgets of 1 and 2 both stop before
    // a first block of three). Exact counting would need a hook on every
    // instruction, which would slow every boot of hundreds of millions of
    // them; the budgets tell a hang from a boot, and the trace's counts stay
    // exact.
    uint64_t loader_budget = 4'000'000'000ull;  // instructions before a run counts as hung
    uint64_t kernel_budget = 10'000'000ull;     // instructions the kernel may run after the jump; 0: stop at the jump
    bool trace_stores = false;        // record every store to RAM while the loader runs (slow)
    std::vector<region> regions;      // instruction counts per region, while the loader runs
    std::vector<snapshot_request> snapshots;
    // Called with each console byte as it is sent, e.g. to echo a long boot
    // as it happens; the trace holds the bytes all the same.
    std::function<void(char)> console_echo;
};

struct port_access {
    enum class kind { read_line_status, write_transmit, other_read, other_write };
    kind what;
    uint32_t offset;  // from the port's base
    uint32_t size;    // bytes of the access
    uint32_t value;   // read or written
};

// A cache instruction or a sync executed by the loader, in program order.
struct cache_event {
    enum class kind { cache, sync };
    kind what;
    uint32_t operation;  // the cache instruction's operation code (0x15, 0x10, ...); 0 for sync
    uint32_t address;    // effective address; 0 for sync
    uint32_t pc;
};

struct cp0_write {
    uint32_t reg;
    uint32_t select;
    uint32_t value;
    uint32_t pc;
};

// One store to RAM (through KSEG0 or KSEG1) as the emulator performs it: a
// partial-word store (swl, swr) comes as one event per byte.
struct store_event {
    uint32_t address;
    uint32_t size;
    uint32_t pc;
};

struct snapshot {
    uint32_t pc;
    std::array<uint32_t, 32> gpr;  // $0-$31 (a0-a3 are 4-7, sp is 29, ra is 31)
    std::vector<uint8_t> memory;
};

enum class outcome {
    kernel_entered,  // the loader jumped to kernelAddress; the kernel may have run on after it
    halted,          // the loader branched to itself
    out_of_budget,   // the loader did neither within loader_budget instructions
    fault,           // the CPU took an exception or touched memory that is not there
};

struct trace {
    outcome end = outcome::fault;
    std::string console;            // every byte written to the transmit holding register
    size_t console_at_kernel_entry = 0;  // console bytes sent before the kernel was entered
    std::vector<port_access> port;  // every access of the port's registers, in order (the kernel's too)
    std::vector<cache_event> cache; // the loader's cache instructions and syncs (none of the kernel's)
    std::vector<cp0_write> cp0_writes;
    std::vector<store_event> stores;  // only with settings::trace_stores
    std::vector<snapshot> snapshots;
    std::array<uint32_t, 4> kernel_arguments{};  // a0-a3 at the jump into the kernel
    uint32_t kernel_entry = 0;
    // A halt is a block whose first instruction branches to itself: `b .`
    // (beq r, r, -1) or `j .`.
    bool kernel_halted = false;     // after the jump, the kernel branched to itself
    uint32_t halt_pc = 0;           // where the loader (or the kernel) halted
    // Instructions executed, exactly: an mfc0 Config that the board answers
    // counts as one; the halt's branch, a faulting instruction and a block
    // that would exceed the budget do not count.
    uint64_t loader_instructions = 0;  // from the entry to the jump (its delay slot included), halt, fault or budget
    uint64_t kernel_instructions = 0;  // from the jump to the kernel's halt, fault or budget
    std::vector<uint64_t> region_instructions;  // parallel to settings::regions
    std::string fault_message;
    bool kernel_faulted = false;    // after the jump, the kernel took an exception or touched
                                    // missing memory: the run ended there, the outcome stays
                                    // kernel_entered and fault_message says what happened
    uint32_t stop_pc = 0;           // where the run ended: the halt, the block that would have
                                    // exceeded a budget, the faulting instruction, the kernel entry
    uint32_t status = 0;            // Status when the loader's part of the run ended
    uint32_t config = 0;            // Config (the board's value) at the same moment
};

class machine {
public:
    explicit machine(const settings& chosen);
    ~machine();
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    // Places every PT_LOAD segment of an ELF32 big-endian MIPS executable at
    // its p_vaddr (KSEG0) and takes e_entry as the entry. Throws
    // std::runtime_error naming what is wrong with the file.
    void load_elf(const std::vector<uint8_t>& file);
    // Places a raw image at a KSEG0 address and enters at its first byte.
    void load_raw(const std::vector<uint8_t>& image, uint32_t address);

    // Runs from the entry with the chosen registers until the run ends.
    trace run();

    // RAM as it stands, by KSEG0 address.
    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The name of an outcome, for messages.
const char* outcome_name(outcome end);

// One line that says how the run ended, as the command-line program prints it.
std::string describe(const trace& result);

}  // namespace board
